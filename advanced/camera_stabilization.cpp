// Smoothing of a solved camera path into one reference camera per frame.
#include "advanced/camera_stabilization.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "advanced/camera_path_residuals.h"
#include "advanced/equation_solver_sparse.h"
#include "base/math_types.h"
#include "base/timing.h"
#include "model/camera_frame.h"
#include "model/structure_motion.h"

namespace {

// Single-precision pi and 2 pi, widened.
constexpr double kPiAsFloat = static_cast<double>(3.14159265358979f);
// In single precision this is about 1.7e-7 larger than 2 pi, so each whole turn added or removed
// leaves an error of that size.
constexpr double kTwoPiAsFloat = static_cast<double>(6.28318530717959f);
// Far above any angle difference, so the data and smoothness terms stay quadratic.
constexpr double kRobustThreshold = 100.0;

std::vector<CameraFrame*> CameraFrames(StructureMotion& model) {
  std::vector<CameraFrame*> frames;
  for (VideoFrame* frame : model.frames) {
    // Frames of another type are dropped, and the smoothing passes treat neighbours in the
    // resulting list as consecutive even if a dropped frame stood between them. The pointers are
    // borrowed from the model.
    if (auto* camera_frame = dynamic_cast<CameraFrame*>(frame)) frames.push_back(camera_frame);
  }
  return frames;
}

double EffectiveFocalLength(const VideoFrame& frame) {
  // Drops the sign, so K(0, 0) = -1200 with a scale of 1.1 gives 1320. SmoothFocalLength divides
  // by this value, so it must not be zero.
  return std::fabs(frame.K(0, 0) * frame.focal_scale);
}

// Owns the terms of one pass and hands them to the solver as plain pointers.
class TermList {
 public:
  // Each term has its own heap allocation, so the returned pointer stays valid while the vectors
  // grow, and until the list is destroyed.
  template <typename Term>
  Term* Add() {
    owned_.push_back(std::make_unique<Term>());
    Term* term = static_cast<Term*>(owned_.back().get());
    pointers_.push_back(term);
    return term;
  }
  const std::vector<CSparseFunction*>& pointers() const { return pointers_; }

 private:
  std::vector<std::unique_ptr<CSparseFunction>> owned_;
  std::vector<CSparseFunction*> pointers_;
};

// x carries the starting values in and the solution out. The list must outlive the call, since the
// solver receives bare pointers into it.
void SolvePass(const TermList& terms, tirn::VecX& x) {
  EquationSolver_Sparse solver;
  double final_cost = 0.0;
  solver.Solve(terms.pointers(), x, &final_cost);
}

// One scalar per frame and component (stride values per frame), smoothed over frame triples.
template <typename DataTerm, typename SmoothTerm>
void AddScalarPathTerms(TermList& terms, const tirn::VecX& observed, int stride,
                        const std::vector<double>& data_weights,
                        const std::vector<double>& smooth_weights) {
  // Component c of frame i sits at stride * i + c: with stride 3, component 1 of frame 2 is entry
  // 7.
  const int n = static_cast<int>(observed.size()) / stride;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < stride; ++c) {
      terms.Add<DataTerm>()->Set(stride * i + c, observed[stride * i + c], data_weights[i]);
    }
  }
  // With fewer than three frames no smoothness term is added, and the data terms alone keep the
  // observed values. Each triple takes the weight of its first frame.
  for (int i = 0; i + 2 < n; ++i) {
    for (int c = 0; c < stride; ++c) {
      terms.Add<SmoothTerm>()->Set(stride * i + c, stride * (i + 1) + c, stride * (i + 2) + c,
                                   smooth_weights[i]);
    }
  }
}

}  // namespace

void UnwrapAngle(double& angle, double reference) {
  // An angle already within half a turn is left untouched. Otherwise whole turns are applied: 3.1
  // against a reference of -3.1 differs by 6.2 and becomes about -3.183.
  if (std::fabs(angle - reference) <= kPiAsFloat) return;
  while (angle > reference + kPiAsFloat) angle -= kTwoPiAsFloat;
  while (angle < reference - kPiAsFloat) angle += kTwoPiAsFloat;
}

void C3DCameraStabilization::Stabilize(StructureMotion& model, double rotation_weight,
                                       double zoom_weight, double translation_weight) {
  for (CameraFrame* frame : CameraFrames(model)) {
    // The passes overwrite only the rotation block and the translation column of this matrix, so
    // the copy supplies everything outside them.
    frame->reference_camera = frame->inverse_pose;
    frame->reference_focal = EffectiveFocalLength(*frame);
    std::printf("%f\n", frame->ComputeConstantDepth());
  }
  const double started = tirn::WallClockSeconds();
  if (!CameraFrames(model).empty()) {
    SmoothRotation(model, rotation_weight);
    SmoothFocalLength(model, zoom_weight);
    SmoothTranslation(model, translation_weight);
  }
  std::printf("time: %f\n", tirn::WallClockSeconds() - started);
}

