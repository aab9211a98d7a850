// tirn-cli solve: tracks a sequence when it has no tracks yet, selects tracks and key frames,
// solves the cameras and writes the project, the camera export and the solved-camera list.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_numbers.h"
#include "base/timing.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "cli/tracking_stages.h"
#include "export/solved_camera_file.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/picture_size.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "pose/triangulation.h"
#include "solve/camera_tracker.h"
#include "solve/freemove_solve.h"
#include "solve/position_constant_solve.h"

namespace tirn::cli {
namespace {

constexpr char kSolveCommand[] = "solve";

std::string SolveUsage() {
  return std::string(
             "usage: tirn-cli solve (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
             "                      [--tracker klt|sift|hybrid] [--motion FREE_MOVE|ROTATION_ONLY]\n"
             "                      [--camera-model 0x1111|0x1112|0x1114] [--focal PX]\n"
             "                      [--no-initial-selection] [--full-adjust] [--refine] [--seed N]\n"
             "                      [--fixed-position | --direct] [--save OUT] [--export FILE]\n"
             "                      [--cameras FILE] [--verbose]\n"
             "Tracks the sequence when it has no tracks (with --tracker, KLT by default), selects tracks\n"
             "and key frames and solves the cameras. --camera-model 0x1111 takes the focal length as\n"
             "known, 0x1112 (the default) as one unknown of the whole sequence, 0x1114 as varying;\n"
             "--focal gives it in pixels (the known one, or the start). --fixed-position solves a camera\n"
             "turning about one point from the project's manual tracks of known 3D points; --direct\n"
             "(with --camera-model 0x1114) solves a varying focal length by adding key frames one by\n"
             "one. --export writes cameras and points (.txt, .ms, .ma), --cameras one line per posed\n"
             "frame: picture name, width, height, K, R, t with x ~ K (R X + t). A SIFT or hybrid run\n"
             "prints the SIFT parameters, --verbose any run.\n"
             "Exit status: 0 solved and written; 1 not solved, nothing written; 2 bad arguments; 3\n"
             "solved and written, but the pictures do not determine the focal length (give --focal).\n") +
         kSequenceHelp;
}

// The exit status of a solve whose focal length the pictures leave open.
constexpr int kFocalUndeterminedExit = 3;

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
  int32_t tracker_mode = 1;  // the tracking manager's mode when the sequence must be tracked
  bool verbose = false;
};

std::optional<int32_t> ParseCameraModel(const std::string& text) {
  if (text == "0x1111") return kCameraAllKnown;
  if (text == "0x1112") return kCameraFocalConstant;
  if (text == "0x1114") return kCameraFocalVariable;
  return std::nullopt;
}

std::optional<uint32_t> ParseSeed(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The value after an option that takes one of a few words; nothing after a line naming them.
std::optional<std::string> TakeChoice(const Args& args, size_t& i, const char* choices) {
  const std::optional<std::string> value = TakeValue(kSolveCommand, args, i);
  if (!value) return std::nullopt;
  for (size_t at = 0; at <= std::strlen(choices);) {
    const size_t bar = std::string_view(choices).find('|', at);
    const size_t end = bar == std::string_view::npos ? std::strlen(choices) : bar;
    if (std::string_view(choices).substr(at, end - at) == *value) return value;
    at = end + 1;
  }
  RefuseOption(kSolveCommand, args[i - 1], *value, std::string("is not one of ") + choices);
  return std::nullopt;
}

bool ParseSolveOptions(const Args& args, SolveOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sequence") {
      ImageSequenceSettings settings;
      if (!ParseSequenceOption(kSolveCommand, args, i, settings)) return false;
      o.sequence = settings;
    } else if (a == "--project") {
      const auto project = TakeValue(kSolveCommand, args, i);
      if (!project) return false;
      o.project = *project;
    } else if (a == "--tracker") {
      const auto mode = TakeTrackerMode(kSolveCommand, args, i);
      if (!mode) return false;
      o.tracker_mode = *mode;
    } else if (a == "--motion") {
      const auto motion = TakeChoice(args, i, "FREE_MOVE|ROTATION_ONLY");
      if (!motion) return false;
      o.motion_type = *motion == "FREE_MOVE" ? FREE_MOVE : ROTATION_ONLY;
    } else if (a == "--camera-model") {
      const auto model = TakeChoice(args, i, "0x1111|0x1112|0x1114");
      if (!model) return false;
      o.camera_model = ParseCameraModel(*model);
    } else if (a == "--focal") {
      o.focal_px = TakeFiniteNumber(kSolveCommand, args, i);
      if (!o.focal_px) return false;
      if (!(*o.focal_px > 0.0)) return RefuseOption(kSolveCommand, a, args[i], "the focal length must be above 0 pixels");
    } else if (a == "--seed") {
      const auto text = TakeValue(kSolveCommand, args, i);
      if (!text) return false;
      o.seed = ParseSeed(*text);
      if (!o.seed) return RefuseOption(kSolveCommand, a, *text, "needs a whole number from 0 to 4294967295");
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
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--save" || a == "--export" || a == "--cameras") {
      const auto out = TakeValue(kSolveCommand, args, i);
      if (!out) return false;
      (a == "--save" ? o.save_out : a == "--export" ? o.export_out : o.cameras_out) = *out;
    } else {
      return RefuseArgument(kSolveCommand, a);
    }
  }
  // The direct solve exists for a varying focal length of a moving camera only.
  if (o.direct && (o.fixed_position || o.camera_model != kCameraFocalVariable ||
                   o.motion_type == ROTATION_ONLY)) {
    std::fprintf(stderr, "tirn-cli solve: --direct needs --camera-model 0x1114, a moving camera and no "
                         "--fixed-position\n");
    return false;
  }
  if (o.sequence.has_value() == !o.project.empty()) {
    std::fprintf(stderr, "tirn-cli solve: give either --sequence or --project\n");
    return false;
  }
  return true;
}

