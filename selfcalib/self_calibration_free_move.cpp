// Self-calibration of a freely moving camera from the absolute dual quadric of a projective
// reconstruction, and the calibration score of a key-frame triple.
#include "selfcalib/self_calibration_free_move.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

#include "base/printed_text.h"
#include "estimation/camera_matrix.h"
#include "estimation/nearest_rotation.h"
#include "estimation/optimizer_lm.h"
#include "estimation/optimizer_terminator.h"
#include "model/camera_frame.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "pose/pose_focal_fit.h"
#include "selfcalib/key_frame_triple.h"
#include "selfcalib/residuals_quadric.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
using tirn::Vec4;
using tirn::VecX;

namespace {

using QuadricWeights = std::array<double, 5>;

// What differs between the routines that run the two-stage quadric fit.
struct QuadricFitPlan {
  // False: the linear stage uses the cost without the focal terms, with the first four weights
  // and divisors.
  bool limit_linear = true;
  QuadricWeights linear_weights{};
  // Ratio-cost weights of the camera of the frame at key-list position `position` (1, 2, ...);
  // empty: the fit ends after the linear stage.
  std::function<QuadricWeights(int position)> ratio_weights;
  // After the first linear solve camera i's weights become 1 / (divisor_k t), t being the
  // (2,2) entry of its image of the quadric, signed or as a magnitude.
  QuadricWeights reweight_divisors{};
  bool reweight_by_magnitude = false;
  const char* reweight_format = nullptr;       // printed with t per camera
  const char* linear_start_format = nullptr;   // printed with the linear cost at the start
  const char* linear_end_format = nullptr;     // ... and after the second solve
  const char* ratio_before_format = nullptr;   // printed with the ratio cost before its solve
  const char* ratio_after_format = nullptr;    // ... and after it
  int ratio_iterations = 300;
};

struct QuadricFit {
  ZFreeKKT_Limit_LinearExpress linear;
  ZFreeKKT_LinearExpress plain_linear;
  ZFreeKKT_Limit_NonLinearExpress ratio;
  VecX linear_x = VecX::Zero(5);
  VecX x = VecX::Zero(5);
  double final_cost = 0.0;  // as the last solve reported it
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

// Both solves of the linear stage on one linear cost: from the start, then again after every
// camera's weights have been brought to the scale of its image of the quadric.
template <typename LinearCost>
void SolveLinearStage(LinearCost& cost, const QuadricFitPlan& plan, ZOptimizerLM& optimizer,
                      VecX& x, double* last_cost) {
  constexpr size_t kWeights = std::tuple_size_v<decltype(cost.weights)>;
  cost.SetSquaredAspect(1.0);
  x = QuadricStart();
  if (plan.linear_start_format != nullptr) tirn::PrintText(plan.linear_start_format, cost.Value(x));
  optimizer.Optimize(&cost, x, last_cost);
  for (size_t i = 0; i < cost.cameras.size(); ++i) {
    const double w22 = QuadricImage(cost.cameras[i], x)(2, 2);
    const double t = plan.reweight_by_magnitude ? std::fabs(w22) : w22;
    for (size_t k = 0; k < kWeights; ++k) {
      cost.weights[k][i] = 1.0 / (plan.reweight_divisors[k] * t);
    }
    if (plan.reweight_format != nullptr) tirn::PrintText(plan.reweight_format, t);
  }
  optimizer.Optimize(&cost, x, last_cost);
  if (plan.linear_end_format != nullptr) tirn::PrintText(plan.linear_end_format, cost.Value(x));
}

void RunQuadricFit(const std::vector<Mat4>& cameras, const QuadricFitPlan& plan, QuadricFit* fit) {
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (plan.limit_linear) {
      fit->linear.AddCamera(cameras[i], plan.linear_weights);
    } else {
      const QuadricWeights& w = plan.linear_weights;
      fit->plain_linear.AddCamera(cameras[i], {w[0], w[1], w[2], w[3]});
    }
    if (plan.ratio_weights) {
      fit->ratio.AddCamera(cameras[i], plan.ratio_weights(static_cast<int>(i) + 1));
    }
  }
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
  if (plan.limit_linear) {
    SolveLinearStage(fit->linear, plan, optimizer, x, &fit->final_cost);
  } else {
    SolveLinearStage(fit->plain_linear, plan, optimizer, x, &fit->final_cost);
  }
  fit->linear_x = x;
  if (!plan.ratio_weights) return;

