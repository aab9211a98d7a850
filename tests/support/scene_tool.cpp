// The tirn-scene command.
#include "support/scene_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/atomic_file.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/ground_truth_file.h"
#include "support/random_shot.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"

namespace tirn::kit {

namespace {

// Parses the command line, builds a preset or random sequence, renders it into a folder and can
// save a project holding the true solution. RunSceneTool drives the work: ParseValue collects
// values into SceneToolOptions, MakeToolSequence builds the sequence and rejects options that do
// not fit its kind, then rendering, the shot description and the project follow in that order.
// Checks that depend on the sequence name wait until all arguments are read, since options may
// stand before or after it. Requests that cannot be met end with code 2, failures while writing
// with code 1.
void PrintSceneUsage(std::FILE* f) {
  std::fprintf(f,
               "usage: tirn-scene [--frames N] [--size WxH] [--focal PX] [--seed S] [--supersampling N] "
               "[--project FILE] PRESET FOLDER\n"
               "       tirn-scene [--seed S] [--frames N|A-B] [--width N|A-B] [--supersampling N] "
               "[--project FILE] random FOLDER\n"
               "       tirn-scene [--seed S] [--frames N|A-B] [--width N|A-B] --describe random\n"
               "       tirn-scene --list\n"
               "Renders a synthetic sequence (PNG frames and %s) into FOLDER.\n"
               "--focal sets the true focal length in pixels (the presets' own is 560 at 640 wide).\n"
               "--project also saves a project of the pictures with the true cameras and the\n"
               "noise-free tracks of the scene points, each with its true point.\n"
               "random draws a shot from the seed: its moves, lens, zoom, frame count (24-240 or\n"
               "--frames), picture width (320-960, 9/16 as high, or --width) and picture noise; it\n"
               "prints what it drew and writes it to %s in FOLDER; --describe only prints it.\n",
               kGroundTruthFileName, kRandomShotFileName);
}

// Accepts the text only when the whole of it is one number: "12" passes, while "12x", " 12", "+12"
// and an empty text fail. A number too large for T fails as well.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Splits at the first x, so "640x360" gives 640 and 360, and "640x360x2" fails on the rest after
// the second number. The outputs may be partly set on failure.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseNumber(text.substr(0, x), width) &&
         ParseNumber(text.substr(x + 1), height) && *width > 0 && *height > 0;
}

// "N" or "A-B" with 0 < A <= B.
bool ParseRange(const std::string& text, int* low, int* high) {
  // A leading dash leaves an empty lower part, which does not parse, so "-5" is refused.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(text, low)) return false;
    *high = *low;
  } else if (!ParseNumber(text.substr(0, dash), low) || !ParseNumber(text.substr(dash + 1), high)) {
    return false;
  }
  return *low > 0 && *low <= *high;
}

void ListPresets(std::FILE* out) {
  for (const std::string& name : PresetNames()) {
    SyntheticSequence sequence;
    std::string ignored;
    // Builds each preset with default options only to read its description; nothing is drawn.
    MakePreset(name, PresetOptions(), &sequence, &ignored);
    std::fprintf(out, "%-10s %s\n", name.c_str(), sequence.description.c_str());
  }
  std::fprintf(out, "%-10s %s\n", kRandomShotName,
               "a shot drawn from --seed: moves, lens, zoom, frames, size and noise");
}

// Keep this in step with ParseValue, which handles whatever it does not compare by name as
// --supersampling. --project gets this far only when it is the last argument, and is then reported
// as lacking its value.
bool TakesValue(const std::string& option) {
  return option == "--frames" || option == "--size" || option == "--seed" || option == "--focal" ||
         option == "--supersampling" || option == "--project" || option == "--width";
}

// The options of a preset and those of a random shot; `given` lists the options named.
struct SceneToolOptions {
  PresetOptions preset;
  RandomShotRanges ranges;
  // A value alone cannot show whether it was typed or is a default, so the names are kept for the
  // checks in MakeToolSequence.
  std::vector<std::string> given;
  bool frame_range = false;  // --frames A-B, for random shots only

  bool Given(const char* option) const {
    return std::find(given.begin(), given.end(), option) != given.end();
  }
};