void C3DCameraStabilization::SmoothRotation(StructureMotion& model, double weight) {
  const std::vector<CameraFrame*> frames = CameraFrames(model);
  const int n = static_cast<int>(frames.size());
  if (n == 0) return;
  tirn::VecX angles(3 * n);
  for (int t = 0; t < n; ++t) {
    tirn::Vec3 e = tirn::EulerZYXFromRotation(frames[t]->GetInverseRotation());
    if (t > 0) {
      // The reference is the previous frame's already unwrapped angle, so turns carry forward:
      // 3.0, -3.1, -2.9 becomes about 3.0, 3.183, 3.383. Without this the second differences would
      // see a false jump of nearly 2 pi and the smoothing would bend the path around it.
      for (int c = 0; c < 3; ++c) UnwrapAngle(e[c], angles[3 * (t - 1) + c]);
    }
    angles.segment<3>(3 * t) = e;
  }

  TermList terms;
  for (int t = 0; t < n; ++t) {
    const std::vector<int32_t> indices = {3 * t, 3 * t + 1, 3 * t + 2};
    // The observed values are the unwrapped angles, so the data terms and the smoothness terms
    // agree on the same branch.
    const tirn::Vec3 observed = angles.segment<3>(3 * t);
    terms.Add<ZRCons_EulerSparseExpress_X>()->Set(indices, observed, kRobustThreshold, 1.0, 1.0);
    terms.Add<ZRCons_EulerSparseExpress_Y>()->Set(indices, observed, kRobustThreshold, 1.0, 1.0);
    terms.Add<ZRCons_EulerSparseExpress_Z>()->Set(indices, observed, kRobustThreshold, 1.0, 1.0);
  }
  for (int t = 0; t + 2 < n; ++t) {
    std::vector<int32_t> indices(9);
    // Nine consecutive entries cover three whole frames: t = 2 uses entries 6 to 14, in the x, y,
    // z order per frame that the terms expect.
    for (int k = 0; k < 9; ++k) indices[k] = 3 * t + k;
    terms.Add<ZRSmoothLaplace_EulerSparseExpress_X>()->Set(indices, kRobustThreshold, weight, weight);
    terms.Add<ZRSmoothLaplace_EulerSparseExpress_Y>()->Set(indices, kRobustThreshold, weight, weight);
    terms.Add<ZRSmoothLaplace_EulerSparseExpress_Z>()->Set(indices, kRobustThreshold, weight, weight);
  }

  // At this starting point each data residual is zero, so only the smoothness terms pull the path
  // away from it.
  tirn::VecX solved = angles;
  SolvePass(terms, solved);
  for (int t = 0; t < n; ++t) {
    // Solved angles may lie beyond pi after unwrapping, which does no harm because a rotation
    // repeats every full turn.
    frames[t]->reference_camera.block<3, 3>(0, 0) =
        tirn::RotationFromEulerZYX(solved[3 * t], solved[3 * t + 1], solved[3 * t + 2]);
  }
}

void C3DCameraStabilization::SmoothFocalLength(StructureMotion& model, double weight) {
  const std::vector<CameraFrame*> frames = CameraFrames(model);
  const int n = static_cast<int>(frames.size());
  if (n == 0) return;
  tirn::VecX focal(n);
  std::vector<double> data_weights(n);
  std::vector<double> smooth_weights(n);
  for (int i = 0; i < n; ++i) {
    focal[i] = EffectiveFocalLength(*frames[i]);
    // Dividing by the focal length makes the residual relative: a change of 10 at 1000 and a
    // change of 5 at 500 both give 0.01.
    data_weights[i] = 1.0 / focal[i];
    smooth_weights[i] = weight / focal[i];
  }
  TermList terms;
  AddScalarPathTerms<ZFocalLengthSimiliarExpress, ZFocalLengthLaplaceSmoothExpress>(
      terms, focal, 1, data_weights, smooth_weights);
  tirn::VecX solved = focal;
  SolvePass(terms, solved);
  for (int i = 0; i < n; ++i) frames[i]->reference_focal = solved[i];
}

void C3DCameraStabilization::SmoothTranslation(StructureMotion& model, double weight) {
  const std::vector<CameraFrame*> frames = CameraFrames(model);
  const int n = static_cast<int>(frames.size());
  if (n == 0) return;
  tirn::VecX centres(3 * n);
  for (int i = 0; i < n; ++i) centres.segment<3>(3 * i) = frames[i]->GetCameraCenter();
  TermList terms;
  // Stride 3 smooths x, y and z independently, with the same weights for each frame.
  AddScalarPathTerms<ZVectorSimiliarExpress, ZVectorSmoothLaplaceExpress>(
      terms, centres, 3, std::vector<double>(n, 1.0), std::vector<double>(n, weight));
  tirn::VecX solved = centres;
  SolvePass(terms, solved);
  // Only the translation column is written, so the rotation stored by SmoothRotation survives.
  for (int i = 0; i < n; ++i) frames[i]->reference_camera.block<3, 1>(0, 3) = solved.segment<3>(3 * i);
}
