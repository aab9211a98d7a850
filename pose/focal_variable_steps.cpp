// Single-frame steps of the focal-variable solve that change a frame's focal length with its pose.
#include "pose/focal_variable_steps.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "estimation/camera_matrix.h"
#include "estimation/homography.h"
#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/focal_pose_terms.h"
#include "pose/reprojection_outliers.h"
#include "pose/residuals_focal_prior.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
using tirn::VecX;

namespace {

// The lines both prior fits print before they optimise: the prior and the current focal length in
// pixels on a line of their own, then the starting error (priors included), the starting RMSE and
// the observation count.
void PrintFocalPriorStart(const VideoFrame& frame, double focal_px, double f0, double s0,
                          double error_px, double rmse_px, int count) {
  // Dividing by s0 takes the current scale out again before f0 is applied: 1200 px at s0 = 1.2
  // with f0 = 1.1 prints 1100.
  std::printf("f0:%f,f:%f\n", focal_px * f0 / s0, focal_px);
  std::printf("no:%d bef: error: %.7lf, RMSE: %f ", frame.frame_number, error_px, rmse_px);
  std::printf("count:%d ", count);
}

}  // namespace

// Fits the focal scale and the frame's motion relative to the reference camera. The points are
// first moved into that camera's coordinates, so x[4] to x[6] hold the relative translation and
// its prior can pull towards zero motion. The fitted motion is composed with the reference pose
// again at the end.
double OptimizeFramePoseFocalRelative(StructureMotion* model, int32_t frame_index,
                                      const Mat4& reference_pose, double f0, double b, double c,
                                      int iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  ZFRT_Known3D_SmoothExpress cost;
  const double s0 = frame->focal_scale;
  const double focal = std::fabs(s0 * frame->K(0, 0));
  // The residuals are in coordinates normalised with the stored K, without the focal scale, so the
  // scale is divided out here: 1200 / 1.2 gives 1000 pixels per unit.
  const double pixels = focal / s0;

  const Mat3 reference_rotation = GetPoseRotation(reference_pose);
  const Vec3 reference_translation = GetPoseTranslation(reference_pose);
  const tirn::RelativeMotion start = tirn::MotionRelativeTo(frame->pose, reference_pose);
  for (const FeaturePoint* feature : tirn::FeaturesWithPoints(*frame)) {
    cost.AddObservation(
        tirn::FocalPoseObservation(*feature, reference_rotation, reference_translation));
  }
  const int n = cost.ObservationCount();

  VecX x(7);
  // The comma initialiser spreads the two 3-vectors over the entries, giving the order s, three
  // angles, three translations that the code after the fit reads back.
  x << s0, tirn::EulerZYXFromRotation(start.rotation), start.translation;
  // Taken before SetPriors, because the weights are meant to be relative to the starting cost
  // without those priors.
  const double start_cost = cost.Value(x);
  // With s0 = 1.2, f0 = 1.0 and b = 0.1 the ratio is 0.5 and the weight a quarter of the starting
  // cost, so the prior starts at 0.25 x 0.2^2 = 0.01 of that cost.
  const double weight_focal = tirn::StartingPriorWeight(start_cost, b, s0 - f0);
  const double weight_translation =
      tirn::StartingPriorWeight(start_cost, c, start.translation.norm());
  cost.SetPriors(f0, 0, 0, 0, 0, 0, 0, weight_focal, 0, weight_translation);

  PrintFocalPriorStart(*frame, focal, f0, s0, std::sqrt(cost.Value(x) / n) * pixels,
                       cost.ComputeRMSE(x) * pixels, n);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  // Value now includes the priors, so the returned error is not the plain RMSE printed beside it.
  // It still uses the pixel factor from before the fit.
  const double error = std::sqrt(cost.Value(x) / n) * pixels;
  std::printf("aft: error: %.7lf, RMSE: %f ", error, cost.ComputeRMSE(x) * pixels);

  frame->focal_scale = x[0];
  std::printf("focal length:%f\n", std::fabs(x[0] * frame->K(0, 0)));
  // The new focal scale must be stored before this call, since the normalised coordinates depend
  // on it.
  frame->UpdateNormalizedCoordinates();
  const Mat3 motion = tirn::RotationFromEulerZYX(x[1], x[2], x[3]);
  // Undoes MotionRelativeTo: [M | d] [Rr | tr] = [M Rr | M tr + d].
  frame->SetPose(motion * reference_rotation,
                 Vec3(x[4], x[5], x[6]) + motion * reference_translation);
  return error;
}