  if (plan.ratio_before_format != nullptr) {
    tirn::PrintText(plan.ratio_before_format, fit->ratio.Value(x));
  }
  optimizer.lambda = 0.001;
  optimizer.max_iterations = plan.ratio_iterations;
  optimizer.Optimize(&fit->ratio, x, &fit->final_cost);
  if (plan.ratio_after_format != nullptr) {
    tirn::PrintText(plan.ratio_after_format, fit->ratio.Value(x));
  }
}

bool QuadricFitUsable(const VecX& x) { return x.allFinite() && !(x[0] < 0.0); }

// The fit of the metric calibration: limit-linear weights 1, 5, 10, 10, 10, signed reweighting
// by 1 / (4t), 1 / (0.2t), 1 / (0.1t) three times, ratio weights the squares of 0.25, 5, 10, 10,
// 10 and 300 iterations.
QuadricFitPlan MetricCalibrationPlan() {
  QuadricFitPlan plan;
  plan.linear_weights = {1.0, 5.0, 10.0, 10.0, 10.0};
  plan.ratio_weights = [](int) { return QuadricWeights{0.0625, 25.0, 100.0, 100.0, 100.0}; };
  plan.reweight_divisors = {4.0, 0.2, 0.1, 0.1, 0.1};
  plan.reweight_format = "TestQ(2,2):%f\n";
  plan.linear_start_format = "%f\n";
  plan.ratio_before_format = "%f\n";
  plan.ratio_after_format = "%f\n";
  plan.ratio_iterations = 300;
  return plan;
}

// The fit that scores a key-frame triple: ratio weights the squares of 0.1, 5, 10, 10, 10,
// reweighting by magnitude and 100 iterations.
QuadricFitPlan TripleScorePlan() {
  QuadricFitPlan plan;
  plan.linear_weights = {1.0, 5.0, 10.0, 10.0, 10.0};
  plan.ratio_weights = [](int) { return QuadricWeights{0.01, 25.0, 100.0, 100.0, 100.0}; };
  plan.reweight_divisors = {1.0, 0.2, 0.1, 0.1, 0.1};
  plan.reweight_by_magnitude = true;
  plan.ratio_before_format = "calib:%f\n";
  plan.ratio_after_format = "calib:%f\n";
  plan.ratio_iterations = 100;
  return plan;
}

// How the metric upgrade reports each camera.
enum class UpgradeReport { kMetric, kLinear, kNormalized };

struct UpgradedKey {
  VideoFrame* frame = nullptr;
  Mat3 rotation = Mat3::Identity();
  Vec3 translation = Vec3::Zero();
  double focal_scale = 1.0;
};

bool FiniteNonZero(double v) { return std::isfinite(v) && v != 0.0; }

// Splits camera P A^-1 into a focal scale and a rigid pose, with the upgrade's prints. False
// when a divisor of the split is zero or not finite, or the result is not finite.
bool SplitUpgradedCamera(const Mat4& camera, const VecX& x, const Mat4& inverse_a,
                         UpgradeReport report, UpgradedKey* key) {
  PrintMatrix4(QuadricImage(camera, x));
  Mat4 P = camera * inverse_a;
  P.row(3) << 0.0, 0.0, 0.0, 1.0;
  const Mat3 M = P.block<3, 3>(0, 0);
  Mat3 K, unused_rotation;
  DecomposeRQ(M, K, unused_rotation);
  if (!FiniteNonZero(K(2, 2))) return false;
  K /= K(2, 2);
  if (report == UpgradeReport::kMetric) {
    std::printf("K:\n");
    PrintMatrix3(K);
  }
  const double f = (K(0, 0) + K(1, 1)) * 0.5;
  if (!FiniteNonZero(f)) return false;
  const Mat3 Kf = Vec3(f, f, 1.0).asDiagonal();
  if (report == UpgradeReport::kLinear) PrintMatrix3(Kf);
  const Mat3 Kf_inverse = Vec3(1.0 / f, 1.0 / f, 1.0).asDiagonal();
  Mat3 R = Kf_inverse * M;
  const double det = R.determinant();
  double s = std::cbrt(std::fabs(det));
  if (det <= 0.0) s = -s;
  if (!FiniteNonZero(s)) return false;
  R /= s;
  s *= NearestRotation(R, 0.1);
  if (!FiniteNonZero(s)) return false;
  const Vec3 t = (Kf_inverse / s) * P.block<3, 1>(0, 3);
  if (!R.allFinite() || !t.allFinite()) return false;
  if (report == UpgradeReport::kLinear) {
    const Vec3 angles = tirn::EulerZYXFromRotation(R.transpose()) * (180.0 / 3.1415926);
    std::printf("%d:\tanglex:%f\t angley:%f\t anglez:%f\n", key->frame->frame_number, angles[0],
                angles[1], angles[2]);
    PrintVector3(-R.transpose() * t);
  }
  key->rotation = R;
  key->translation = t;
  key->focal_scale = f;
  return true;
}

const char* UpgradeErrorFormat(UpgradeReport report) {
  return report == UpgradeReport::kLinear ? "no:%d\terror:%f\n" : "no:%d,\t%f\n";
}

// The fit's parameters as Calibrate prints them.
void PrintQuadricFit(const QuadricFit& fit, double fx) {
  std::printf("f=%f\n", std::sqrt(fit.x[0]) * fx);
  for (int k = 0; k < 5; ++k) std::printf("%f\t", fit.x[k]);
  std::printf("%f\n", fit.final_cost);
}

// The key frames of the list, or an empty list (with a printed line) when it cannot be
// calibrated: fewer than two keys, or a key that is not a frame of the model.
std::vector<VideoFrame*> CalibrationKeyFrames(StructureMotion* model,
                                              const std::vector<int32_t>& keys) {
  std::vector<VideoFrame*> frames;
  if (keys.size() < 2) {
    std::printf("Self-calibration needs two key frames or more, got %d\n",
                static_cast<int>(keys.size()));
    return frames;
  }
  for (int32_t key : keys) {
    VideoFrame* frame = model->GetFrame(key);
    if (frame == nullptr) {
      std::printf("Self-calibration: key frame %d is not a frame of the sequence\n", key);
      return {};
    }
    frames.push_back(frame);
  }
  return frames;
}

// The shared body of the calibrations that change the model: the fit, the metric upgrade of
// every key (computed in full before anything is written), the points, and the per-frame
// refinement.
bool CalibrateFreeMove(StructureMotion* model, const std::vector<int32_t>& keys,
                       const QuadricFitPlan& plan, UpgradeReport report) {
  const std::vector<VideoFrame*> frames = CalibrationKeyFrames(model, keys);
  if (frames.empty()) return false;
  std::vector<Mat4> cameras;
  for (size_t i = 1; i < frames.size(); ++i) cameras.push_back(frames[i]->pose);

  QuadricFit fit;
  RunQuadricFit(cameras, plan, &fit);
  const VecX& x = fit.x;
  PrintQuadricFit(fit, model->fx);

  if (!x.allFinite() || !(x[0] > 0.0)) {
    std::printf("Self-calibration failed: the quadric gives no real focal length (x0=%f)\n", x[0]);
    return false;
  }
  const Mat4 A = tirn::RectifyingTransform(x);
  const Mat4 inverse_a = tirn::InverseRectifyingTransform(x);
  const double f = std::sqrt(x[0]);

  std::vector<UpgradedKey> upgraded(cameras.size());
  for (size_t i = 0; i < cameras.size(); ++i) {
    upgraded[i].frame = frames[i + 1];
    if (!SplitUpgradedCamera(cameras[i], x, inverse_a, report, &upgraded[i])) {
      std::printf("Self-calibration failed: the camera of frame %d has no metric form\n",
                  frames[i + 1]->frame_number);
      return false;
    }
    std::printf(UpgradeErrorFormat(report), frames[i + 1]->frame_number,
                frames[i + 1]->ComputeReprojectionRMSE());
  }

  // Everything is finite: write the upgrade.
  frames[0]->focal_scale = f;
  frames[0]->UpdateNormalizedCoordinates();
  for (const UpgradedKey& key : upgraded) {
    key.frame->pose = MakePoseFromRT(key.rotation, key.translation);
    InvertRigidPose(key.frame->pose, key.frame->inverse_pose);
    key.frame->focal_scale = key.focal_scale;
    key.frame->UpdateNormalizedCoordinates();
  }
  model->TransformTrackPoints(A);

  for (size_t i = 1; i < frames.size(); ++i) {
    VideoFrame* frame = frames[i];
    const int32_t m = frame->frame_number;
    std::printf(UpgradeErrorFormat(report), m, frame->ComputeReprojectionRMSE());
    Mat4 pose = frame->pose;
    OptimizeFramePose(model, m, pose, false, 4.5, 30);
    std::printf("focal length:%f\n", std::fabs(frame->focal_scale * frame->K(0, 0)));
    OptimizeFramePoseFocal(model, m, pose, true, true, 4, 30);
    if (report != UpgradeReport::kLinear) {
      std::printf("no:%d,\t%f\n", m, frame->ComputeReprojectionRMSE());
    }
  }
  if (report == UpgradeReport::kLinear) return true;
  for (size_t i = 0; i < std::min<size_t>(3, frames.size()); ++i) {
    std::printf("frameno:%d\n", frames[i]->frame_number);
    frames[i]->DumpTransforms(stdout);
  }
  return true;
}

}  // namespace

