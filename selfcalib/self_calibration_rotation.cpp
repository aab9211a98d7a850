// Intrinsics and rotations of a camera that turns about a fixed centre, from the homographies of
// its first key frames.
#include "selfcalib/self_calibration_rotation.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "estimation/camera_matrix.h"
#include "estimation/optimizer_lm.h"
#include "estimation/sparse_lm.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/rotation_fit.h"
#include "selfcalib/residuals_rotation_constant.h"
#include "selfcalib/residuals_rotation_variable.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::MatX;
using tirn::VecX;

namespace {

bool IsPositiveFinite(double value) { return value > 0.0 && std::isfinite(value); }

// The linear fit of the common squared focal factor from 1, one undamped Newton step (its cost is
// quadratic). The square is usable only when it and the fit's cost are finite and the square is
// positive: a homography holding a NaN leaves the start in place with a cost that is not a
// number, and zero or less has no focal length in it (zero would also make K singular).
bool FitCommonFocalSquare(ZAnyScaleFunction& cost, double* square, double* final_cost) {
  ZOptimizerLM optimizer;
  optimizer.lambda = 0.0;
  optimizer.max_iterations = 0;
  VecX x = VecX::Ones(1);
  optimizer.Optimize(&cost, x, final_cost);
  *square = x[0];
  return IsPositiveFinite(x[0]) && std::isfinite(*final_cost);
}

Mat3 NormalizedHomography(const VideoFrame& frame, const Mat3& K) {
  return tirn::Inverse3(K) * frame.accumulated_transform * K;
}

// Every track point with a point (status 1 or 2) becomes the direction K^-1 (X, Y, Z).
void NormalizeTrackPointsForIntrinsics(StructureMotion* model, const Mat3& K) {
  Mat4 T = Mat4::Identity();
  T.topLeftCorner<3, 3>() = tirn::Inverse3(K);
  model->TransformTrackPoints(T);
}

// K^-1 H K at unit determinant; the frame's current rotation when the homography is singular.
Mat3 RotationFromHomography(const VideoFrame& frame, const Mat3& K) {
  Mat3 R = NormalizedHomography(frame, K);
  if (ScaleToUnitDeterminant(R)) return R;
  std::printf("no:%d singular homography, rotation kept\n", frame.frame_number);
  return frame.GetRotation();
}

// The refinement every calibration ends with, frame by frame, with its figures.
void RefineCalibratedRotation(StructureMotion* model, VideoFrame& frame, bool with_focal) {
  std::printf("no:%d,\t%f\n", frame.frame_number, frame.ComputeReprojectionRMSE());
  if (with_focal) {
    OptimizeFrameRotationFocal(model, frame.frame_number, 20, false);
  } else {
    OptimizeFrameRotation(model, frame.frame_number, 20, false);
  }
  std::printf("no:%d,\t%f\n", frame.frame_number, frame.ComputeReprojectionRMSE());
  PrintMatrix4(frame.pose);
}

// Every listed frame gets pose [R | 0] with R from its homography for K, stored K, focal scale 1
// and its refined rotation.
void PlaceCalibratedKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys,
                              const Mat3& K, bool with_focal) {
  for (int32_t key : keys) {
    VideoFrame& frame = *model->GetFrame(key);
    SetPoseFromRT(frame.pose, RotationFromHomography(frame, K), tirn::Vec3::Zero());
    frame.SetIntrinsicMatrix(K);
    frame.UpdateNormalizedCoordinates();
    RefineCalibratedRotation(model, frame, with_focal);
  }
}

// The homographies of frames 1 .. count - 1 as stored: the fits of the uncalled routines.
std::vector<Mat3> StoredHomographiesAfterFirstFrame(const StructureMotion& model) {
  std::vector<Mat3> list;
  for (int32_t i = 1; i < model.GetFrameCount(); ++i)
    list.push_back(model.GetFrame(i)->accumulated_transform);
  return list;
}

// The damped fit of the uncalled routines, with the gradient stop at 1e-15.
double MinimizeConstantIntrinsicsCost(ZAnyScaleFunction& cost, VecX& x, int iterations) {
  ZOptimizerLM optimizer;
  ZOptimizerGradTerminator stop_rule;
  stop_rule.threshold = 1e-15;
  optimizer.terminator = &stop_rule;
  optimizer.max_iterations = iterations;
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  return final_cost;
}