// Corrects focal length and rotation in closed form, without an iterative pose fit. A homography
// from the projected points to the measured features is split into a zoom and a turn, both are
// applied as a trial, and the trial is kept only if the frame's reprojection error is finite and
// no larger than before.
void AdjustFocalByHomography(StructureMotion* model, int32_t frame_index, Mat4& pose) {
  VideoFrame* frame = model->GetFrame(frame_index);
  const Mat4 saved_pose = pose;
  const double s0 = frame->focal_scale;
  const Mat3 rotation = GetPoseRotation(pose);
  const Vec3 translation = GetPoseTranslation(pose);

  // Projections of the known points under the current camera against the features, both in the
  // coordinates normalised with the current focal length.
  std::vector<PointPair> pairs;
  for (const FeaturePoint* feature : tirn::FeaturesWithPoints(*frame)) {
    const Vec3 q = rotation * feature->track->GetPoint() + translation;
    pairs.push_back({q.x() / q.z(), q.y() / q.z(), feature->normalized_x, feature->normalized_y});
  }
  HomoTransform h = EstimateHomographyFromPointPairs(pairs);
  RefineHomographyFromPointPairs(pairs, h);

  // For a camera turned by Q about its centre and zoomed by k, H ~ diag(k, k, 1) Q, so H H^T
  // ~ diag(k^2, k^2, 1).
  Mat3 a = h * h.transpose();
  // A homography is known only up to scale; dividing by the last entry fixes that scale so that
  // the first two diagonal entries estimate k^2.
  a /= a(2, 2);
  // The two estimates are averaged as noise makes them differ: 1.23 and 1.19 give 1.21, so k =
  // 1.1.
  const double k = std::sqrt((a(0, 0) + a(1, 1)) * 0.5);
  const Mat3 zoom = Eigen::Vector3d(k, k, 1.0).asDiagonal();
  PrintMatrix3(zoom);
  Mat3 turn = tirn::Inverse3(zoom) * h;
  const double det = turn.determinant();
  // What is left is a rotation times an unknown factor c, whose determinant is c^3. Dividing by
  // the signed cube root makes the determinant +1: for -8 the divisor is -2.
  turn /= det > 0 ? std::cbrt(std::fabs(det)) : -std::cbrt(std::fabs(det));
  // With noisy pairs the matrix is not exactly orthogonal; passing through a unit quaternion
  // yields a true rotation.
  tirn::Quat q(turn);
  tirn::NormalizeInPlace(q.coeffs());
  turn = q.toRotationMatrix();

  std::printf("Original focal length: %f\n", std::fabs(s0 * frame->K(0, 0)));
  const double before = frame->ComputeReprojectionRMSE();
  std::printf("prev re-projection error:%f\n", before);
  // Turning R and t by the same Q leaves the centre -R^T t where it was, since Q^T Q cancels.
  SetPoseFromRT(pose, turn * rotation, turn * translation);
  // The pairs were already normalised with s0, so k is a correction on top of it: 1.2 with k = 1.1
  // becomes 1.32.
  frame->focal_scale = s0 * k;
  frame->UpdateNormalizedCoordinates();
  std::printf("Adjusted focal length: %f\n", std::fabs(s0 * k * frame->K(0, 0)));
  const double after = frame->ComputeReprojectionRMSE();
  std::printf("after re-projection error:%f\n", after);
  // A correction whose error is not a number (a degenerate homography) is no improvement.
  if (!(std::isfinite(after) && after <= before)) {
    // The scale goes back first, so that the refreshed coordinates match it again.
    frame->focal_scale = s0;
    frame->UpdateNormalizedCoordinates();
    pose = saved_pose;
  }
}

// Fits focal scale and pose directly in world coordinates, with a prior on the focal scale alone.
// The pose argument is both the starting point and the result.
double OptimizeFramePoseFocalPrior(StructureMotion* model, int32_t frame_index, Mat4& pose,
                                   double f0, double b, bool mark_outliers, int outlier_factor,
                                   int iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  ZFRT_Known3D_FSmoothExpress cost;
  const double s0 = frame->focal_scale;
  const double k00 = frame->K(0, 0);
  const double focal = std::fabs(s0 * k00);
  const double pixels = focal / s0;
  for (FeaturePoint* feature : tirn::FeaturesWithPoints(*frame)) cost.AddObservation(feature);
  const int n = cost.ObservationCount();

  VecX x(7);
  x << s0, tirn::EulerZYXFromRotation(GetPoseRotation(pose)), pose(0, 3), pose(1, 3), pose(2, 3);
  // The argument is evaluated before SetFocalPrior runs, so the weight comes from the cost as it
  // stood without this prior.
  cost.SetFocalPrior(f0, tirn::StartingPriorWeight(cost.Value(x), b, s0 - f0));
  PrintFocalPriorStart(*frame, focal, f0, s0, std::sqrt(cost.Value(x) / n) * pixels,
                       cost.ComputeRMSE(x) * pixels, n);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  const double error = std::sqrt(cost.Value(x) / n) * pixels;
  std::printf("aft: error: %.7lf, RMSE: %f ", error, cost.ComputeRMSE(x) * pixels);

  pose = model->SetFramePoseAndScaleFromVector(frame->frame_number,
                                               {x[0], x[1], x[2], x[3], x[4], x[5], x[6]});
  frame->focal_scale = x[0];
  std::printf("focal length:%f\n", std::fabs(x[0] * k00));
  frame->UpdateNormalizedCoordinates();
  if (mark_outliers) {
    // The limit is in pixels and grows with the fit's own error, prior included: factor 3 and
    // error 0.8 give 2.4. Marking follows the update of scale and coordinates, so it works on the
    // fitted frame.
    MarkOutlierTracksInFrame(frame, 1, 2, outlier_factor * error);
    std::printf("\n");
  }
  return error;
}