bool SelfCalibration_FreeMove::Calibrate(StructureMotion* model, std::vector<int32_t> keys) {
  return CalibrateFreeMove(model, keys, MetricCalibrationPlan(), UpgradeReport::kMetric);
}

bool SelfCalibration_FreeMove::CalibrateLinear(StructureMotion* model, std::vector<int32_t> keys) {
  QuadricFitPlan plan;
  plan.limit_linear = false;
  plan.linear_weights = {1.0, 1.0, 1.0, 1.0, 0.0};
  plan.reweight_divisors = {1.0, 1.0, 1.0, 1.0, 1.0};
  plan.reweight_format = "TestQ(2,2):%f\n";
  plan.linear_start_format = "%f\n";
  plan.linear_end_format = "%f\n";
  return CalibrateFreeMove(model, keys, plan, UpgradeReport::kLinear);
}

bool SelfCalibration_FreeMove::CalibrateNormalized(StructureMotion* model,
                                                   std::vector<int32_t> keys) {
  QuadricFitPlan plan = MetricCalibrationPlan();
  plan.linear_weights = {0.1, 5.0, 10.0, 10.0, 10.0};
  plan.ratio_weights = [](int j) {
    const auto sq = [](double v) { return v * v; };
    return QuadricWeights{sq(j / 10.0), sq(j / 0.2), sq(j / 0.1), sq(j / 0.1), sq(j / 0.1)};
  };
  plan.reweight_divisors = {10.0, 0.2, 0.1, 0.1, 0.1};
  plan.ratio_iterations = 100;
  return CalibrateFreeMove(model, keys, plan, UpgradeReport::kNormalized);
}

