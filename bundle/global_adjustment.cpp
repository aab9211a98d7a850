// Global and full metric bundle adjustment.
#include "bundle/global_adjustment.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/printed_text.h"
#include "bundle/adjustment_steps.h"
#include "bundle/bundle_tunables.h"
#include "bundle/residuals_smoothness.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/reprojection_outliers.h"

namespace tirn {

namespace {

// Refines cameras, track points and, where the focal model allows it, focal lengths over a list of
// frames. The public functions at the end pick a focal model and pass through GlobalBundleAdjust,
// which builds the problem, prints the error, solves, writes the result into the model and then
// marks outliers. BuildGlobalProblem and GlobalCameraBlock describe the same variable layout, one
// by adding blocks and the other by arithmetic, so a change to one needs the same change in the
// other.
void PrintGlobalCamera(const VecX& camera) {
  tirn::PrintText("camPara:%f,%f,%f,%f,%f,%f\n", camera[0], camera[1], camera[2], camera[3],
              camera[4], camera[5]);
}

std::vector<int32_t> FullAdjustmentFrames(const StructureMotion& model) {
  std::vector<int32_t> frames;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) frames.push_back(f);
  return frames;
}

// The pixel unit of the printed figures: the first frame's effective focal length when the
// focal length is known, the model's fx before the adjustment otherwise.
double GlobalPixelUnit(const StructureMotion& model, FocalModel focal,
                       const std::vector<int32_t>& frames) {
  if (focal != FocalModel::kKnown) return model.fx;
  if (frames.empty()) return std::numeric_limits<double>::quiet_NaN();
  return std::fabs(model.GetFrame(frames[0])->GetIntrinsicMatrix()(0, 0));
}

double GlobalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& frames, bool restore,
                          int32_t iterations, FocalModel focal) {
  MetricBundleProblem problem(model, frames);
  BuildGlobalProblem(model, focal, problem);
  VecX x = problem.Parameters();
  if (model->smoothness_constraint) {
    std::vector<SmoothedCamera> cameras;
    for (size_t p = 1; p < frames.size(); ++p)
      cameras.push_back({frames[p], GlobalCameraBlock(focal, p)});
    AddGlobalSmoothnessTerms(*model, focal, cameras, static_cast<int>(frames.size()), x,
                             problem.terms);
  }
  const int count = problem.ObservationCount();
  if (focal == FocalModel::kVariable) {
    tirn::PrintText("Global Bundle Adjust:focal variable!\n");
    tirn::PrintText("view:%d\tpoint:%d\tvariable:%d\tprojection:%d\n",
                static_cast<int>(frames.size()), problem.entered_tracks,
                static_cast<int>(x.size()), count);
  } else {
    tirn::PrintText(focal == FocalModel::kKnown ? "BA:focal known!\n" : "BA:focal constant!\n");
    tirn::PrintText("pointNumber:%d\n", count);
  }
  // Taken once before the solve, so the before and after figures share one unit although the
  // write-back may change the focal length.
  const double unit = GlobalPixelUnit(*model, focal, frames);
  PrintAdjustmentError("before", problem.terms, x, count, unit);
  if (focal == FocalModel::kVariable) tirn::PrintText("iterCount:%d\n", iterations);
  if (count == 0) {
    // Nothing to adjust: the figures are not numbers and the model stays as it was.
    return PrintAdjustmentError("after", problem.terms, x, count, unit);
  }
  SolveAdjustment(problem.terms, x, iterations, SolvePlan::kPlain);
  const double result = PrintAdjustmentError("after", problem.terms, x, count, unit);

  WriteBackTrackPoints(model, x, problem.variables);
  if (focal == FocalModel::kConstant) {
    // Variable 0 is the shared focal factor in this model, because BuildGlobalProblem adds it
    // before any camera block.
    ApplySharedFocalFactor(model, frames, x[0]);
    problem.WriteBackCameras(x, "aftx:%f,%f,%f,%f,%f,%f\n");
  } else {
    problem.WriteBackCameras(x);
  }
  problem.ReleaseTerms();

  // The variable-focal model uses a fixed 4.0 and does not follow the tunable, whose start value
  // is 8.0; changing the tunable affects the other two models.
  const double factor =
      focal == FocalModel::kVariable ? 4.0 : BundleTunables().BundleOutlierFactor;
  // Runs after the write-back because it works from the model; the returned error was computed
  // earlier and still includes the observations marked here.
  const std::vector<VideoFrame*> marked = MarkListedFrameOutliers(model, frames, factor);
  if (restore) RestoreOutlierTracks(marked, frames, 3.0, 10.0);
  return result;
}

}  // namespace