bool ParseValue(const std::string& option, const std::string& value, SceneToolOptions* tool) {
  PresetOptions* options = &tool->preset;
  if (option == "--frames") {
    if (!ParseRange(value, &tool->ranges.min_frames, &tool->ranges.max_frames)) return false;
    // "24-24" counts as a single number, so a preset accepts it too.
    tool->frame_range = tool->ranges.min_frames != tool->ranges.max_frames;
    // A preset uses the low end; a real range never gets that far, as MakeToolSequence refuses it
    // for presets.
    options->frames = tool->ranges.min_frames;
    return true;
  }
  if (option == "--width") return ParseRange(value, &tool->ranges.min_width, &tool->ranges.max_width);
  if (option == "--size") return ParseSize(value, &options->width, &options->height);
  if (option == "--focal") {
    // Number parsing also accepts "inf" and "nan" for floating-point values, hence the finite
    // check.
    return ParseNumber(value, &options->focal_px) && std::isfinite(options->focal_px) &&
           options->focal_px > 0.0;
  }
  if (option == "--seed") return ParseNumber(value, &options->seed) && options->seed > 0;
  // Only --supersampling is left here. The cost grows with the square: the upper limit of 16 means
  // 256 rays per pixel.
  return ParseNumber(value, &options->supersampling) && options->supersampling > 0 &&
         options->supersampling <= 16;
}

// A solved project as if the solve had been exact: true intrinsics, poses and points.
bool SaveTrueProject(const SyntheticSequence& sequence, const std::string& folder,
                     const std::string& path) {
  CameraMotion model;
  ModelTruth truth;
  ModelOptions model_options;
  // True intrinsics are already the default of ModelOptions, so only poses and points need
  // switching on.
  model_options.true_poses = true;
  model_options.true_points = true;
  // Absolute paths keep the picture names independent of the directory the tool was started in.
  model_options.picture_folder = std::filesystem::absolute(folder);
  PopulateModel(sequence, MakeTracks(sequence.scene, sequence.cameras, TrackOptions()), model_options,
                &model, &truth);
  if (!sequence.cameras.empty()) {
    model.sequence_pattern = (model_options.picture_folder / sequence.cameras[0].name).string();
  }
  // This has to follow PopulateModel, which creates the tracks in the linker's lists.
  for (MatchSet* track : model.linker->all_tracks) track->status = 1;  // true points need no adjusting
  model.min_track_length = 2;
  return model.SaveProject(std::filesystem::absolute(path).string());
}

// The preset, or the random shot, the options ask for; false after a line on `err`.
bool MakeToolSequence(const std::string& name, const SceneToolOptions& options,
                      SyntheticSequence* sequence, std::string* truth, std::FILE* err) {
  // `truth` is filled for random shots only; RunSceneTool takes an empty text to mean that there
  // is no description to write.
  std::string error;
  if (name != kRandomShotName) {
    if (options.frame_range || options.Given("--width")) {
      std::fprintf(err, "tirn-scene: frame ranges and --width are for random shots; a preset takes "
                        "--frames N and --size WxH\n");
      return false;
    }
    if (!MakePreset(name, options.preset, sequence, &error)) {
      std::fprintf(err, "tirn-scene: %s (see tirn-scene --list)\n", error.c_str());
      return false;
    }
    return true;
  }
  if (options.Given("--size") || options.Given("--focal")) {
    std::fprintf(err, "tirn-scene: a random shot draws its size and lens: give --width N|A-B, not "
                      "--size or --focal\n");
    return false;
  }
  RandomShot shot;
  // Seed 0 cannot come from the command line, as ParseValue refuses it; here it means that none
  // was chosen, and 1 is used.
  if (!DrawRandomShot(options.preset.seed > 0 ? options.preset.seed : 1, options.ranges, &shot, &error)) {
    std::fprintf(err, "tirn-scene: %s\n", error.c_str());
    return false;
  }
  // A value of zero or less leaves the shot's own supersampling in place.
  if (options.preset.supersampling > 0) shot.sequence.render.supersampling = options.preset.supersampling;
  *truth = DescribeRandomShot(shot);
  *sequence = std::move(shot.sequence);
  return true;
}

}  // namespace

int RunSceneTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  SceneToolOptions options;
  std::string project;
  bool describe_only = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Arguments are handled from left to right, so --help and --list act only if nothing before
    // them was refused.
    if (a == "--help" || a == "-h") {
      PrintSceneUsage(out);
      return 0;
    }
    if (a == "--list") {
      ListPresets(out);
      return 0;
    }
    if (a == "--describe") {
      describe_only = true;
      continue;
    }
    // Without a following argument this falls through to the TakesValue branch, which prints the
    // missing-value message.
    if (a == "--project" && i + 1 < args.size()) {
      project = args[++i];
      continue;
    }
    if (TakesValue(a)) {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "tirn-scene: %s needs a value\n", a.c_str());
        return 2;
      }
      // The next argument is taken as the value whatever it looks like: "--frames --list" reports
      // a bad value instead of listing the presets.
      const std::string& v = args[++i];
      if (!ParseValue(a, v, &options)) {
        std::fprintf(err, "tirn-scene: bad value '%s' for %s\n", v.c_str(), a.c_str());
        return 2;
      }
      options.given.push_back(a);
      continue;
    }
    // A lone "-" is not treated as an option and counts as a positional argument.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(err, "tirn-scene: unknown option '%s'\n", a.c_str());
      PrintSceneUsage(err);
      return 2;
    }
    positional.push_back(a);
  }
  // Normally a name and a folder are needed; --describe takes the random name alone, since it
  // writes no files.
  if (positional.size() != (describe_only ? 1u : 2u) || (describe_only && positional[0] != kRandomShotName)) {
    PrintSceneUsage(err);
    return 2;
  }
  SyntheticSequence sequence;
  std::string truth;  // what a random shot drew
  // Every bad request is caught by this point, before any folder or file is touched.
  if (!MakeToolSequence(positional[0], options, &sequence, &truth, err)) return 2;
  if (describe_only) {
    std::fprintf(out, "%s", truth.c_str());
    return 0;
  }
  const std::filesystem::path folder = positional[1];
  RenderReport report;
  std::string error;
  if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, folder, &report, &error)) {
    std::fprintf(err, "tirn-scene: %s\n", error.c_str());
    return 1;
  }
  // The printed size is that of the first camera, or 0x0 when the sequence has none.
  const int width = sequence.cameras.empty() ? 0 : sequence.cameras.front().width;
  const int height = sequence.cameras.empty() ? 0 : sequence.cameras.front().height;
  std::fprintf(out, "tirn-scene: %s: %d frames %dx%d rendered in %.3f s on one thread (%.1f ms per frame)\n",
               sequence.name.c_str(), report.frames_written, width, height, report.seconds,
               report.frames_written > 0 ? 1000.0 * report.seconds / report.frames_written : 0.0);
  std::fprintf(out, "scene size %.4f, %zu scene points%s\n", sequence.scene.size,
               sequence.scene.points.size(), sequence.rotation_only ? ", rotating camera" : "");
  std::fprintf(out, "ground truth: %s\n", report.ground_truth.string().c_str());
  if (!truth.empty()) {
    // The description goes into the folder that RenderSequence has created, so it must come after
    // the rendering.
    AtomicFileWriter writer((folder / kRandomShotFileName).string());
    if (!writer.WriteText(truth) || !writer.Commit()) {
      std::fprintf(err, "tirn-scene: cannot write %s\n", (folder / kRandomShotFileName).c_str());
      return 1;
    }
    std::fprintf(out, "%s", truth.c_str());
  }
  if (!project.empty()) {
    if (!SaveTrueProject(sequence, positional[1], project)) {
      std::fprintf(err, "tirn-scene: cannot save the project %s\n", project.c_str());
      return 1;
    }
    std::fprintf(out, "project with the true cameras: %s\n", project.c_str());
  }
  return 0;
}

int RunSceneToolQuietly(const std::vector<std::string>& args) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  // If the sink cannot be opened, the progress lines go to standard output, because RunSceneTool
  // needs a stream to print to.
  const int code = RunSceneTool(args, sink != nullptr ? sink : stdout, stderr);
  if (sink != nullptr) std::fclose(sink);
  return code;
}

}  // namespace tirn::kit
