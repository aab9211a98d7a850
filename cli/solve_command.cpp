// tirn-cli solve: tracks a sequence when it has no tracks yet, selects tracks and key frames,
// solves the cameras and writes the project, the camera export and the solved-camera list.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/text_numbers.h"
#include "base/timing.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "cli/tracking_stages.h"
#include "export/solved_camera_file.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "pose/triangulation.h"
#include "solve/camera_tracker.h"
#include "solve/position_constant_solve.h"

namespace tirn::cli {
namespace {

constexpr char kSolveUsage[] =
    "usage: tirn-cli solve (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
    "                      [--motion FREE_MOVE|ROTATION_ONLY] [--camera-model 0x1111|0x1112|0x1114]\n"
    "                      [--focal PX] [--no-initial-selection] [--full-adjust] [--refine]\n"
    "                      [--seed N] [--fixed-position | --direct] [--save OUT] [--export FILE]\n"
    "                      [--cameras FILE]\n"
    "Tracks the sequence when it has no tracks, selects tracks and key frames and solves the\n"
    "cameras. --camera-model 0x1111 takes the focal length as known, 0x1112 (the default) as one\n"
    "unknown of the whole sequence, 0x1114 as varying; --focal gives it in pixels (the known one,\n"
    "or the start). --fixed-position solves a camera turning about one point from the project's\n"
    "manual tracks of known 3D points; --direct (with --camera-model 0x1114) solves a varying\n"
    "focal length by adding key frames one by one. --export writes cameras and points (.txt, .ms,\n"
    ".ma), --cameras one line per posed frame: picture name, width, height, K, R, t with\n"
    "x ~ K (R X + t).\n";

// Outlier threshold, in pixels, of the re-triangulation before a refinement.
constexpr double kRefineRetriangulationPx = 6.0;

struct SolveOptions {
  std::optional<ImageSequenceSettings> sequence;
  std::string project;
  std::optional<int32_t> motion_type;
  std::optional<int32_t> camera_model;
  std::optional<double> focal_px;
  bool no_initial_selection = false;
  bool full_adjust = false;
  bool refine = false;
  bool fixed_position = false;
  bool direct = false;
  std::optional<uint32_t> seed;
  std::string save_out;
  std::string export_out;
  std::string cameras_out;
};

std::optional<int32_t> ParseCameraModel(const std::string& text) {
  if (text == "0x1111") return kCameraAllKnown;
  if (text == "0x1112") return kCameraFocalConstant;
  if (text == "0x1114") return kCameraFocalVariable;
  return std::nullopt;
}

std::optional<double> ParseFocal(const std::string& text) {
  const std::optional<double> value = ParseFiniteNumber(text);
  if (!value || !(*value > 0.0)) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseSeed(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool ParseSolveOptions(const Args& args, SolveOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--sequence" && i + 3 < args.size()) {
      ImageSequenceSettings settings;
      if (!ParseSequenceOption(args, i, settings)) return false;
      o.sequence = settings;
    } else if (a == "--project" && has_value) {
      o.project = args[++i];
    } else if (a == "--motion" && has_value) {
      const std::string& motion = args[++i];
      if (motion == "FREE_MOVE") {
        o.motion_type = FREE_MOVE;
      } else if (motion == "ROTATION_ONLY") {
        o.motion_type = ROTATION_ONLY;
      } else {
        return false;
      }
    } else if (a == "--camera-model" && has_value) {
      o.camera_model = ParseCameraModel(args[++i]);
      if (!o.camera_model) return false;
    } else if (a == "--focal" && has_value) {
      o.focal_px = ParseFocal(args[++i]);
      if (!o.focal_px) return false;
    } else if (a == "--seed" && has_value) {
      o.seed = ParseSeed(args[++i]);
      if (!o.seed) return false;
    } else if (a == "--no-initial-selection") {
      o.no_initial_selection = true;
    } else if (a == "--full-adjust") {
      o.full_adjust = true;
    } else if (a == "--refine") {
      o.refine = true;
    } else if (a == "--fixed-position") {
      o.fixed_position = true;
    } else if (a == "--direct") {
      o.direct = true;
    } else if (a == "--save" && has_value) {
      o.save_out = args[++i];
    } else if (a == "--export" && has_value) {
      o.export_out = args[++i];
    } else if (a == "--cameras" && has_value) {
      o.cameras_out = args[++i];
    } else {
      return false;
    }
  }
  // The direct solve exists for a varying focal length of a moving camera only.
  if (o.direct && (o.fixed_position || o.camera_model != kCameraFocalVariable ||
                   o.motion_type == ROTATION_ONLY))
    return false;
  return o.sequence.has_value() != !o.project.empty();
}

bool HasKnownPoints(const CameraMotion& model) {
  for (const MatchSet* track : model.manual_tracks)
    if (track->HasPoint()) return true;
  return false;
}

// The solve the options ask for: the fixed-position one, the direct focal-variable one or the
// model's own.
bool RunChosenSolve(CameraMotion& model, const SolveOptions& o) {
  if (o.fixed_position) return TrackPositionConstantCamera(&model);
  if (!o.direct) return model.SolveCamera();
  auto* tracker = dynamic_cast<CameraTracker*>(model.camera_tracker.get());
  if (!tracker) {
    std::printf("No direct focal-variable solve is installed.\n");
    return false;
  }
  tracker->PrepareForSolve();
  return tracker->TrackFocalVariableDirect();
}

void ApplySolveOptions(CameraMotion& model, const SolveOptions& o) {
  if (o.motion_type) model.motion_type = *o.motion_type;
  if (o.camera_model) model.camera_model = *o.camera_model;
  if (o.focal_px) {
    // A focal length the user gives is not to be replaced by the default before the solve.
    model.fx = model.fy = *o.focal_px;
    model.focal_scale = 1.0;
    model.focal_estimated = 0;
  }
  if (o.no_initial_selection) model.optimize_initial_frames = false;
  if (o.full_adjust) model.full_adjustment = true;
  if (o.seed) model.solve_random_seed = *o.seed;
}

// The processing dialog's adjustment stage: tracks without a point or marked outliers are
// triangulated once more, then the cameras are refined.
void RunRefinementStage(CameraMotion& model) {
  std::printf("Start Adjustment\n");
  if (model.linked_key_frames.empty()) model.SelectKeyFrames();
  const std::vector<MatchSet*> tracks = model.linker->selected_tracks;
  for (MatchSet* track : tracks)
    if (track->status == 3 || track->status == -1) TriangulateTrack(track, kRefineRetriangulationPx);
  model.RefineCamera();
  std::printf("Finish Adjustment\n");
}

// A zoom has a focal length per frame: the smallest, median and largest over the posed frames.
void PrintFocalRange(const CameraMotion& model) {
  std::vector<double> focals;
  for (int32_t f : PosedFrames(model)) {
    const VideoFrame* frame = model.GetFrame(f);
    focals.push_back(std::fabs(frame->focal_scale * frame->K(0, 0)));
  }
  if (focals.empty()) return;
  std::sort(focals.begin(), focals.end());
  const size_t n = focals.size();
  const double median = n % 2 == 1 ? focals[n / 2] : 0.5 * (focals[n / 2 - 1] + focals[n / 2]);
  std::printf("  focal per frame: smallest %.3f, median %.3f, largest %.3f px\n", focals.front(),
              median, focals.back());
}

void PrintSolveSummary(const CameraMotion& model, bool solved, double seconds) {
  std::printf("solve summary:\n");
  std::printf("  result: %s\n", solved ? "solved" : "failed");
  std::printf("  frames posed: %zu of %d\n", PosedFrames(model).size(), model.GetFrameCount());
  std::printf("  focal: %.3f px\n", model.fx * model.focal_scale);
  if (model.camera_model == kCameraFocalVariable) PrintFocalRange(model);
  std::printf("  3D points: %d\n", CountTrackPoints(model));
  std::printf("  reprojection RMSE: %.4f px\n", OverallReprojectionRmse(model));
  std::printf("  seconds: %.3f\n", seconds);
}

bool WriteSolveOutputs(CameraMotion& model, const SolveOptions& o) {
  if (!o.save_out.empty() && !model.SaveProject(o.save_out)) {
    std::fprintf(stderr, "tirn-cli solve: cannot save %s\n", o.save_out.c_str());
    return false;
  }
  if (!o.export_out.empty() && !model.Export(o.export_out, 3, 1.0)) {
    std::fprintf(stderr, "tirn-cli solve: cannot export to %s\n", o.export_out.c_str());
    return false;
  }
  if (!o.cameras_out.empty() && !WriteSolvedCameraFile(model, o.cameras_out)) {
    std::fprintf(stderr, "tirn-cli solve: cannot write %s\n", o.cameras_out.c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunSolveCommand(const Args& args) {
  SolveOptions o;
  if (!ParseSolveOptions(args, o)) {
    std::fputs(kSolveUsage, stderr);
    return 2;
  }
  o.project = AbsoluteFromHere(o.project);
  o.save_out = AbsoluteFromHere(o.save_out);
  o.export_out = AbsoluteFromHere(o.export_out);
  o.cameras_out = AbsoluteFromHere(o.cameras_out);
  if (o.sequence) o.sequence->pattern = AbsoluteFromHere(o.sequence->pattern);

  CameraMotion* model = GlobalModel();
  if (!OpenSequenceOrProject(*model, o.sequence, o.project, true, "solve")) return 1;
  if (model->GetFrameCount() == 0) {
    std::fprintf(stderr, "tirn-cli solve: the project has no frames; nothing written\n");
    return 1;
  }
  ApplySolveOptions(*model, o);
  // The fixed-position solve places the camera in the world of the manual tracks' known points.
  if (o.fixed_position && !HasKnownPoints(*model)) {
    std::fprintf(stderr,
                 "tirn-cli solve: --fixed-position needs manual tracks with known 3D points; the "
                 "project has none; nothing written\n");
    return 1;
  }

  PrintingProgressBar bar;
  model->progress->Attach(&bar);
  const double started = WallClockSeconds();
  const int32_t min_length = model->min_track_length;
  bool ready = true;
  if (!model->HasTracks()) {
    int32_t start = -1, end = -1;
    ready = FitRangeToPictures(*model, start, end, "solve");
    if (ready) {
      ChooseTracker(1);
      RunTrackingStage(*model, start, end, min_length);
      ready = !model->tracking_report.ended_early && model->HasTracks();
    }
  }
  if (ready) ready = RunSelectionStage(*model, min_length);
  bool solved = false;
  if (ready) {
    std::printf("Start Solving Camera\n");
    solved = RunChosenSolve(*model, o);
    std::printf("Finished Solving Camera\n");
    if (solved && o.refine) RunRefinementStage(*model);
  }
  model->progress->Detach();
  const double seconds = WallClockSeconds() - started;
  PrintSolveSummary(*model, solved, seconds);

  // Outputs only after a solve: a failed run must not replace the files of an earlier, good one.
  if (!ready) {
    std::fprintf(stderr, "tirn-cli solve: no tracks or no key frames to solve from; nothing written\n");
    return 1;
  }
  if (!solved) {
    std::fprintf(stderr, "tirn-cli solve: the camera solve failed; nothing written\n");
    return 1;
  }
  return WriteSolveOutputs(*model, o) ? 0 : 1;
}

}  // namespace tirn::cli