double SelfCalibration_FreeMove::CalibrateNonLinear(StructureMotion* model,
                                                    std::vector<int32_t> keys, double bias) {
  const std::vector<VideoFrame*> frames = CalibrationKeyFrames(model, keys);
  if (frames.empty()) return 1.0 / 10.0;
  std::vector<Mat4> cameras;
  for (size_t i = 1; i < frames.size(); ++i) cameras.push_back(frames[i]->pose);

  QuadricFitPlan plan;
  plan.linear_weights = {1.0, 5.0, 10.0, 10.0, 10.0};
  plan.ratio_weights = [](int) { return QuadricWeights{0.01, 25.0, 100.0, 100.0, 100.0}; };
  plan.reweight_divisors = {1.0, 0.2, 0.1, 0.1, 0.1};
  plan.reweight_by_magnitude = true;
  plan.ratio_before_format = "%f\n";
  plan.ratio_iterations = 100;
  QuadricFit fit;
  RunQuadricFit(cameras, plan, &fit);

  const double v = fit.ratio.Value(fit.x);
  std::printf("SelfCalib:%f\n", std::sqrt(v));
  std::printf("SelfCalib_Exp:%f\n", 0.2 * std::exp(v / -0.09) / (std::sqrt(v) + 0.2));
  std::vector<double> f = {std::sqrt(fit.x[0])};
  for (const Mat4& camera : cameras) f.push_back(tirn::QuadricFocalEstimate(camera, fit.x));
  for (size_t i = 0; i < f.size(); ++i) {
    std::printf("f%d:%f\n", static_cast<int>(i), f[i] * model->fx);
  }
  // Two keys give no third estimate: such a list rates as a failed fit.
  double e = 10.0;
  if (f.size() >= 3 && f[0] > 0.0 && f[1] > 0.0 && f[2] > 0.0) {
    const auto dev = [](double a, double b) { return (a / b - 1.0) * (a / b - 1.0); };
    e = std::sqrt((dev(f[0], f[1]) + dev(f[1], f[0]) + dev(f[1], f[2]) + dev(f[2], f[1]) +
                   dev(f[0], f[2]) + dev(f[2], f[0])) /
                  6.0) +
        bias;
  }
  return 1.0 / e;
}