// For p = 3 the block starts at 12 with a known focal length, at 1 + 12 = 13 with a shared one and
// at 1 + 14 = 15 with one per frame. The leading 1 is the focal variable added before the blocks,
// and the seventh slot is the frame's own focal scale. Position 0 has no block and must not be
// passed.
int GlobalCameraBlock(FocalModel focal, size_t position) {
  const int p = static_cast<int>(position);
  switch (focal) {
    case FocalModel::kKnown:
      return 6 * (p - 1);
    case FocalModel::kConstant:
      return 1 + 6 * (p - 1);
    case FocalModel::kVariable:
      return 1 + 7 * (p - 1);
  }
  return 0;
}

void BuildGlobalProblem(StructureMotion* model, FocalModel focal, MetricBundleProblem& problem) {
  const std::vector<int32_t>& frames = problem.frames();
  if (focal == FocalModel::kConstant) {
    problem.AddSharedFocal(model->focal_scale);
    if (!frames.empty()) PrintGlobalCamera(problem.camera_parameters(0));
  }
  if (focal == FocalModel::kVariable && !frames.empty()) problem.AddFrameFocal(frames[0]);
  if (!frames.empty()) {
    const int first_focal = focal == FocalModel::kKnown ? -1 : 0;
    problem.SetRole(0, {-1, first_focal, focal == FocalModel::kVariable});
  }
  for (size_t p = 1; p < frames.size(); ++p) {
    const int block = problem.AddCameraBlock(frames[p], focal == FocalModel::kVariable);
    switch (focal) {
      case FocalModel::kKnown:
        problem.SetRole(p, {block, -1, false});
        break;
      case FocalModel::kConstant:
        problem.SetRole(p, {block, 0, false});
        PrintGlobalCamera(problem.camera_parameters(p));
        break;
      case FocalModel::kVariable:
        // The focal scale occupies the block's first slot and the six pose variables follow it,
        // hence block + 1 for the pose.
        problem.SetRole(p, {block + 1, block, true});
        break;
    }
  }
  TrackEntry entry;
  entry.enters = [&frames](const MatchSet& track) {
    // A single view leaves a point free to slide along its ray, so two listed frames are the least
    // that can fix it.
    return track.CountObservedFrames(frames) >= 2;
  };
  entry.manual_weight = focal == FocalModel::kVariable ? 1.0 : model->manual_track_weight;
  if (focal == FocalModel::kKnown) {
    entry.after_manual_track = [](const MatchSet& track) {
      tirn::PrintText("X:%f, Y:%f, Z:%f\n", track.X, track.Y, track.Z);
    };
  }
  // Tracks go in last so that their point variables follow the camera blocks; otherwise the
  // indices from GlobalCameraBlock would no longer hold.
  problem.AddTracks(entry);
}

}  // namespace tirn

double GlobalBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>& frames,
                                    bool restore, int32_t iterations) {
  return tirn::GlobalBundleAdjust(model, frames, restore, iterations, tirn::FocalModel::kKnown);
}

double GlobalBundleAdjustFocalConstant(StructureMotion* model, const std::vector<int32_t>& frames,
                                       bool restore, int32_t iterations) {
  return tirn::GlobalBundleAdjust(model, frames, restore, iterations, tirn::FocalModel::kConstant);
}

double GlobalBundleAdjustFocalVariable(StructureMotion* model, const std::vector<int32_t>& frames,
                                       bool restore, int32_t iterations) {
  return tirn::GlobalBundleAdjust(model, frames, restore, iterations, tirn::FocalModel::kVariable);
}

double FullBundleAdjustFocalKnown(StructureMotion* model, int32_t iterations) {
  return GlobalBundleAdjustFocalKnown(model, tirn::FullAdjustmentFrames(*model), false, iterations);
}

double FullBundleAdjustFocalConstant(StructureMotion* model, int32_t iterations) {
  return GlobalBundleAdjustFocalConstant(model, tirn::FullAdjustmentFrames(*model), false, iterations);
}

// The integer is a flag here, not an iteration count as in the two functions above: passing 50
// still runs 20 iterations and turns restoring on.
double FullBundleAdjustFocalVariable(StructureMotion* model, int32_t restore) {
  return GlobalBundleAdjustFocalVariable(model, tirn::FullAdjustmentFrames(*model), restore != 0, 20);
}
