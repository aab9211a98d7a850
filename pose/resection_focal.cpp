// Resection of one frame whose focal length is unknown.
#include "pose/resection_focal.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numeric_helpers.h"
#include "estimation/camera_matrix.h"
#include "estimation/nearest_rotation.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/focal_variable_steps.h"
#include "pose/pose_focal_fit.h"
#include "pose/resection.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

namespace tirn {

namespace {

// Recovers pose and focal length of one frame by splitting a RANSAC-fitted projective camera into
// a focal ratio, a rotation and a translation. If the split is implausible, the frame goes back to
// its entry focal scale and the guessed pose, and a projective correction of that guess is split
// instead. If that fails too, a homography-based focal adjustment takes over from the guess.
// Whichever route was taken, two joint pose and focal fits finish the work, the second tied to the
// guess and the entry scale. The steps communicate through the frame's pose, focal scale and
// normalised coordinates, so their order matters.
constexpr double kMinFocalRatio = 0.33;
constexpr double kMaxFocalRatio = 3.0;
constexpr double kMaxDecompositionRmsePx = 30.0;
constexpr int kFocalFitIterations = 30;
constexpr double kFocalPriorStrength = 0.1;
constexpr double kPositionPriorStrength = 0.1;

}  // namespace

FocalDecomposition DecomposeCameraWithFocal(const Mat3& m, const Vec3& column, double spread,
                                            double shared_fx) {
  FocalDecomposition d;
  Mat3 k, unused;
  DecomposeRQ(m, k, unused);
  // The camera was fitted to normalised coordinates, so this is a factor on the current focal
  // length, not a length itself. A diagonal of (3, 3, 2) gives 1.5.
  d.focal_ratio = (k(0, 0) / k(2, 2) + k(1, 1) / k(2, 2)) / 2;
  const Mat3 unfocus = Inverse3(Vec3(d.focal_ratio, d.focal_ratio, 1.0).asDiagonal());
  Mat3 a = unfocus * m;
  const double det = a.determinant();
  // The signed root leaves a positive determinant: if the unfocused block is -2 R, its determinant
  // is -8, c is -0.5 and the scaled block is R again.
  const double c = 1.0 / ((det > 0 ? 1.0 : -1.0) * std::cbrt(std::fabs(det)));
  // Set before the validity check, so a refused decomposition still carries a matrix for the
  // caller to print.
  d.rotation = a;
  // A singular block has no cube-root scale: it names no pose.
  if (det == 0.0 || !std::isfinite(c) || !a.allFinite()) return d;
  a *= c;
  // The weight is the squared picture diagonal over the square of four focal lengths in pixels.
  // For 1920 x 1080 and a focal length of 1000 it is 4852800 / 16000000, about 0.30.
  NearestRotation(a, spread / IntegerPower(4 * d.focal_ratio * shared_fx, 2));
  d.rotation = a;
  d.translation = c * (unfocus * column);
  d.valid = true;
  return d;
}

bool IsPlausibleFocalDecomposition(double focal_ratio, double rmse_px) {
  // Both bounds are inclusive. The finiteness tests also reject the NaN error that
  // ApplyFocalDecomposition returns for an invalid decomposition.
  return std::isfinite(focal_ratio) && std::isfinite(rmse_px) && focal_ratio >= kMinFocalRatio &&
         focal_ratio <= kMaxFocalRatio && rmse_px <= kMaxDecompositionRmsePx;
}

}  // namespace tirn

namespace {

// Puts the decomposition into the frame with the focal scale entry x ratio and returns the
// frame's reprojection RMSE; an invalid one changes nothing and has no error.
double ApplyFocalDecomposition(VideoFrame* frame, const tirn::FocalDecomposition& d,
                               const Mat3& rotation, const Vec3& translation, double entry_scale) {
  if (!d.valid) return std::numeric_limits<double>::quiet_NaN();
  SetPoseFromRT(frame->pose, rotation, translation);
  frame->focal_scale = entry_scale * d.focal_ratio;
  // Has to follow the new focal scale and precede the RMSE, so that the error is measured with the
  // camera just set.
  frame->UpdateNormalizedCoordinates();
  return frame->ComputeReprojectionRMSE();
}

void RestoreEntryCamera(VideoFrame* frame, double entry_scale, const Mat4& guess) {
  frame->focal_scale = entry_scale;
  frame->UpdateNormalizedCoordinates();
  frame->pose = guess;
}

}  // namespace

