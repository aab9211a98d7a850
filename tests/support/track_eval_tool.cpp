// The tirn-track-eval command.
#include "support/track_eval_tool.h"

#include <charconv>

#include "support/scene_kit.h"
#include "support/track_accuracy.h"

namespace tirn::kit {

namespace {

void PrintTrackEvalUsage(std::FILE* f) {
  std::fprintf(f,
               "usage: tirn-track-eval [--frames N] [--size WxH] [--seed S] [--per-track FILE] PRESET TRACKS\n"
               "Compares the feature tracks of TRACKS (the feature-track text file) with the true\n"
               "projections of the preset's scene, drawn with the same options as by tirn-scene.\n"
               "--per-track writes a line per track: its position in TRACKS, its observation count\n"
               "and its largest drift from its first observation in pixels (-1: none compared).\n");
}

// Accepts a positive decimal number that fills the whole text: "12x" stops before the end and
// fails, as do "0" and an empty text. The value may already be overwritten when this returns
// false, so callers give up then.
bool ParseNumber(const std::string& text, int* value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && *value > 0;
}

bool ParseOption(const std::string& option, const std::string& value, PresetOptions* options) {
  if (option == "--frames") return ParseNumber(value, &options->frames);
  if (option == "--seed") {
    // The seed goes through the same int parser, so it has to be positive and fit an int.
    int seed = 0;
    if (!ParseNumber(value, &seed)) return false;
    options->seed = static_cast<uint64_t>(seed);
    return true;
  }
  // Splits at the first x: "640x360" gives 640 and 360, while "640x360x2" fails because "360x2" is
  // not a whole number.
  const size_t x = value.find('x');
  return option == "--size" && x != std::string::npos &&
         ParseNumber(value.substr(0, x), &options->width) &&
         ParseNumber(value.substr(x + 1), &options->height);
}

void PrintAccuracy(std::FILE* out, const char* what, const TrackAccuracy& a) {
  std::fprintf(out, "  %s: median %.4f px, 95%% %.4f px, max %.3f px (%d compared, %d hidden)\n",
               what, a.median_px, a.p95_px, a.max_px, a.compared, a.hidden);
  std::fprintf(out, "    signed x / y: median %+.4f / %+.4f px, mean %+.4f / %+.4f px\n",
               a.median_dx_px, a.median_dy_px, a.mean_dx_px, a.mean_dy_px);
}

}  // namespace

int RunTrackEvalTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  PresetOptions options;
  std::vector<std::string> positional;
  std::string per_track_path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      PrintTrackEvalUsage(out);
      return 0;
    }
    if (a == "--per-track") {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "tirn-track-eval: --per-track needs a file\n");
        return 2;
      }
      per_track_path = args[++i];
      continue;
    }
    if (a == "--frames" || a == "--size" || a == "--seed") {
      // The bounds test comes first, so args[i + 1] is read only when it exists.
      if (i + 1 >= args.size() || !ParseOption(a, args[i + 1], &options)) {
        std::fprintf(err, "tirn-track-eval: bad or missing value for %s\n", a.c_str());
        return 2;
      }
      ++i;
      continue;
    }
    // Whatever matched no option counts as positional, so an unknown option beside PRESET and
    // TRACKS makes three and ends in the usage text.
    positional.push_back(a);
  }
  if (positional.size() != 2) {
    PrintTrackEvalUsage(err);
    return 2;
  }
  SyntheticSequence sequence;
  std::string error;
  // The scene has to exist before the tracks are read, because its camera count sets the range of
  // valid frames. An unknown preset counts as bad usage (2), an unreadable track file as a failed
  // run (1).
  if (!MakePreset(positional[0], options, &sequence, &error)) {
    std::fprintf(err, "tirn-track-eval: %s\n", error.c_str());
    return 2;
  }
  std::vector<TrackedFeature> tracks;
  if (!ReadFeatureTrackFile(positional[1], static_cast<int>(sequence.cameras.size()), &tracks, &error)) {
    std::fprintf(err, "tirn-track-eval: %s\n", error.c_str());
    return 1;
  }
  // The same tracks are measured twice: against the previous observation for the error of one
  // step, then against the first for the accumulated drift. Whether a track counts depends on its
  // first observation alone, so both results hold the same number of tracks and the report prints
  // it once.
  const TrackAccuracy step = MeasureTrackAccuracy(sequence.scene, sequence.cameras, tracks,
                                                  TrackReference::kPreviousObservation);
  std::vector<double> track_drift;
  const TrackAccuracy drift = MeasureTrackAccuracy(sequence.scene, sequence.cameras, tracks,
                                                   TrackReference::kFirstObservation, &track_drift);
  if (!per_track_path.empty()) {
    std::FILE* file = std::fopen(per_track_path.c_str(), "w");
    if (file == nullptr) {
      std::fprintf(err, "tirn-track-eval: cannot write %s\n", per_track_path.c_str());
      return 1;
    }
    // track_drift has one entry per track read, in file order, so t also indexes tracks and the
    // line number follows the position in TRACKS.
    for (size_t t = 0; t < track_drift.size(); ++t)
      std::fprintf(file, "%zu %zu %.4f\n", t, tracks[t].size(), track_drift[t]);
    std::fclose(file);
  }
  std::fprintf(out, "track accuracy against the true projections of '%s': %zu tracks, %d on a surface\n",
               sequence.name.c_str(), tracks.size(), step.tracks);
  PrintAccuracy(out, "each tracking step", step);
  PrintAccuracy(out, "drift from the first observation", drift);
  // With nothing compared the figures above are all zeros, which would look like perfect tracking;
  // the exit code 1 tells the two apart.
  return step.compared > 0 ? 0 : 1;
}

}  // namespace tirn::kit
