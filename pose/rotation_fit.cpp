// Single-frame steps of a camera that turns about a fixed centre: the frame's homography from its
// rays, its rotation from that homography, and the refinement of its rotation and focal scale.
#include "pose/rotation_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "estimation/camera_matrix.h"
#include "estimation/homography.h"
#include "estimation/nearest_rotation.h"
#include "estimation/optimizer_lm.h"
#include "estimation/ransac.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/image_match_models.h"
#include "pose/reprojection_outliers.h"
#include "pose/residuals_rotation.h"
#include "pose/track_point_fits.h"

using tirn::Mat3;
using tirn::VecX;

namespace {

// The refinement both rotation fits share: the "before" and "after" lines and, when asked, up to
// two outlier passes with half the iterations. Returns the last pixel RMSE e, measured with the
// focal length from before the fit.
template <class Cost>
double RefineFrameRotation(const VideoFrame& frame, Cost& cost, VecX& x, int iterations,
                           bool remove_outliers) {
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  const double focal = tirn::EffectiveFocalLength(frame);
  std::printf("no:%d bef:%.7lf\t", frame.frame_number, cost.RootMeanSquare(x) * focal);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  double e = cost.RootMeanSquare(x) * focal;
  std::printf("aft:%.7lf\n", e);
  if (!remove_outliers) return e;
  for (int pass = 0; pass < 2; ++pass) {
    cost.RemoveOutliers(x, 3, 0.95);
    optimizer.lambda = 0.001;
    optimizer.max_iterations = iterations / 2;
    optimizer.Optimize(&cost, x, &final_cost);
    e = cost.RootMeanSquare(x) * focal;
    if (e < 0.5) break;
  }
  return e;
}

void MarkRotationOutliers(VideoFrame& frame, double e) {
  MarkOutlierTracksInFrame(&frame, 1, 2, std::max(4.0 * e, 1.5));
}

}  // namespace

void EstimateFrameHomography(StructureMotion* model, int32_t frame_index) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  const tirn::FeatureList candidates = tirn::FeaturesWithPoints(frame, false);
  CRANSAC ransac;
  ransac.sample_size = 4;
  ransac.iteration_count = std::min(static_cast<int32_t>(candidates.size()), 100);
  ImageMatchHomoModel prototype(3.0, 1.0, model->image_width, model->image_height);
  const std::unique_ptr<IRANSACModel> result = ransac.RunOnFeatures(prototype, candidates);
  const auto& fitted = static_cast<const ImageMatchHomoModel&>(*result);
  frame.accumulated_transform = fitted.homography;
  RemoveHomographyOutliers(fitted, candidates, 4.0, 0.9);
}

void SolveFrameRotation(StructureMotion* model, int32_t frame_index) {
  EstimateFrameHomography(model, frame_index);
  VideoFrame& frame = *model->GetFrame(frame_index);
  Mat3 M = tirn::Inverse3(frame.GetIntrinsicMatrix()) * frame.accumulated_transform;
  // A singular or broken homography has no rotation in it; dividing by its cube root would write
  // NaN into the pose. The previous rotation is the better guess for the steps that follow.
  if (!ScaleToUnitDeterminant(M)) {
    std::printf("no:%d singular homography, rotation kept\n", frame.frame_number);
    return;
  }
  NearestRotation(M, 0.1);
  frame.SetRotation(M);
  std::printf("RMSE:%f", frame.ComputeReprojectionRMSE());
  OptimizeFrameRotation(model, frame_index, 20, false);
}

void OptimizeFrameRotation(StructureMotion* model, int32_t frame_index, int iterations,
                           bool remove_outliers) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  ZRepRotKnown3DExpress cost;
  for (FeaturePoint* f : tirn::FeaturesWithPoints(frame, false)) cost.AddObservation(f);
  VecX x = tirn::EulerZYXFromRotation(frame.GetRotation());
  const double e = RefineFrameRotation(frame, cost, x, iterations, remove_outliers);
  frame.SetRotation(tirn::RotationFromEulerZYX(x[0], x[1], x[2]));
  if (remove_outliers) MarkRotationOutliers(frame, e);
}

void OptimizeFrameRotationFocal(StructureMotion* model, int32_t frame_index, int iterations,
                                bool remove_outliers) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  ZRepFRotKnown3DExpress cost;
  for (FeaturePoint* f : tirn::FeaturesWithPoints(frame, false)) cost.AddObservation(f);
  const tirn::Vec3 angles = tirn::EulerZYXFromRotation(frame.GetRotation());
  VecX x(4);
  x << 1.0, angles[0], angles[1], angles[2];
  const double e = RefineFrameRotation(frame, cost, x, iterations, remove_outliers);
  frame.focal_scale *= x[0];
  frame.UpdateNormalizedCoordinates();
  frame.SetRotation(tirn::RotationFromEulerZYX(x[1], x[2], x[3]));
  if (remove_outliers) {
    std::printf("refine:%f\n", e);
    MarkRotationOutliers(frame, e);
  }
}

void SolveFrameRotationFocal(StructureMotion* model, int32_t frame_index) {
  SolveFrameRotation(model, frame_index);
  OptimizeFrameRotationFocal(model, frame_index, 20, false);
}

void EstimateFrameHomographyLinear(StructureMotion* model, int32_t frame_index) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  const tirn::FeatureList candidates = tirn::FeaturesWithPoints(frame, false);
  double cost = 0.0;
  frame.accumulated_transform = EstimateHomographyFromFeatures(candidates, &cost);
  std::printf("no:%d count:%d minValue:%f\n", frame_index, static_cast<int>(candidates.size()),
              cost);
}