// Every parameter with "%f\t", then the cost with "%f\n".
void PrintParametersAndCost(const VecX& x, double cost) {
  for (Eigen::Index i = 0; i < x.size(); ++i) std::printf("%f\t", x[i]);
  std::printf("%f\n", cost);
}

// Prints the parameters and the cost, fits, and prints them again; returns the final cost.
double FitAndPrintConstantIntrinsics(ZAnyScaleFunction& cost, VecX& x, int iterations) {
  PrintParametersAndCost(x, cost.Value(x));
  const double final_cost = MinimizeConstantIntrinsicsCost(cost, x, iterations);
  PrintParametersAndCost(x, final_cost);
  return final_cost;
}

Mat3 UpperTriangularIntrinsics(double fx, double skew, double cx, double fy, double cy) {
  Mat3 K;
  K << fx, skew, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
  return K;
}

}  // namespace

namespace tirn {

VecX FitFrameFocalSquares(const std::vector<Mat3>& normalized, double common_square,
                          double aspect) {
  const Mat3 omega = Eigen::Vector3d(common_square, common_square, 1.0).asDiagonal();
  const int count = static_cast<int>(normalized.size());
  VecX F(count);
  for (int i = 0; i < count; ++i) {
    Mat3 W = normalized[i] * omega * normalized[i].transpose();
    W /= W(2, 2);
    F[i] = 0.5 * (W(0, 0) + W(1, 1));
  }
  std::vector<std::unique_ptr<CSparseFunction>> owned;
  std::vector<CSparseFunction*> terms;
  auto add = [&]<class Term>(std::unique_ptr<Term> term, int i) {
    term->SetObservation(aspect, aspect, normalized[i]);
    term->SetIndices(0, i);
    terms.push_back(term.get());
    owned.push_back(std::move(term));
  };
  for (int i = 0; i < count; ++i) {
    add(std::make_unique<ZRotKKT_Var_StandardSimple_SparseExpressK11>(), i);
    add(std::make_unique<ZRotKKT_Var_StandardSimple_SparseExpressK12>(), i);
    add(std::make_unique<ZRotKKT_Var_StandardSimple_SparseExpressK13>(), i);
    add(std::make_unique<ZRotKKT_Var_StandardSimple_SparseExpressK22>(), i);
    add(std::make_unique<ZRotKKT_Var_StandardSimple_SparseExpressK23>(), i);
  }
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = 30;
  std::printf("before:%f\n", EquationOptimizer_LMSparse::ComputeCost(terms, F));
  double final_cost = 0.0;
  optimizer.Solve(terms, F, &final_cost);
  std::printf("after:%f\n", final_cost);
  return F;
}

}  // namespace tirn

void SelfCalibration_Rotation::InitRotationsFocalKnown(StructureMotion* model,
                                                       const std::vector<int32_t>& keys) {
  const Mat3 K = model->GetIntrinsicMatrix();
  NormalizeTrackPointsForIntrinsics(model, K);
  for (int32_t key : keys) {
    VideoFrame& frame = *model->GetFrame(key);
    frame.SetRotation(RotationFromHomography(frame, K));
    RefineCalibratedRotation(model, frame, false);
  }
}

bool SelfCalibration_Rotation::CalibrateFocalConstant(StructureMotion* model,
                                                      const std::vector<int32_t>& keys) {
  const Mat3 K0 = UpperTriangularIntrinsics(model->fx, 0.0, model->cx, model->fy, model->cy);
  ZRotKKTConstant_AspectKnown_LinearExpress cost;
  for (int32_t key : keys)
    cost.homographies.push_back(NormalizedHomography(*model->GetFrame(key), K0));
  double square = 0.0, final_cost = 0.0;
  if (!FitCommonFocalSquare(cost, &square, &final_cost)) return false;

  const double s = std::sqrt(square);
  const Mat3 K = UpperTriangularIntrinsics(s * model->fx, 0.0, model->cx, s * model->fy, model->cy);
  model->SetIntrinsicMatrix(K);
  PrintMatrix3(K);
  NormalizeTrackPointsForIntrinsics(model, K);
  PlaceCalibratedKeyFrames(model, keys, K, false);
  return true;
}