double ResectFrameWithFocal(StructureMotion* model, int32_t frame_index, const Mat4& guess_pose,
                            double inlier_threshold) {
  const Mat4 guess = guess_pose;  // the caller may hand over a pose this resection rewrites
  VideoFrame* frame = model->GetFrame(frame_index);
  std::printf("\nno:%d\n", frame->frame_number);
  // Leaves a projective camera in the pose slot, not a rigid pose, and marks outlier tracks, which
  // then drop out of the candidates of a later resection.
  ResectFrameRansac(model, frame_index, inlier_threshold);
  const double s0 = frame->focal_scale;
  const double k00 = frame->K(0, 0);
  std::printf("default focal:%f ", std::fabs(s0 * k00));
  const double spread = IntegerPower(model->image_height, 2) + IntegerPower(model->image_width, 2);

  const tirn::FocalDecomposition first = tirn::DecomposeCameraWithFocal(
      GetPoseRotation(frame->pose), GetPoseTranslation(frame->pose), spread, model->fx);
  const double e = ApplyFocalDecomposition(frame, first, first.rotation, first.translation, s0);
  if (!tirn::IsPlausibleFocalDecomposition(first.focal_ratio, e)) {
    std::printf("RMSE:%f, f:%f, focal length:%f\n", e, first.focal_ratio,
                std::fabs(s0 * first.focal_ratio * k00));
    std::printf("Decomposition failed!\n");
    // Resect again as a correction of the guess, seen with the entry focal length.
    RestoreEntryCamera(frame, s0, guess);
    Mat4 correction;
    ResectFrameRelativeRansac(model, frame_index, correction, inlier_threshold);
    Mat3 k2, unused;
    DecomposeRQ(GetPoseRotation(correction), k2, unused);
    k2 /= k2(2, 2);
    PrintMatrix3(k2);
    const tirn::FocalDecomposition second = tirn::DecomposeCameraWithFocal(
        GetPoseRotation(correction), GetPoseTranslation(correction), spread, model->fx);
    PrintMatrix3(second.rotation);
    // The correction acts on points already in the guess's camera coordinates: R2 (Rg X + tg) + t2
    // gives the rotation R2 Rg and the translation R2 tg + t2.
    const Mat3 rotation = second.rotation * GetPoseRotation(guess);
    const Vec3 translation = second.rotation * GetPoseTranslation(guess) + second.translation;
    // Scales from the entry value again, so the rejected first ratio does not compound with this
    // one.
    const double e2 = ApplyFocalDecomposition(frame, second, rotation, translation, s0);
    std::printf("focal length:%f, RMSE:%f\n", std::fabs(s0 * second.focal_ratio * k00), e2);
    if (!tirn::IsPlausibleFocalDecomposition(second.focal_ratio, e2)) {
      std::printf("Second Decomposition failed!\n");
      RestoreEntryCamera(frame, s0, guess);
      AdjustFocalByHomography(model, frame_index, frame->pose);
    }
  }
  std::printf("RMSE:%f\n", frame->ComputeReprojectionRMSE());
  std::printf("focal length:%f\n", std::fabs(frame->focal_scale * k00));

  OptimizeFramePoseFocal(model, frame_index, frame->pose, true, true, 4, tirn::kFocalFitIterations);
  // Uses the saved guess and s0, because the frame's own pose and focal scale have been rewritten
  // by now.
  return OptimizeFramePoseFocalRelative(model, frame_index, guess, s0, tirn::kFocalPriorStrength,
                                        tirn::kPositionPriorStrength, tirn::kFocalFitIterations);
}
