// Self-calibration of a freely moving camera from the absolute dual quadric of a projective
// reconstruction, and the calibration score of a key-frame triple.
#include "selfcalib/self_calibration_free_move.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include "estimation/optimizer_lm.h"
#include "estimation/optimizer_terminator.h"
#include "model/camera_frame.h"
#include "model/structure_motion.h"
#include "selfcalib/residuals_quadric.h"
#include "solve/key_frame_triple.h"

using tirn::Mat4;
using tirn::VecX;

namespace {

using QuadricWeights = std::array<double, 5>;

// What differs between the routines that run the two-stage quadric fit.
struct QuadricFitPlan {
  QuadricWeights linear_weights{};
  // Ratio-cost weights of the camera of the frame at key-list position `position` (1, 2, ...).
  std::function<QuadricWeights(int position)> ratio_weights;
  // After the first linear solve camera i's weights become 1 / (divisor_k t), t being the
  // (2,2) entry of its image of the quadric, signed or as a magnitude.
  QuadricWeights reweight_divisors{};
  bool reweight_by_magnitude = false;
  const char* reweight_format = nullptr;       // printed with t per camera
  const char* linear_start_format = nullptr;   // printed with the linear cost at the start
  const char* ratio_before_format = nullptr;   // printed with the ratio cost before its solve
  const char* ratio_after_format = nullptr;    // ... and after it
  int ratio_iterations = 300;
};

struct QuadricFit {
  ZFreeKKT_Limit_LinearExpress linear;
  ZFreeKKT_Limit_NonLinearExpress ratio;
  VecX x = VecX::Zero(5);
  double final_cost = 0.0;  // as the ratio solve reported it
};

VecX QuadricStart() {
  VecX x = VecX::Zero(5);
  x[0] = 1.0;
  return x;
}

// The image of the quadric in a camera, P Q P^T over the whole 4x4 (its last row and column
// carry the camera's unused fourth row).
Mat4 QuadricImage(const Mat4& camera, const VecX& x) {
  return camera * tirn::AbsoluteQuadric(x) * camera.transpose();
}

void RunQuadricFit(const std::vector<Mat4>& cameras, const QuadricFitPlan& plan, QuadricFit* fit) {
  for (size_t i = 0; i < cameras.size(); ++i) {
    fit->linear.AddCamera(cameras[i], plan.linear_weights);
    fit->ratio.AddCamera(cameras[i], plan.ratio_weights(static_cast<int>(i) + 1));
  }
  fit->linear.SetSquaredAspect(1.0);
  fit->ratio.SetSquaredAspect(1.0);

  // Damping 0 and no iterations: only the final undamped Newton step runs, which lands on the
  // minimum of the quadratic linear cost.
  ZOptimizerGradTerminator stop_rule;
  stop_rule.threshold = 1e-15;
  ZOptimizerLM optimizer;
  optimizer.lambda = 0.0;
  optimizer.max_iterations = 0;
  optimizer.terminator = &stop_rule;

  VecX& x = fit->x;
  x = QuadricStart();
  if (plan.linear_start_format != nullptr) {
    std::printf(plan.linear_start_format, fit->linear.Value(x));
  }
  double cost = 0.0;
  optimizer.Optimize(&fit->linear, x, &cost);

  // Bring every camera's linear terms to the scale of the ratio terms.
  for (size_t i = 0; i < cameras.size(); ++i) {
    const double w22 = QuadricImage(fit->linear.cameras[i], x)(2, 2);
    const double t = plan.reweight_by_magnitude ? std::fabs(w22) : w22;
    for (size_t k = 0; k < 5; ++k) {
      fit->linear.weights[k][i] = 1.0 / (plan.reweight_divisors[k] * t);
    }
    if (plan.reweight_format != nullptr) std::printf(plan.reweight_format, t);
  }
  optimizer.Optimize(&fit->linear, x, &cost);

  if (plan.ratio_before_format != nullptr) {
    std::printf(plan.ratio_before_format, fit->ratio.Value(x));
  }
  optimizer.lambda = 0.001;
  optimizer.max_iterations = plan.ratio_iterations;
  optimizer.Optimize(&fit->ratio, x, &fit->final_cost);
  if (plan.ratio_after_format != nullptr) {
    std::printf(plan.ratio_after_format, fit->ratio.Value(x));
  }
}

// sqrt of the mean of the two diagonal ratios of a camera's image of the quadric: the focal
// scale that the quadric gives that camera.
double QuadricFocalEstimate(const Mat4& camera, const VecX& x) {
  const Mat4 W = QuadricImage(camera, x);
  return std::sqrt((W(1, 1) / W(2, 2) + W(0, 0) / W(2, 2)) * 0.5);
}

bool QuadricFitUsable(const VecX& x) { return x.allFinite() && !(x[0] < 0.0); }

}  // namespace

