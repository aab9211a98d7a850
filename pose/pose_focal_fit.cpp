// Single-frame fit of the focal scale and pose to the frame's known 3D points.
#include "pose/pose_focal_fit.h"

#include <cmath>
#include <cstdio>

#include "estimation/camera_matrix.h"
#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/outlier_refit.h"
#include "pose/pose_fit.h"
#include "pose/reprojection_outliers.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// Solves for a frame's focal scale and pose together by giving the optimizer a cost in seven
// unknowns. Value, gradient and Hessian first load x into the shared projection and then use one
// summing routine, which fills only the outputs asked for. The fitting routine collects features,
// optimises, optionally prunes and refits, and finally writes scale and pose back to the frame
// before its coordinates are refreshed and tracks are marked.
const auto kReadFocalFitFeature = [](const FeaturePoint* feature) {
  return tirn::FocalPoseObservation(*feature);
};

}  // namespace

// Works on the projection left by the last GatherVariables, so callers must load their x first. A
// null pointer means that derivative is not wanted.
double ZFRTSolution_Known3DExpress::SumObservations(VecX* gradient, MatX* hessian) const {
  return tirn::SumFocalPoseObservations(projection_, observations_, kReadFocalFitFeature, gradient,
                                        hessian);
}

double ZFRTSolution_Known3DExpress::ReprojectionSum(const VecX& x) {
  GatherVariables(x);
  return SumObservations(nullptr, nullptr);
}

double ZFRTSolution_Known3DExpress::Value(const VecX& x) { return ReprojectionSum(x); }

void ZFRTSolution_Known3DExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  VecX gradient;
  SumObservations(&gradient, nullptr);
  tirn::WriteCostGradient(gradient, out);
}

void ZFRTSolution_Known3DExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  MatX hessian;
  SumObservations(nullptr, &hessian);
  tirn::WriteCostHessian(hessian, out);
}

int ZFRTSolution_Known3DExpress::RemoveOutliers(const VecX& x, double threshold) {
  GatherVariables(x);
  // The errors are computed for the full list before it is replaced, which keeps errors[i] paired
  // with observations_[i].
  const std::vector<double> errors =
      tirn::ProjectionResidualLengths(projection_, observations_, kReadFocalFitFeature);
  std::vector<FeaturePoint*> kept;
  int removed = 0;
  for (size_t i = 0; i < observations_.size(); ++i) {
    if (errors[i] <= threshold) {
      kept.push_back(observations_[i]);
    } else {
      ++removed;  // also a NaN error
    }
  }
  observations_ = std::move(kept);
  return removed;
}

double OptimizeFramePoseFocal(StructureMotion* model, int32_t frame_index, tirn::Mat4& pose,
                              bool fit_pose_first, bool remove_outliers, int outlier_factor,
                              int iterations,
                              const std::unordered_set<const MatchSet*>* left_out) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  ZFRTSolution_Known3DExpress cost;
  // The starting scale must not be 0, as it is divided by below. With s0 = 1.2 and K(0,0) = 1000
  // the pixel factor is 1200 / 1.2 = 1000.
  const double s0 = frame->focal_scale;
  const double k00 = frame->K(0, 0);
  // Errors in the units normalised with the stored K become pixels by this factor, fixed at the
  // starting focal scale for the whole call.
  const double pixels = std::fabs(s0 * k00) / s0;

  // This updates `pose` in place, and the joint fit below starts from it. With outlier removal
  // off, the 4.0 is not used and no track is marked before the features are collected.
  if (fit_pose_first) {
    OptimizeFramePose(model, frame_index, pose, false, 4.0, iterations);
  }
  const std::vector<FeaturePoint*> features = tirn::FeaturesWithPoints(*frame);
  int32_t left_in = 0;
  for (const FeaturePoint* feature : features) {
    if (left_out == nullptr || left_out->count(feature->track) == 0) ++left_in;
  }
  // With 30 usable features and 18 left in, the minimum of 20 is missed and the fit takes all 30.
  const bool leave_out =
      left_out != nullptr && tirn::EnoughLeftIn(left_in, static_cast<int32_t>(features.size()));
  for (FeaturePoint* feature : features) {
    if (leave_out && left_out->count(feature->track) != 0) {
      continue;
    }
    cost.AddObservation(feature);
  }

  VecX x(7);
  // The order is fixed: scale, three angles, three shifts. GatherVariables reads x[0] as the
  // scale, and the write-back below uses the same places.
  x << s0, tirn::EulerZYXFromRotation(GetPoseRotation(pose)), GetPoseTranslation(pose);
  const int n = cost.ObservationCount();
  std::printf("no:%d bef:%.7lf ", frame->frame_number, tirn::ObservationRmse(cost, x, pixels));
  std::printf("count:%d ", n);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  double result = tirn::ObservationRmse(cost, x, pixels);
  std::printf("aft:%.7lf ", result);

  // The RMSE is in pixels but RemoveOutliers compares normalised errors, hence the division: an
  // RMSE of 2 with a factor of 1000 gives the limit 7 / 1000 = 0.007.
  if (remove_outliers) {
    // One pruning pass only, even when the refit leaves errors above the new threshold.
    result = tirn::RefitWithoutOutliers(
        cost, optimizer, x, pixels, iterations, 1, result,
        [&](double current) { return cost.RemoveOutliers(x, 3.5 * current / pixels); });
  }

  pose = model->SetFramePoseAndScaleFromVector(frame->frame_number,
                                               {x[0], x[1], x[2], x[3], x[4], x[5], x[6]});
  // The new scale must be in the frame before its normalised coordinates are refreshed, because
  // that call receives no scale of its own. The marking comes last so that it meets the finished
  // frame.
  frame->focal_scale = x[0];
  std::printf("focal length:%f\n", std::fabs(x[0] * k00));
  frame->UpdateNormalizedCoordinates();
  if (remove_outliers) {
    MarkOutlierTracksInFrame(frame, 1, 2, outlier_factor * result);
    std::printf("\n");
  }
  return result;
}
