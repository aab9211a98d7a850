// The tirn-solve-bench command: builds a kit preset in memory, runs one solver step on it and
// prints one JSON object with the step's figures against the ground truth. Steps live in
// solve_bench_<group>.cpp files and are listed in the table of solve_bench_steps.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scene_model.h"

class CameraMotion;
class MatchSet;
class VideoFrame;

namespace tirn::kit {

// The command line: the options every step shares, and the step's own as name -> text.
struct SolveBenchOptions {
  std::string step;
  std::string preset = "orbit";
  int frames = 0;         // 0: the preset's own count
  double noise_px = 0.0;  // Gaussian deviation of every observation
  double outliers = 0.0;  // fraction of the tracks made gross outliers
  double lag = 0.0;       // fraction of its motion since the track began that each observation trails
  double drift_px = 0.0;  // deviation of each step of a track's wandering error (TrackOptions)
  int width = 0;          // picture size; 0: the preset's (the focal length scales with the width)
  int height = 0;
  int min_lifetime = 0;   // > 0: each track follows its point for a random number of frames in
  int max_lifetime = 0;   //      [min, max], then a new track picks the point up
  double keep = 1.0;      // fraction of the scene points that get tracks (a sparser tracker)
  uint64_t seed = 1;      // scene, tracks and the solver's random sequence
  int frame = -1;         // the frame a single-frame step works on; -1: the step's choice
  // A step option given without a value (a switch such as --exact) holds an empty text.
  std::map<std::string, std::string> step_options;

  // A step option as a number; `fallback` when it was not given. False, with a message, when
  // it was given but is not a finite number.
  bool Number(const std::string& name, double fallback, double* value, std::string* error) const;
};

// The figures of one run. Figures a step does not measure stay empty and print as null.
struct SolveBenchResult {
  bool success = false;
  std::optional<int> frames_posed;
  std::optional<double> reproj_rmse_px;  // reprojection RMSE of what the step fitted, pixels
  std::optional<double> centre_err_rel;  // camera centre error over the scene size
  std::optional<double> rot_err_deg;
  std::optional<double> focal_err_rel;
  std::optional<double> outlier_recall;  // planted outlier tracks the step marked (status 3)
  std::optional<double> point_err_rel;   // 3D point error over the scene size
  double seconds = 0.0;                  // the step alone, without building the scene
  std::vector<std::pair<std::string, double>> extra;  // step figures, printed after the others
  std::string message;                   // why a step failed
};

// The scene of a run: the preset, its tracks and the model filled from them.
struct SolveBenchScene {
  SyntheticSequence sequence;
  std::unique_ptr<CameraMotion> model;
  ModelTruth truth;

  SolveBenchScene();
  ~SolveBenchScene();
};

struct PerturbedScene;
struct PerturbedSceneOptions;

// The perturbed scene of the shared options (preset, frames, noise, whole-track outliers, seed)
// and --tracks (default 300); `scene_options` holds the disturbance of the start. False, with a
// message, for a bad --tracks or preset.
bool MakeBundleBenchScene(const SolveBenchOptions& options, PerturbedSceneOptions scene_options,
                          PerturbedScene* scene, std::string* error);

// Builds the preset named in the options with its tracks (noise, outliers, seed) and loads it
// into a new model as `model_options` ask. False, with a message, for an unknown preset or a
// scene without tracks.
bool BuildSolveBenchScene(const SolveBenchOptions& options, const ModelOptions& model_options,
                          SolveBenchScene* scene, std::string* error);

// The frame a single-frame step works on: --frame, or the middle frame. False, with a message,
// when the sequence has no such frame.
bool ChooseSolveBenchFrame(const SolveBenchOptions& options, const CameraMotion& model, int* frame,
                           std::string* error);

// Scores which of `tracks` the step marked as outliers (status 3) against the planted ones: the
// recall, and the planted, marked and precision figures as extras.
void ScoreMarkedTracks(const std::vector<MatchSet*>& tracks, const ModelTruth& truth,
                       SolveBenchResult* result);

// Scores one posed frame against its true camera: rotation, centre over the scene size and focal
// length; counts it as the one frame posed.
void ScorePosedFrame(const VideoFrame& frame, const Camera& truth, double scene_size,
                     SolveBenchResult* result);

// One step: runs on the options and fills the result; false with a message for bad options (the
// step's own failure is result->success = false instead).
using SolveBenchStepFunction = bool (*)(const SolveBenchOptions& options, SolveBenchResult* result,
                                        std::string* error);

struct SolveBenchStep {
  const char* name;
  const char* summary;
  std::vector<std::string> step_options;  // the --NAME VALUE options it reads, besides the shared
  SolveBenchStepFunction run;
};

// Every step, in the order the usage text lists them.
const std::vector<SolveBenchStep>& SolveBenchSteps();

// Prints the result as one JSON object on one line (step and preset first; a figure that is empty
// or not finite as null).
void PrintSolveBenchJson(const SolveBenchOptions& options, const SolveBenchResult& result,
                         std::FILE* out);

// Sends the process's standard output (the solvers' printf lines) to another file while it lives.
class ScopedStdoutRedirect {
 public:
  explicit ScopedStdoutRedirect(std::FILE* target);
  ~ScopedStdoutRedirect();
  ScopedStdoutRedirect(const ScopedStdoutRedirect&) = delete;
  ScopedStdoutRedirect& operator=(const ScopedStdoutRedirect&) = delete;

 private:
  int saved_ = -1;
};

// Seconds of a steady clock, for timing a step.
double SolveBenchClock();

// `args` excludes the program name. While the step runs, the process's standard output is sent
// to `err`, so the solvers' own lines never mix with the JSON on `out`. Returns 0 when the step
// succeeded, 1 when it ran and failed, 2 for bad usage.
int RunSolveBenchTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::kit