void SelfCalibration_FreeMove::CalibrateTriple(StructureMotion* model, KeyFrameTriple* triple) {
  const std::vector<Mat4> cameras = {triple->frame2->pose, triple->frame3->pose};
  QuadricFitPlan plan;
  plan.linear_weights = {1.0, 5.0, 10.0, 10.0, 10.0};
  plan.ratio_weights = [](int) { return QuadricWeights{0.01, 25.0, 100.0, 100.0, 100.0}; };
  plan.reweight_divisors = {1.0, 0.2, 0.1, 0.1, 0.1};
  plan.reweight_by_magnitude = true;
  plan.ratio_before_format = "calib:%f\n";
  plan.ratio_after_format = "calib:%f\n";
  plan.ratio_iterations = 100;
  QuadricFit fit;
  RunQuadricFit(cameras, plan, &fit);

  // A fit without a real focal length, or one that diverged, is scored at the start.
  if (!QuadricFitUsable(fit.x)) fit.x = QuadricStart();
  const double v = fit.ratio.Value(fit.x);
  std::printf("SelfCalib:%f\n", std::sqrt(v * 0.5));
  triple->calibration_confidence = tirn::TripleCalibrationConfidence(v);
  std::printf("SelfCalib_Exp:%f\n", triple->calibration_confidence);

  const double fx = model->fx;
  const double estimates[3] = {std::sqrt(fit.x[0]), QuadricFocalEstimate(cameras[0], fit.x),
                               QuadricFocalEstimate(cameras[1], fit.x)};
  std::printf("f=%f\t", estimates[0] * fx);
  for (int i = 1; i < 3; ++i) std::printf("f%d:%f\t", i, estimates[i] * fx);
  std::printf("\n");
  tirn::StoreTripleFocalEstimates(estimates, fx, triple);
}

namespace tirn {

double TripleCalibrationConfidence(double v) {
  if (!std::isfinite(v)) return 0.0;
  // The divisor is the rounded product -(0.4 * 0.4), one unit in the last place beyond -0.16;
  // the scores of earlier solves were computed with it.
  const double divisor = -(0.4 * 0.4);
  return 0.1 * std::exp(v / divisor) / (std::sqrt(v * 0.5) + 0.1);
}

double FocalDisagreement(double a, double b) { return std::fabs(a * a - b * b) * 0.5 / (b * a); }

void StoreTripleFocalEstimates(const double estimates[3], double fx, KeyFrameTriple* triple) {
  for (int i = 0; i < 3; ++i) triple->focal_lengths[i] = estimates[i] * fx;
  const double f0 = estimates[0], f1 = estimates[1], f2 = estimates[2];
  if (f0 > 0.0 && f1 > 0.0 && f2 > 0.0) {
    triple->focal_disagreements[KeyFrameTriple::kPair12] = FocalDisagreement(f0, f1);
    triple->focal_disagreements[KeyFrameTriple::kPair23] = FocalDisagreement(f1, f2);
    triple->focal_disagreements[KeyFrameTriple::kPair13] = FocalDisagreement(f0, f2);
  } else {
    for (double& d : triple->focal_disagreements) d = 10.0;
  }
}

}  // namespace tirn
