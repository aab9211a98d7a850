// The tirn-solve-bench command: option parsing, the kit scene of a run and the JSON printer.
#include "support/solve_bench.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/evaluation.h"
#include "support/kit_random.h"
#include "support/pinhole_camera.h"
#include "support/scene_tracks.h"

namespace tirn::kit {

namespace {

// Carries one benchmark run from command line to JSON. RunSolveBenchTool parses the arguments into
// SolveBenchOptions, finds the step in the table, checks the step's own options against it, runs
// it with standard output redirected and prints the SolveBenchResult. The scene builder, frame
// chooser, scorers and clock are helpers for step functions and are not called by the tool itself.
// Parsing accepts unknown option names, so the check against the table has to come before the run.
void PrintSolveBenchUsage(std::FILE* f) {
  std::fprintf(f,
               "usage: tirn-solve-bench --step STEP [--preset NAME] [--frames N] [--noise PX]\n"
               "                        [--outliers FRACTION] [--lag FRACTION] [--drift PX] [--size WxH]\n"
               "                        [--lifetime MIN:MAX] [--keep FRACTION] [--seed N] [--frame N]\n"
               "                        [STEP OPTIONS]\n"
               "Builds a synthetic preset in memory, runs one solver step on it and prints one JSON\n"
               "object with its figures against the ground truth. Solver lines go to standard error.\n"
               "Steps:\n");
  for (const SolveBenchStep& step : SolveBenchSteps()) {
    std::fprintf(f, "  %-14s %s", step.name, step.summary);
    for (const std::string& option : step.step_options) std::fprintf(f, " [--%s V]", option.c_str());
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "Presets:");
  for (const std::string& name : PresetNames()) std::fprintf(f, " %s", name.c_str());
  std::fprintf(f, " (default orbit)\n");
}

// The whole text must be consumed: "12px" stops at "p" and fails, and empty text fails too. On
// failure *value may already have been overwritten, as with the 12 here, so callers must not use
// it. The finite check turns away "inf" and "nan", which from_chars accepts for floating types.
template <typename T>
bool ParseSolveBenchNumber(const std::string& text, T* value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(*value);
  return true;
}

// Parses the command line; false with a message for anything it cannot take.
bool ParseSolveBenchArgs(const std::vector<std::string>& args, SolveBenchOptions* options,
                         std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The length test also rejects a bare "--", which would give an empty option name.
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + a + "'";
      return false;
    }
    const std::string name = a.substr(2);
    const bool shared = name == "step" || name == "preset" || name == "frames" ||
                        name == "noise" || name == "outliers" || name == "lag" || name == "seed" ||
                        name == "frame" || name == "drift" || name == "size" ||
                        name == "lifetime" || name == "keep";
    // A step option followed by another option or by nothing is a switch (--exact).
    if (!shared && (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0)) {
      options->step_options[name] = "";
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return false;
    }
    // Advancing i here consumes the value, so the loop does not read it again as an option.
    const std::string& v = args[++i];
    bool ok = true;
    if (name == "step") {
      options->step = v;
    } else if (name == "preset") {
      options->preset = v;
    } else if (name == "frames") {
      // The range check runs after the field is written, so a rejected value stays in options and
      // the caller must drop them on failure. Zero is refused although it is the default meaning
      // the preset's own count; leaving the option out is how to get that.
      ok = ParseSolveBenchNumber(v, &options->frames) && options->frames > 0;
    } else if (name == "noise") {
      ok = ParseSolveBenchNumber(v, &options->noise_px) && options->noise_px >= 0.0;
    } else if (name == "outliers") {
      ok = ParseSolveBenchNumber(v, &options->outliers) && options->outliers >= 0.0 && options->outliers <= 1.0;
    } else if (name == "lag") {
      ok = ParseSolveBenchNumber(v, &options->lag) && options->lag >= 0.0 && options->lag < 1.0;
    } else if (name == "seed") {
      ok = ParseSolveBenchNumber(v, &options->seed) && options->seed > 0;
    } else if (name == "frame") {
      ok = ParseSolveBenchNumber(v, &options->frame) && options->frame >= 0;
    } else if (name == "drift") {
      ok = ParseSolveBenchNumber(v, &options->drift_px) && options->drift_px >= 0.0;
    } else if (name == "keep") {
      ok = ParseSolveBenchNumber(v, &options->keep) && options->keep > 0.0 && options->keep <= 1.0;
    } else if (name == "size" || name == "lifetime") {
      const char separator = name == "size" ? 'x' : ':';
      const size_t at = v.find(separator);
      int* first = name == "size" ? &options->width : &options->min_lifetime;
      int* second = name == "size" ? &options->height : &options->max_lifetime;
      // For "640x480" the separator is at 3, giving 640 and 480. "640x480x3" fails because the
      // second number must use up the rest of the text.
      ok = at != std::string::npos && ParseSolveBenchNumber(v.substr(0, at), first) &&
           ParseSolveBenchNumber(v.substr(at + 1), second) && *first > 0 && *second > 0;
      // Equal bounds are allowed, so "5:5" is a valid fixed lifetime.
      if (name == "lifetime") ok = ok && *second >= *first;
    } else {
      options->step_options[name] = v;
    }
    if (!ok) {
      *error = "bad value '" + v + "' for " + a;
      return false;
    }
  }
  if (options->step.empty()) {
    *error = "no --step given";
    return false;
  }
  return true;
}

