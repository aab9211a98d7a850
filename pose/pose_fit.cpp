// The pose of one frame fitted to the tracks it sees that have points.
#include "pose/pose_fit.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "estimation/camera_matrix.h"
#include "estimation/optimizer_lm.h"
#include "base/printed_text.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/outlier_refit.h"
#include "pose/reprojection_outliers.h"
#include "pose/residuals_pose.h"

namespace {

// Fits the pose of one frame to the 3D points it sees while points and intrinsics stay fixed. The
// usable observations are chosen first, then the optimizer works on a vector of three angles and
// three shifts, with optional rounds of dropping outliers and refitting. The result is written to
// the model, and only then are outlier tracks marked, either directly or in a HeldBackMarks whose
// Apply marks them later.
constexpr int kMaxRemovalPasses = 2;

}  // namespace

namespace tirn {

// Walks the vector rather than the unordered set, so the order of marking is repeatable. The list
// is not emptied, so another call marks the same tracks again.
void HeldBackMarks::Apply() {
  for (MatchSet* track : order_) track->MarkOutlier();
}

}  // namespace tirn

double OptimizeFramePose(StructureMotion* model, int32_t frame_index, tirn::Mat4& pose,
                         bool remove_outliers, double outlier_factor, int32_t iterations,
                         tirn::HeldBackMarks* held) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  ZRTSolution_Known3DExpress cost;
  auto usable = [&](const FeaturePoint& feature) {
    return feature.track && feature.track->HasPoint() && !(held && held->Holds(feature.track));
  };
  // Both counts are needed before any observation is added, since leaving tracks out is decided
  // for the frame as a whole. With 50 usable features and 24 left in, 2 * 24 < 50, so all 50 are
  // used.
  int32_t usable_count = 0, left_in = 0;
  for (auto* array : {&frame->features, &frame->manual_features}) {
    for (const FeaturePoint& feature : *array) {
      if (!usable(feature)) continue;
      ++usable_count;
      if (!(held && held->LeavesOut(feature.track))) ++left_in;
    }
  }
  const bool leave_out = held != nullptr && tirn::EnoughLeftIn(left_in, usable_count);
  for (auto* array : {&frame->features, &frame->manual_features}) {
    for (FeaturePoint& feature : *array) {
      if (!usable(feature) || (leave_out && held->LeavesOut(feature.track))) continue;
      cost.AddObservation(&feature);
    }
  }

  tirn::VecX x(6);
  x.head<3>() = tirn::EulerZYXFromRotation(GetPoseRotation(pose));
  x.tail<3>() = GetPoseTranslation(pose);

  const double focal_px = std::fabs(frame->focal_scale * frame->K(0, 0));
  tirn::PrintText("no:%d bef:%.7lf ", frame->frame_number, tirn::ObservationRmse(cost, x, focal_px));
  tirn::PrintText("count:%d ", cost.ObservationCount());
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  double rmse = tirn::ObservationRmse(cost, x, focal_px);
  tirn::PrintText("aft:%.7lf ", rmse);

  if (remove_outliers) {
    // The limit follows the current RMSE: at 2 pixels the first pass drops errors above 6, and if
    // the refit reaches 1 pixel the second drops those above 3. The lambda holds x by reference
    // and so judges at the refitted pose.
    rmse = tirn::RefitWithoutOutliers(
        cost, optimizer, x, focal_px, iterations, kMaxRemovalPasses, rmse,
        [&](double current) { return cost.RemoveOutliers(x, focal_px, 3.0 * current); });
  }

  std::array<double, 6> parameters;
  for (int i = 0; i < 6; ++i) parameters[i] = x[i];
  // The pose has to be stored before the marking below, which is handed the frame and not x.
  pose = model->SetFramePoseFromVector(frame_index, parameters);
  if (remove_outliers) {
    if (held) {
      HoldOutlierTracksInFrame(frame, 1, 2, outlier_factor * rmse, *held);
    } else {
      MarkOutlierTracksInFrame(frame, 1, 2, outlier_factor * rmse);
    }
  }
  return rmse;
}
