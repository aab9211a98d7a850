// Pose fit of one frame relative to a reference camera, with a prior on the camera centre.
#include "pose/pose_relative_fit.h"

#include <cmath>
#include <cstdio>

#include "base/numeric_helpers.h"
#include "estimation/camera_matrix.h"
#include "estimation/optimizer_lm.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

using tirn::MatX;
using tirn::VecX;

// Fits a frame's pose as a motion away from a reference camera, so that zero motion means
// coinciding with it and a prior can draw the frame there. Points enter the cost in the reference
// camera's coordinates, and the cost adds weighted squared distances from the prior to the
// reprojection sum. SetPrior also supplies the projection scale, so it belongs before the first
// evaluation. After the optimisation the relative motion is joined to the reference pose and
// stored in the frame.
void ZRTVar_3DKnown_SmoothExpress::SetPrior(double ax0, double ay0, double az0, double tx0,
                                            double ty0, double tz0, double projection_scale,
                                            double weight_rotation, double weight_translation) {
  prior_ << ax0, ay0, az0, tx0, ty0, tz0;
  projection_scale_ = projection_scale;
  weight_rotation_ = weight_rotation;
  weight_translation_ = weight_translation;
}

// x holds only three angles and three shifts; the scale comes from SetPrior and does not change
// during the fit.
void ZRTVar_3DKnown_SmoothExpress::GatherVariables(const VecX& x) {
  projection_.Set(projection_scale_, x[0], x[1], x[2], tirn::Vec3(x[3], x[4], x[5]));
}

// The unknowns are the focal-and-pose ones without the focal scale, which is fixed here.
double ZRTVar_3DKnown_SmoothExpress::SumObservations(VecX* gradient, MatX* hessian) const {
  // The six selected unknowns come out in the order of x, angles before shifts, which the head<3>
  // and tail<3> prior terms in Gradient and Hessian rely on.
  return tirn::SumProjectionObservations(
      projection_, observations_,
      [](const ProjectionCorrespondence& o) -> const ProjectionCorrespondence& { return o; },
      tirn::kFocalPoseParameters + 1, 6, gradient, hessian);
}

double ZRTVar_3DKnown_SmoothExpress::Value(const VecX& x) {
  GatherVariables(x);
  const Vec6 d = PriorDifference(x);
  const double angles = IntegerPower(d[0], 2) + IntegerPower(d[1], 2) + IntegerPower(d[2], 2);
  const double shift = IntegerPower(d[3], 2) + IntegerPower(d[4], 2) + IntegerPower(d[5], 2);
  // With a translation weight of 0.5 and a shift (0, 3, 4) away from the prior, the prior adds 0.5
  // * 25 = 12.5.
  return SumObservations(nullptr, nullptr) + weight_rotation_ * angles +
         weight_translation_ * shift;
}

void ZRTVar_3DKnown_SmoothExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  VecX gradient;
  SumObservations(&gradient, nullptr);
  const Vec6 d = PriorDifference(x);
  // The derivative of w * d^2 is 2 * w * d, so these lines must change together with the prior in
  // Value. For the shift (0, 3, 4) and weight 0.5 they add (0, 3, 4).
  gradient.head<3>() += 2.0 * weight_rotation_ * d.head<3>();
  gradient.tail<3>() += 2.0 * weight_translation_ * d.tail<3>();
  tirn::WriteCostGradient(gradient, out);
}

void ZRTVar_3DKnown_SmoothExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  MatX hessian;
  SumObservations(nullptr, &hessian);
  // The second derivative of w * d^2 is the constant 2 * w, and the prior has no mixed terms, so
  // only the diagonal changes.
  hessian.diagonal().head<3>().array() += 2.0 * weight_rotation_;
  hessian.diagonal().tail<3>().array() += 2.0 * weight_translation_;
  tirn::WriteCostHessian(hessian, out);
}

// Leaves the prior out, so printing it beside the full error shows how much of that error comes
// from the observations.
double ZRTVar_3DKnown_SmoothExpress::ComputeRMSE(const VecX& x) {
  GatherVariables(x);
  return std::sqrt(SumObservations(nullptr, nullptr) / ObservationCount());
}

double OptimizeFramePoseRelative(StructureMotion* model, int32_t frame_index,
                                 const tirn::Mat4& reference_pose, double position_strength,
                                 int iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  ZRTVar_3DKnown_SmoothExpress cost;
  const double pixels = std::fabs(frame->focal_scale * frame->K(0, 0)) / frame->focal_scale;

  const tirn::Mat3 reference_rotation = GetPoseRotation(reference_pose);
  const tirn::Vec3 reference_translation = GetPoseTranslation(reference_pose);
  // Starting from the frame's present pose, expressed relative to the reference, keeps what
  // earlier steps found.
  const tirn::RelativeMotion start = tirn::MotionRelativeTo(frame->pose, reference_pose);
  for (const FeaturePoint* feature : tirn::FeaturesWithPoints(*frame)) {
    cost.AddObservation(
        tirn::FocalPoseObservation(*feature, reference_rotation, reference_translation));
  }

  VecX x(6);
  x.head<3>() = tirn::EulerZYXFromRotation(start.rotation);
  x.tail<3>() = start.translation;

  const int n = cost.ObservationCount();
  // At the start the prior equals the data sum of n observations that are c pixels off.
  const double weight = tirn::StartingPriorWeight(n / IntegerPower(pixels, 2), position_strength,
                                                  start.translation.norm());
  // The zero target with rotation weight 0 leaves the camera free to turn and draws only its
  // centre. The length of the relative shift t is the distance between the two centres: the
  // frame's centre in reference coordinates is -M^T t, and a rotation M keeps lengths. The prior
  // must be set before the cost is first evaluated below.
  cost.SetPrior(0, 0, 0, 0, 0, 0, 1.0, 0, weight);

  std::printf("no:%d bef: error: %.7lf, RMSE: %f ", frame->frame_number,
              std::sqrt(cost.Value(x) / n) * pixels, cost.ComputeRMSE(x) * pixels);
  std::printf("bef x:%f,%f,%f,%f,%f,%f\n", x[0], x[1], x[2], x[3], x[4], x[5]);
  std::printf("count:%d ", n);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  // Value includes the prior, so the returned error can exceed the RMSE printed beside it.
  const double error = std::sqrt(cost.Value(x) / n) * pixels;
  std::printf("aft smooth: error: %.7lf, RMSE: %f ", error, cost.ComputeRMSE(x) * pixels);

  const tirn::Mat3 motion = tirn::RotationFromEulerZYX(x[0], x[1], x[2]);
  // A point goes through the reference pose first and then the motion: M (R P + t_ref) + t. That
  // is why M also turns the reference translation; with M the identity, t_ref = (0, 0, 5) and t =
  // (1, 0, 0) give (1, 0, 5).
  frame->SetPose(motion * reference_rotation,
                 motion * reference_translation + tirn::Vec3(x[3], x[4], x[5]));
  return error;
}