void PrintJsonString(std::FILE* out, const std::string& text) {
  std::fputc('"', out);
  for (char c : text) {
    if (c == '"' || c == '\\') {
      std::fprintf(out, "\\%c", c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      std::fprintf(out, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

// JSON has no notation for NaN or infinity, so these print as null, just like a figure that was
// not measured.
void PrintJsonNumber(std::FILE* out, std::optional<double> value) {
  if (value && std::isfinite(*value)) {
    std::fprintf(out, "%.9g", *value);
  } else {
    std::fprintf(out, "null");
  }
}

}  // namespace

bool SolveBenchOptions::Number(const std::string& name, double fallback, double* value,
                               std::string* error) const {
  const auto found = step_options.find(name);
  if (found == step_options.end()) {
    *value = fallback;
    return true;
  }
  // A step option given as a switch holds empty text, which fails here instead of yielding the
  // fallback.
  if (ParseSolveBenchNumber(found->second, value)) return true;
  *error = "bad value '" + found->second + "' for --" + name;
  return false;
}

ScopedStdoutRedirect::ScopedStdoutRedirect(std::FILE* target) {
  // Text already buffered belongs to the old destination, so it must leave before the descriptor
  // is switched.
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  if (saved_ >= 0) ::dup2(::fileno(target), STDOUT_FILENO);
}

ScopedStdoutRedirect::~ScopedStdoutRedirect() {
  // Solver output still in the buffer has to be flushed while the descriptor points at the target,
  // or it would come out on the restored standard output.
  std::fflush(stdout);
  // A negative value means dup failed and nothing was redirected, so there is nothing to restore.
  if (saved_ < 0) return;
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

// Defined here, where camera_motion.h is included, because the unique_ptr member needs the
// complete CameraMotion type to delete it.
SolveBenchScene::SolveBenchScene() = default;
SolveBenchScene::~SolveBenchScene() = default;

// The order matters: the tracks are made from the sequence's scene and cameras, thinned, and only
// then loaded into the model, so model and truth are filled from the thinned list. On failure the
// scene may be partly filled.
bool BuildSolveBenchScene(const SolveBenchOptions& options, const ModelOptions& model_options,
                          SolveBenchScene* scene, std::string* error) {
  PresetOptions preset;
  preset.frames = options.frames;
  preset.seed = options.seed;
  preset.width = options.width;
  preset.height = options.height;
  if (!MakePreset(options.preset, preset, &scene->sequence, error)) return false;
  TrackOptions track_options;
  track_options.noise_px = options.noise_px;
  track_options.outlier_fraction = options.outliers;
  track_options.lag_fraction = options.lag;
  track_options.drift_px = options.drift_px;
  track_options.min_lifetime = options.min_lifetime;
  track_options.max_lifetime = options.max_lifetime;
  track_options.seed = options.seed;
  std::vector<SyntheticTrack> tracks =
      MakeTracks(scene->sequence.scene, scene->sequence.cameras, track_options);
  if (options.keep < 1.0) {
    // Every point's tracks stay or go together, picked by a hash of the point and the seed.
    KitRandom pick(HashInts(options.seed, 5, 0));
    std::vector<bool> kept(scene->sequence.scene.points.size());
    // One draw is made per point whatever the fraction is, so with the same scene and seed a
    // smaller keep selects a subset of a larger one. A point that draws 0.4 stays at keep 0.5 and
    // goes at 0.3.
    for (size_t p = 0; p < kept.size(); ++p) kept[p] = pick.Uniform(0.0, 1.0) < options.keep;
    // remove_if leaves the surviving tracks in their original order.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [&](const SyntheticTrack& t) { return !kept[t.point]; }),
                 tracks.end());
  }
  if (tracks.empty()) {
    *error = "the preset gives no tracks";
    return false;
  }
  scene->model = std::make_unique<CameraMotion>();
  PopulateModel(scene->sequence, tracks, model_options, scene->model.get(), &scene->truth);
  return true;
}

bool ChooseSolveBenchFrame(const SolveBenchOptions& options, const CameraMotion& model, int* frame,
                           std::string* error) {
  *frame = options.frame >= 0 ? options.frame : model.GetFrameCount() / 2;
  // Nine frames give frame 4 by default. An empty sequence gives 0, which fails this test, so the
  // error path covers it as well.
  if (*frame < model.GetFrameCount()) return true;
  *error = "frame " + std::to_string(*frame) + " is not in the " +
           std::to_string(model.GetFrameCount()) + "-frame sequence";
  return false;
}

void ScoreMarkedTracks(const std::vector<MatchSet*>& tracks, const ModelTruth& truth,
                       SolveBenchResult* result) {
  std::vector<bool> planted, marked;
  for (const MatchSet* track : tracks) {
    // The truth is looked up by the track's own index, not by its position in the list, so a
    // subset of the tracks can be scored.
    planted.push_back(truth.track_outliers[track->index]);
    marked.push_back(track->status == 3);
  }
  OutlierScore score;
  ScoreOutliers(planted, marked, &score);
  // With nothing planted the recall stays empty and prints as null, while the extras are still
  // added.
  if (score.planted > 0) result->outlier_recall = score.recall;
  result->extra.emplace_back("outliers_planted", score.planted);
  result->extra.emplace_back("outliers_marked", score.marked);
  result->extra.emplace_back("outlier_precision", score.precision);
}

// No alignment is done here, so the pose must already be in the truth's coordinate frame and
// scale. The scene size is a divisor and must not be zero.
void ScorePosedFrame(const VideoFrame& frame, const Camera& truth, double scene_size,
                     SolveBenchResult* result) {
  result->frames_posed = 1;
  const Eigen::Matrix3d R = frame.GetRotation();
  // With x = R X + t, the centre is the point that maps to zero, hence -R^T t.
  const Eigen::Vector3d centre = -R.transpose() * frame.GetTranslation();
  // The product is the identity when both rotations agree, so its angle is the error.
  result->rot_err_deg = RotationAngleDeg(R * truth.R.transpose());
  result->centre_err_rel = (centre - truth.Centre()).norm() / scene_size;
  // Only the horizontal focal length is compared: 1100 against a true 1000 gives 0.1.
  result->focal_err_rel = std::fabs(frame.GetIntrinsicMatrix()(0, 0) - truth.K(0, 0)) / truth.K(0, 0);
}

// The clock's starting point is arbitrary, so only the difference between two readings means
// anything.
double SolveBenchClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PrintSolveBenchJson(const SolveBenchOptions& options, const SolveBenchResult& result,
                         std::FILE* out) {
  std::fprintf(out, "{\"step\": ");
  PrintJsonString(out, options.step);
  std::fprintf(out, ", \"preset\": ");
  PrintJsonString(out, options.preset);
  std::fprintf(out, ", \"success\": %s, \"frames_posed\": ", result.success ? "true" : "false");
  if (result.frames_posed) {
    std::fprintf(out, "%d", *result.frames_posed);
  } else {
    std::fprintf(out, "null");
  }
  // These keys are printed on every run, empty ones as null, so a reader can rely on them. The
  // extras and the message vary.
  const std::pair<const char*, std::optional<double>> figures[] = {
      {"reproj_rmse_px", result.reproj_rmse_px}, {"centre_err_rel", result.centre_err_rel},
      {"rot_err_deg", result.rot_err_deg},       {"focal_err_rel", result.focal_err_rel},
      {"outlier_recall", result.outlier_recall}, {"point_err_rel", result.point_err_rel},
      {"seconds", result.seconds}};
  for (const auto& [name, value] : figures) {
    std::fprintf(out, ", \"%s\": ", name);
    PrintJsonNumber(out, value);
  }
  for (const auto& [name, value] : result.extra) {
    std::fprintf(out, ", ");
    PrintJsonString(out, name);
    std::fprintf(out, ": ");
    PrintJsonNumber(out, value);
  }
  if (!result.message.empty()) {
    std::fprintf(out, ", \"message\": ");
    PrintJsonString(out, result.message);
  }
  std::fprintf(out, "}\n");
}

int RunSolveBenchTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // Help is recognised only as the sole argument; beside others, "--help" is parsed like a step
  // option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    PrintSolveBenchUsage(out);
    return 0;
  }
  SolveBenchOptions options;
  std::string error;
  if (!ParseSolveBenchArgs(args, &options, &error)) {
    std::fprintf(err, "tirn-solve-bench: %s\n", error.c_str());
    PrintSolveBenchUsage(err);
    return 2;
  }
  const SolveBenchStep* step = nullptr;
  // The pointer refers into the table returned by reference, so that table must outlive the run.
  for (const SolveBenchStep& s : SolveBenchSteps())
    if (options.step == s.name) step = &s;
  if (!step) {
    std::fprintf(err, "tirn-solve-bench: unknown step '%s'\n", options.step.c_str());
    PrintSolveBenchUsage(err);
    return 2;
  }
  // A mistyped option name surfaces here, since the parser stores any name it does not know as a
  // step option.
  for (const auto& [name, value] : options.step_options) {
    if (std::find(step->step_options.begin(), step->step_options.end(), name) == step->step_options.end()) {
      std::fprintf(err, "tirn-solve-bench: step '%s' takes no option --%s\n", step->name, name.c_str());
      return 2;
    }
  }

  SolveBenchResult result;
  bool ran = false;
  {
    // The inner block ends the redirection before the JSON is printed, which matters when out is
    // standard output itself.
    ScopedStdoutRedirect redirect(err);
    // The solver's generator takes the low 32 bits of the seed, so 4294967297 seeds it with 1,
    // while the scene builder gets all 64 bits.
    SeedRand15(static_cast<uint32_t>(options.seed));
    ran = step->run(options, &result, &error);
  }
  // False means the step could not run with these options, so no JSON is printed. A step that ran
  // and failed still prints its result and returns 1.
  if (!ran) {
    std::fprintf(err, "tirn-solve-bench: %s\n", error.c_str());
    return 2;
  }
  PrintSolveBenchJson(options, result, out);
  std::fflush(out);
  return result.success ? 0 : 1;
}

}  // namespace tirn::kit