bool SelfCalibration_Rotation::CalibrateFocalVariable(StructureMotion* model,
                                                      const std::vector<int32_t>& keys) {
  const Mat3 K0 = model->GetIntrinsicMatrix();
  std::vector<Mat3> normalized;
  for (int32_t key : keys) normalized.push_back(NormalizedHomography(*model->GetFrame(key), K0));
  ZRotKKT_LinearExpress common;
  common.matrices = normalized;
  const double aspect = model->fy / model->fx;
  double square = 0.0, common_cost = 0.0;
  const bool usable = FitCommonFocalSquare(common, &square, &common_cost);
  std::printf("minValue%f\n", common_cost);
  if (!usable) return false;

  const double s = std::sqrt(square);
  const Mat3 K1 = K0 * Mat3(Eigen::Vector3d(s, s, 1.0).asDiagonal());
  PrintMatrix3(K1);
  const VecX F = tirn::FitFrameFocalSquares(normalized, square, aspect);
  const int count = static_cast<int>(keys.size());
  for (int i = 0; i < count; ++i) {
    VideoFrame& frame = *model->GetFrame(keys[i]);
    frame.SetIntrinsicMatrix(model->GetIntrinsicMatrix());
    // A square that is not positive has no focal scale in it; the frame keeps scale 1 until the
    // placement below sets it anyway.
    if (IsPositiveFinite(F[i])) frame.focal_scale = std::sqrt(F[i]);
    frame.UpdateNormalizedCoordinates();
    PrintMatrix3(frame.GetIntrinsicMatrix());
  }
  NormalizeTrackPointsForIntrinsics(model, K1);
  PlaceCalibratedKeyFrames(model, keys, K1, true);
  return true;
}

void SelfCalibration_Rotation::CalibrateStandardSimple(StructureMotion* model) {
  const double aspect = model->fy / model->fx;
  ZRotKKTConstant_StandardSimple_NonLinearExpress cost;
  cost.SetKnownIntrinsics(aspect, model->cx, model->cy);
  cost.homographies = StoredHomographiesAfterFirstFrame(*model);
  VecX x = VecX::Constant(1, model->fx * model->fx);
  MinimizeConstantIntrinsicsCost(cost, x, 100);
  if (IsPositiveFinite(x[0])) {
    model->fx = std::sqrt(x[0]);
    model->fy = std::sqrt(x[0]) * aspect;
  }
  PrintMatrix3(model->GetIntrinsicMatrix());
}

void SelfCalibration_Rotation::CalibrateSkewZero(StructureMotion* model) {
  ZRotKKTConstant_Skewzero_Express cost;
  cost.homographies = StoredHomographiesAfterFirstFrame(*model);
  VecX x(3);
  x << model->fx, model->cx, model->cy;
  FitAndPrintConstantIntrinsics(cost, x, 100);
  std::printf("f=%f\tw=%f\th=%f\n", x[0], x[1], x[2]);
  PrintMatrix3(UpperTriangularIntrinsics(x[0], 0.0, x[1], x[0], x[2]));
}

void SelfCalibration_Rotation::CalibrateAspectVarSkewZero(StructureMotion* model) {
  ZRotKKTConstant_AspectVar_SkewZero_Express cost;
  cost.homographies = StoredHomographiesAfterFirstFrame(*model);
  VecX x(4);
  x << model->fx, model->fy, model->cx, model->cy;
  FitAndPrintConstantIntrinsics(cost, x, 100);
  std::printf("fx=%f\tfy=%f\tw=%f\th=%f\n", x[0], x[1], x[2], x[3]);
  PrintMatrix3(UpperTriangularIntrinsics(x[0], 0.0, x[2], x[1], x[3]));
}

void SelfCalibration_Rotation::CalibrateNorm(StructureMotion* model) {
  ZRotKKTConstant_NormExpress cost;
  cost.homographies = StoredHomographiesAfterFirstFrame(*model);
  const double fx = model->fx, fy = model->fy, cx = model->cx, cy = model->cy;
  VecX x(5);
  x << fx * fx + cx * cx, cx * cy, cx, fy * fy + cy * cy, cy;
  FitAndPrintConstantIntrinsics(cost, x, 1000);
  // K from the fitted entries of K K^T (upper-triangular Cholesky from the bottom row up).
  const double fitted_cy = x[4];
  const double fitted_cx = x[2];
  const double fitted_fy = std::sqrt(x[3] - fitted_cy * fitted_cy);
  const double skew = (x[1] - fitted_cy * fitted_cx) / fitted_fy;
  const double fitted_fx = std::sqrt(x[0] - fitted_cx * fitted_cx - skew * skew);
  std::printf("fx=%f\tfy=%f\tw=%f\th=%f\n", fitted_fx, fitted_fy, fitted_cx, fitted_cy);
  PrintMatrix3(UpperTriangularIntrinsics(fitted_fx, skew, fitted_cx, fitted_fy, fitted_cy));
}
