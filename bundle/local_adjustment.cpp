// Local metric bundle adjustment of the last key frame.
#include "bundle/local_adjustment.h"

#include <cstdio>
#include <limits>

#include "base/timing.h"
#include "bundle/adjustment_steps.h"
#include "bundle/bundle_problem.h"
#include "bundle/bundle_tunables.h"
#include "bundle/residuals_smoothness.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/reprojection_outliers.h"

namespace tirn {

namespace {

// Refines the camera of the last listed key frame and the points it sees while the other poses
// stay fixed, in variants that share one driver. The driver fills a BundleProblem with camera
// roles and tracks, copies its parameters into x, solves on x, and writes points, focal length and
// camera back before it marks outliers. The enum picks the parameters, the solve plan and the
// outlier factor; kVariableTolerant differs from kVariable only in that factor.
enum class LocalVariant { kKnown, kConstant, kVariable, kVariableTolerant };

// Reads six consecutive values, so the pointer must have that many behind it; the driver passes a
// key position's parameters or, after the solve, the moved block inside x.
void PrintLocalCamera(const double* camera) {
  std::printf("camPara:%f,%f,%f,%f,%f,%f\n", camera[0], camera[1], camera[2], camera[3],
              camera[4], camera[5]);
}

double LocalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                         int32_t iterations, LocalVariant variant) {
  const bool known = variant == LocalVariant::kKnown;
  const bool constant = variant == LocalVariant::kConstant;
  const bool variable = !known && !constant;
  // An empty list must leave here, since keys.size() - 1 would wrap around to a huge position.
  if (keys.empty()) return std::numeric_limits<double>::quiet_NaN();
  const size_t last = keys.size() - 1;
  const int32_t last_frame = keys[last];

  MetricBundleProblem problem(model, keys);
  if (known)
    for (size_t p = 0; p < keys.size(); ++p) PrintLocalCamera(problem.camera_parameters(p).data());
  // The shared factor must be added before the camera block: the roles below refer to it as
  // parameter 0, and the write-back reads it from x[0].
  if (constant) problem.AddSharedFocal(model->focal_scale);
  const int block = problem.AddCameraBlock(last_frame, variable);
  // A role gives the first camera parameter and the focal parameter, -1 meaning fixed. In the
  // constant variant the fixed cameras still use the shared factor, so their observations help to
  // determine it.
  for (size_t p = 0; p < last; ++p) problem.SetRole(p, {-1, constant ? 0 : -1, false});
  if (variable) {
    // The frame's own focal scale leads its block and the camera follows: with block 0 the focal
    // scale is parameter 0 and the camera starts at 1.
    problem.SetRole(last, {block + 1, block, true});
  } else {
    problem.SetRole(last, {block, constant ? 0 : -1, false});
  }
  TrackEntry entry;
  // Only points seen by the moving camera enter. With keys 4, 9 and 12, a track seen in 9 and 12
  // enters, while one seen in 4 and 9 stays out.
  entry.enters = [&](const MatchSet& track) {
    return track.GetFeatureIndex(last_frame) != -1 && track.CountObservedFrames(keys) >= 2;
  };
  // The variable variants ignore the model's manual-track weight and count manual observations
  // like automatic ones.
  entry.manual_weight = variable ? 1.0 : model->manual_track_weight;
  problem.AddTracks(entry);
  // Taken once all tracks are in, because they add parameters. The solve works on this copy, so
  // the model keeps its old values until the write-back.
  VecX x = problem.Parameters();
  if (model->smoothness_constraint && !variable)
    AddLocalSmoothnessTerms(*model, keys, block + 3, known, x, problem.terms);

  const int count = problem.ObservationCount();
  std::printf(known      ? "Local BA:focal known!\n"
              : constant ? "Local BA: focal constant!\n"
                         : "Local Bundle Adjust:focal variable!\n");
  std::printf("view:%d\tpoint:%d\tvariable:%d\tprojection:%d\n", static_cast<int>(keys.size()),
              problem.entered_tracks, static_cast<int>(x.size()), count);
  PrintAdjustmentError("before", problem.terms, x, count, model->fx);
  std::printf("iterCount:%d\n", iterations);
  // Leaving before any solve or write-back keeps the model as it was; the call still prints the
  // closing line.
  if (count == 0) return PrintAdjustmentError("after", problem.terms, x, count, model->fx);

  // The printed time covers the robust solve, and in the focal-constant driver the plain one too.
  double start = 0.0;
  if (known) {
    // The plain solve gives the robust one its starting point, since x carries over from one call
    // to the next.
    SolveAdjustment(problem.terms, x, iterations, SolvePlan::kPlain);
    start = WallClockSeconds();
    SolveAdjustment(problem.terms, x, iterations, SolvePlan::kRobust);
  } else {
    start = WallClockSeconds();
    SolveAdjustment(problem.terms, x, iterations,
                    constant ? SolvePlan::kPlainThenRobust : SolvePlan::kRobust);
  }
  std::printf("time=%fs\n", WallClockSeconds() - start);
  const double result = PrintAdjustmentError("after", problem.terms, x, count, model->fx);

  WriteBackTrackPoints(model, x, problem.variables);
  if (constant) {
    PrintVanishedVariables(x);
    ApplySharedFocalFactor(model, keys, x[0]);
  }
  problem.WriteBackCameras(x);
  if (known) PrintLocalCamera(x.data() + block);
  problem.ReleaseTerms();

  // Marking follows the write-back because it works on the frames themselves and must see the
  // adjusted values. The fixed frames are included, since moved points change their errors too.
  for (size_t p = 0; p < keys.size(); ++p) {
    double factor = 4.0;
    switch (variant) {
      case LocalVariant::kKnown:
        factor = p == last ? 5.0 : 10.0;
        break;
      case LocalVariant::kConstant:
        factor = BundleTunables().BundleOutlierFactor;
        break;
      case LocalVariant::kVariable:
        factor = 4.0;
        break;
      case LocalVariant::kVariableTolerant:
        factor = 5.5;
        break;
    }
    ReportAndMarkFrameOutliers(model->GetFrame(keys[p]), 1, 2, factor);
  }
  return result;
}

}  // namespace

}  // namespace tirn

double LocalBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                   int32_t iterations) {
  return tirn::LocalBundleAdjust(model, *keys, iterations, tirn::LocalVariant::kKnown);
}

double LocalBundleAdjustFocalConstant(StructureMotion* model, const std::vector<int32_t>* keys,
                                      int32_t iterations) {
  return tirn::LocalBundleAdjust(model, *keys, iterations, tirn::LocalVariant::kConstant);
}

double LocalBundleAdjustFocalVariable(StructureMotion* model, const std::vector<int32_t>* keys,
                                      int32_t iterations) {
  return tirn::LocalBundleAdjust(model, *keys, iterations, tirn::LocalVariant::kVariable);
}

double LocalBundleAdjustFocalVariableTolerant(StructureMotion* model,
                                              const std::vector<int32_t>* keys,
                                              int32_t iterations) {
  return tirn::LocalBundleAdjust(model, *keys, iterations,
                                 tirn::LocalVariant::kVariableTolerant);
}