// A focal length this many picture widths or more (a field of view below a ten-thousandth of a
// degree), or a thousandth of one or less (a view of nearly 180 degrees), is no lens: the solve
// would run on numbers that overflow or vanish.
constexpr double kMaxFocalWidths = 1e6;
constexpr double kMinFocalWidths = 1e-3;

// Whether the given focal length fits the pictures; false after a line naming the option.
bool FocalFitsPictures(const CameraMotion& model, double focal_px) {
  const double width = model.image_width;
  if (width <= 0 || (focal_px < kMaxFocalWidths * width && focal_px > kMinFocalWidths * width)) return true;
  RefuseOption(kSolveCommand, "--focal", FormatC("%g", focal_px),
               FormatC("a focal length of %g px does not fit pictures %d px wide (it must lie between %g "
                       "and %g px)",
                       focal_px, model.image_width, kMinFocalWidths * width, kMaxFocalWidths * width));
  return false;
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
struct FocalRange {
  double smallest = 0.0, median = 0.0, largest = 0.0;
};

std::optional<FocalRange> SolvedFocalRange(const CameraMotion& model) {
  std::vector<double> focals;
  for (int32_t f : PosedFrames(model)) {
    const VideoFrame* frame = model.GetFrame(f);
    focals.push_back(std::fabs(frame->focal_scale * frame->K(0, 0)));
  }
  if (focals.empty()) return std::nullopt;
  std::sort(focals.begin(), focals.end());
  const size_t n = focals.size();
  const double median = n % 2 == 1 ? focals[n / 2] : 0.5 * (focals[n / 2 - 1] + focals[n / 2]);
  return FocalRange{focals.front(), median, focals.back()};
}

// What to do about a focal length the pictures leave open: give it, or, when it was given with a
// camera model that only starts from it, take it as known. One taken as known stays as given.
const char* OpenFocalAdvice(const CameraMotion& model, const SolveOptions& o) {
  if (model.camera_model == kCameraAllKnown) return "kept as given";
  if (o.focal_px) return "add --camera-model 0x1111";
  return "give --focal";
}

// Frames the solve placed (a finite pose that sees a point) but left unposed: their poses fit
// their tracks too badly to be a result.
size_t FramesLeftUnposedWithAPose(const CameraMotion& model) {
  size_t count = 0;
  for (const VideoFrame* frame : model.frames) {
    const bool placed = frame->pose.allFinite() && std::isfinite(frame->ComputeReprojectionRMSE());
    if (frame->left_unposed && placed) ++count;
  }
  return count;
}

void PrintSolveSummary(const CameraMotion& model, const SolveOptions& o, bool solved,
                       double seconds) {
  const bool focal_open = solved && !FocalDetermined(model);
  const bool varying = model.camera_model == kCameraFocalVariable;
  std::printf("solve summary:\n");
  std::printf("  result: %s\n", !solved ? "failed" : focal_open ? "focal not determined" : "solved");
  // A failed solve leaves whatever it had reached in the model; none of it is a result.
  std::printf("  frames posed: %zu of %d\n", solved ? PosedFrames(model).size() : 0,
              model.GetFrameCount());
  const size_t far_off = solved ? FramesLeftUnposedWithAPose(model) : 0;
  if (far_off > 0) {
    std::printf("  frames left unposed: %zu, their poses fit their tracks far worse than the key "
                "frames\n",
                far_off);
  }
  // A varying focal length has no one value: the shared one is only where the solve started.
  const std::optional<FocalRange> range =
      solved && varying ? SolvedFocalRange(model) : std::nullopt;
  std::string focal = "none";
  if (range) {
    focal = FormatC("%.3f to %.3f px", range->smallest, range->largest);
  } else if (solved) {
    focal = FormatC("%.3f px", model.fx * model.focal_scale);
  }
  if (focal_open) {
    std::printf("  focal: %s, not determined by the pictures \u2014 %s\n", focal.c_str(),
                OpenFocalAdvice(model, o));
  } else {
    std::printf("  focal: %s\n", focal.c_str());
  }
  if (range) {
    std::printf("  focal per frame: smallest %.3f, median %.3f, largest %.3f px\n", range->smallest,
                range->median, range->largest);
  }
  std::printf("  3D points: %d\n", CountTrackPoints(model));
  // Over the posed frames only; a failed solve's cameras are no result, so it has none.
  const std::optional<double> rmse = solved ? OverallReprojectionRmse(model) : std::nullopt;
  if (rmse) {
    std::printf("  reprojection RMSE: %.4f px\n", *rmse);
  } else {
    std::printf("  reprojection RMSE: none\n");
  }
  std::printf("  seconds: %.3f\n", seconds);
}

bool WriteSolveOutputs(CameraMotion& model, const SolveOptions& o) {
  if (!o.save_out.empty() && !model.SaveProject(o.save_out)) {
    PrintSaveFailure(kSolveCommand, model, o.save_out);
    return false;
  }
  if (!o.export_out.empty() && !model.Export(o.export_out, 3, 1.0)) {
    PrintExportFailure(kSolveCommand, o.export_out);
    return false;
  }
  if (!o.cameras_out.empty() && !WriteSolvedCameraFile(model, o.cameras_out)) {
    PrintExportFailure(kSolveCommand, o.cameras_out);
    return false;
  }
  return true;
}

}  // namespace

int RunSolveCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(SolveUsage());
  SolveOptions o;
  if (!ParseSolveOptions(args, o)) return UsageFailure(SolveUsage());
  o.project = AbsoluteFromHere(o.project);
  o.save_out = AbsoluteFromHere(o.save_out);
  o.export_out = AbsoluteFromHere(o.export_out);
  o.cameras_out = AbsoluteFromHere(o.cameras_out);
  if (o.sequence) o.sequence->pattern = AbsoluteFromHere(o.sequence->pattern);

  CameraMotion* model = GlobalModel();
  if (!OpenSequenceOrProject(*model, o.sequence, o.project, true, "solve")) return 1;
  if (model->GetFrameCount() == 0) {
    std::fprintf(stderr, "tirn-cli solve: %s: the project has no frames; nothing written\n",
                 (o.sequence ? o.sequence->pattern : o.project).c_str());
    return 1;
  }
  // The solve starts its focal length from the picture size and judges a zoom by it: without the
  // pictures it would start from nothing and judge by nothing.
  if (const std::string missing = MissingPictureSize(*model); !missing.empty()) {
    std::fprintf(stderr, "tirn-cli solve: %s; nothing written\n", missing.c_str());
    return 1;
  }
  // Checked before any tracking: a focal length that cannot work would fail only after it.
  if (o.focal_px && !FocalFitsPictures(*model, *o.focal_px)) return 2;
  ApplySolveOptions(*model, o);
  // A known focal length must come from somewhere: the start of an unknown one is no measurement.
  if (model->camera_model == kCameraAllKnown && model->focal_estimated == 1 && !o.fixed_position) {
    std::fprintf(stderr,
                 "tirn-cli solve: --camera-model 0x1111 takes the focal length as known, and the "
                 "project holds none: give it with --focal PX; nothing written\n");
    return 1;
  }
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
      ChooseTracker(o.tracker_mode, o.verbose);
      RunTrackingStage(*model, start, end, min_length);
      ready = !model->tracking_report.ended_early && model->HasTracks();
    }
  }
  if (ready) ready = RunSelectionStage(*model, min_length);
  bool solved = false;
  if (ready) {
    std::printf("Start Solving Camera\n");
    ClearSolveRefusal();
    solved = RunChosenSolve(*model, o);
    std::printf("Finished Solving Camera\n");
    if (solved && o.refine) RunRefinementStage(*model);
  }
  model->progress->Detach();
  const double seconds = WallClockSeconds() - started;
  PrintSolveSummary(*model, o, solved, seconds);

  // Outputs only after a solve: a failed run must not replace the files of an earlier, good one.
  if (!ready) {
    if (model->tracking_report.ended_early) {
      PrintTrackingEndedEarly(kSolveCommand, model->tracking_report, "; nothing written");
    } else {
      std::fprintf(stderr, "tirn-cli solve: no tracks or no key frames to solve from; nothing written\n");
    }
    return 1;
  }
  if (!solved) {
    // The solve printed its reason among its other lines; standard error gets it too.
    const std::string reason = LastSolveRefusal();
    if (!reason.empty()) std::fprintf(stderr, "tirn-cli solve: %s\n", reason.c_str());
    std::fprintf(stderr, "tirn-cli solve: the camera solve failed; nothing written\n");
    return 1;
  }
  if (!WriteSolveOutputs(*model, o)) return 1;
  if (!FocalDetermined(*model)) {
    if (model->camera_model == kCameraAllKnown) {
      std::fprintf(stderr,
                   "tirn-cli solve: the pictures cannot confirm the given focal length of %.3f px; "
                   "the cameras found with it are written\n",
                   model->fx * model->focal_scale);
    } else if (o.focal_px) {
      std::fprintf(stderr,
                   "tirn-cli solve: the pictures do not determine the focal length; the cameras "
                   "found from the start of %.3f px given with --focal are written: add "
                   "--camera-model 0x1111 to take the focal length as known\n",
                   *o.focal_px);
    } else if (model->camera_model == kCameraFocalVariable) {
      // A varying focal length has no one value to name; the summary gives the solved range.
      std::fprintf(stderr,
                   "tirn-cli solve: the pictures do not determine the focal lengths; the cameras "
                   "found are written, give the focal length with --focal\n");
    } else {
      std::fprintf(stderr,
                   "tirn-cli solve: the pictures do not determine the focal length; the cameras "
                   "found with %.3f px are written, give the focal length with --focal\n",
                   model->fx * model->focal_scale);
    }
    return kFocalUndeterminedExit;
  }
  return 0;
}

}  // namespace tirn::cli