void SelfCalibration_FreeMove::CalibrateTriple(StructureMotion* model, KeyFrameTriple* triple) {
  const std::vector<Mat4> cameras = {triple->frame2->pose, triple->frame3->pose};
  QuadricFit fit;
  RunQuadricFit(cameras, TripleScorePlan(), &fit);

  // A fit without a real focal length, or one that diverged, is scored at the start.
  if (!QuadricFitUsable(fit.x)) fit.x = QuadricStart();
  const double v = fit.ratio.Value(fit.x);
  tirn::PrintText("SelfCalib:%f\n", std::sqrt(v * 0.5));
  triple->calibration_confidence = tirn::TripleCalibrationConfidence(v);
  tirn::PrintText("SelfCalib_Exp:%f\n", triple->calibration_confidence);

  const double fx = model->fx;
  const double estimates[3] = {std::sqrt(fit.x[0]), tirn::QuadricFocalEstimate(cameras[0], fit.x),
                               tirn::QuadricFocalEstimate(cameras[1], fit.x)};
  tirn::PrintText("f=%f\t", estimates[0] * fx);
  for (int i = 1; i < 3; ++i) tirn::PrintText("f%d:%f\t", i, estimates[i] * fx);
  tirn::PrintText("\n");
  tirn::StoreTripleFocalEstimates(estimates, fx, triple);
}

namespace tirn {

Mat4 RectifyingTransform(const VecX& x) {
  const double f = std::sqrt(x[0]);
  Mat4 lower = Mat4::Identity();
  lower.row(3) << -x[1] / x[0], -x[2] / x[0], -x[3], 1.0;
  return Vec4(1.0 / f, 1.0 / f, 1.0, 1.0).asDiagonal() * lower;
}

Mat4 InverseRectifyingTransform(const VecX& x) {
  const double f = std::sqrt(x[0]);
  Mat4 lower = Mat4::Identity();
  lower.row(3) << x[1] / x[0], x[2] / x[0], x[3], 1.0;
  return lower * Vec4(f, f, 1.0, 1.0).asDiagonal();
}

VecX FitFreeMoveQuadric(const std::vector<Mat4>& cameras, VecX* linear_x) {
  QuadricFit fit;
  RunQuadricFit(cameras, MetricCalibrationPlan(), &fit);
  if (linear_x != nullptr) *linear_x = fit.linear_x;
  return fit.x;
}

VecX FitTripleQuadric(const std::vector<Mat4>& cameras) {
  QuadricFit fit;
  RunQuadricFit(cameras, TripleScorePlan(), &fit);
  return fit.x;
}

double TripleCalibrationConfidence(double v) {
  if (!std::isfinite(v)) return 0.0;
  // The divisor is the rounded product -(0.4 * 0.4), one unit in the last place beyond -0.16;
  // the scores of earlier solves were computed with it.
  const double divisor = -(0.4 * 0.4);
  return 0.1 * std::exp(v / divisor) / (std::sqrt(v * 0.5) + 0.1);
}

double QuadricFocalEstimate(const Mat4& camera, const VecX& x) {
  const Mat4 W = QuadricImage(camera, x);
  const double squared = (W(1, 1) / W(2, 2) + W(0, 0) / W(2, 2)) * 0.5;
  return std::isfinite(squared) && squared > 0.0 ? std::sqrt(squared) : 0.0;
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
