// The camera of one frame: intrinsics, poses, normalised coordinates and reprojection errors.
#include "model/video_frame.h"

#include <cmath>

#include "base/math_types.h"
#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/structure_motion.h"

namespace {

// Pi as the field-of-view and angle printouts write it; not M_PI.
constexpr double kPrintedPi = 3.1415926;

// Guards ComputeReprojectionError, which follows the track pointer without a check.
bool TrackHasPoint(const FeaturePoint& f) { return f.track && f.track->HasPoint(); }

// Both bounds are inclusive, and a feature without a track is in no state.
bool StateIn(const FeaturePoint& f, int32_t lo, int32_t hi) {
  return f.track && f.track->state >= lo && f.track->state <= hi;
}

// Writes one text line per row, with a tab after each value, the last one included.
void WriteMatrix4(std::FILE* file, const Eigen::Matrix4d& m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) std::fprintf(file, "%lf\t", m(r, c));
    std::fprintf(file, "\n");
  }
}

}  // namespace

VideoFrame::VideoFrame(StructureMotion* owner) : owner(owner) {}

// The owner is held by raw pointer and is not deleted with the frame.
VideoFrame::~VideoFrame() = default;

Eigen::Matrix3d VideoFrame::GetIntrinsicMatrix() const {
  // Scales a copy, so the stored K stays as it is. With K00 = 1000 and a focal scale of 1.2 the
  // result holds 1200, while the principal point in the last column is unchanged.
  Eigen::Matrix3d k = K;
  k(0, 0) *= focal_scale;
  k(0, 1) *= focal_scale;
  k(1, 1) *= focal_scale;
  return k;
}

void VideoFrame::SetIntrinsicMatrix(Eigen::Matrix3d new_K) {
  K = new_K;
  // Must come before the refresh, which divides by the focal scale. It also lets an effective K
  // from GetIntrinsicMatrix be stored without its scale being applied twice.
  focal_scale = 1.0;
  UpdateNormalizedCoordinates();
}

double VideoFrame::GetHorizontalFieldOfView() const {
  // The arctangent gives half the angle in radians; 360 / pi doubles it and converts to degrees. A
  // width of 1000 with an effective focal length of 500 gives atan(1), so 90 degrees.
  return std::atan(width / (2.0 * std::fabs(K(0, 0) * focal_scale))) * 360.0 / kPrintedPi;
}

double VideoFrame::GetVerticalFieldOfView() const {
  return std::atan(height / (2.0 * std::fabs(K(0, 0) * focal_scale))) * 360.0 / kPrintedPi;
}

Eigen::Matrix3d VideoFrame::GetRotation() const { return GetPoseRotation(pose); }
Eigen::Vector3d VideoFrame::GetTranslation() const { return GetPoseTranslation(pose); }
// Replaces the upper-left block only; the translation column stays, so the camera centre this pose
// implies can move.
void VideoFrame::SetRotation(const Eigen::Matrix3d& R) { pose.topLeftCorner<3, 3>() = R; }
void VideoFrame::SetPose(Eigen::Matrix3d R, Eigen::Vector3d t) { pose = MakePoseFromRT(R, t); }
Eigen::Matrix3d VideoFrame::GetInverseRotation() const { return GetPoseRotation(inverse_pose); }
Eigen::Vector3d VideoFrame::GetCameraCenter() const { return GetPoseTranslation(inverse_pose); }
void VideoFrame::SetInversePose(Eigen::Matrix3d R, Eigen::Vector3d t) {
  inverse_pose = MakePoseFromRT(R, t);
}
void VideoFrame::SetInverseRotation(const Eigen::Matrix3d& R) { inverse_pose.topLeftCorner<3, 3>() = R; }

// Angles fill elements 0 to 2 and the translation 3 to 5, the layout SetPoseFromParameters reads
// back.
void VideoFrame::GetPoseParameters(double* out6) const {
  const Eigen::Vector3d angles = tirn::EulerZYXFromRotation(GetRotation());
  const Eigen::Vector3d t = GetTranslation();
  for (int k = 0; k < 3; ++k) {
    out6[k] = angles[k];
    out6[3 + k] = t[k];
  }
}

void VideoFrame::GetPoseAndScaleParameters(double* out7) const {
  out7[0] = focal_scale;
  GetPoseParameters(out7 + 1);
}

void VideoFrame::SetPoseFromParameters(const double* p) {
  pose = MakePoseFromRT(tirn::RotationFromEulerZYX(p[0], p[1], p[2]),
                              Eigen::Vector3d(p[3], p[4], p[5]));
  // The inverse is derived from the pose just stored, so the order matters; afterwards the two
  // directions agree.
  InvertRigidPose(pose, inverse_pose);
}

void VideoFrame::SetPoseAndScaleFromParameters(const double* p) {
  focal_scale = p[0];
  SetPoseFromParameters(p + 1);
}

// The inverse translation is -R^T t, which is linear in t, so the same factor on both columns
// keeps the two poses inverse to each other.
void VideoFrame::ScaleTranslations(double factor) {
  pose.block<3, 1>(0, 3) *= factor;
  inverse_pose.block<3, 1>(0, 3) *= factor;
}

// The intrinsics, the focal scale and the features are left alone.
void VideoFrame::ResetTransforms() {
  pose.setIdentity();
  inverse_pose.setIdentity();
  relative_transform.setIdentity();
  accumulated_transform.setIdentity();
  left_unposed = false;
}

void VideoFrame::UpdateNormalizedCoordinates() {
  const Eigen::Matrix3d inverse = tirn::Inverse3(K);
  auto refresh = [&](std::vector<FeaturePoint>& array) {
    for (FeaturePoint& f : array) {
      const Eigen::Vector3d v = inverse * Eigen::Vector3d(f.x, f.y, 1.0);
      f.base_normalized_x = v.x();
      f.base_normalized_y = v.y();
      // Dividing by the focal scale equals using the inverse of the effective K, because the scale
      // multiplies K00, K01 and K11 alike. With K00 = 1000, K02 = 500, no skew and scale 2, x =
      // 700 gives a base value of 0.2 and a normalised one of 0.1.
      f.normalized_x = v.x() / focal_scale;
      f.normalized_y = v.y() / focal_scale;
    }
  };
  refresh(features);
  refresh(manual_features);
}

void VideoFrame::PixelToNormalized(double& x, double& y) const {
  const double fx = std::fabs(K(0, 0) * focal_scale);
  const double fy = std::fabs(K(1, 1) * focal_scale);
  // The y coordinate is solved first because the skew term in x depends on it. Both arguments are
  // converted in place.
  const double ny = (y - K(1, 2)) / fy;
  x = (x - K(0, 2)) / fx - ny * (K(0, 1) * focal_scale) / fx;
  y = ny;
}

double VideoFrame::ComputePointReprojectionError(double u0, double v0, double X, double Y,
                                                 double Z) const {
  // Takes the point from world to camera axes, then divides by depth. The sign of the depth is not
  // tested, so a point behind the camera also yields a distance.
  const Eigen::Vector3d c = GetRotation() * Eigen::Vector3d(X, Y, Z) + GetTranslation();
  const double xn = c.x() / c.z();
  const double yn = c.y() / c.z();
  const double u = (K(0, 0) * focal_scale) * xn + (K(0, 1) * focal_scale) * yn + K(0, 2);
  const double v = (K(1, 1) * focal_scale) * yn + K(1, 2);
  // A projection at (103, 204) for a feature at (100, 200) gives an error of 5 pixels.
  return std::sqrt((u - u0) * (u - u0) + (v - v0) * (v - v0));
}

double VideoFrame::ComputeReprojectionError(const FeaturePoint& f) const {
  return ComputePointReprojectionError(f.x, f.y, f.track->X, f.track->Y, f.track->Z);
}

double VideoFrame::ComputeReprojectionRMSE() const {
  double sum = 0.0;
  int32_t count = 0;
  // Both arrays feed one sum and one count, so each qualifying feature weighs the same whichever
  // array holds it.
  for (const auto* array : {&features, &manual_features}) {
    for (const FeaturePoint& f : *array) {
      if (!TrackHasPoint(f)) continue;
      const double e = ComputeReprojectionError(f);
      sum += e * e;
      ++count;
    }
  }
  return std::sqrt(sum / count);  // NaN without a qualifying feature
}

double VideoFrame::MeanSquaredManualReprojectionError() const {
  double sum = 0.0;
  int32_t count = 0;
  for (const FeaturePoint& f : manual_features) {
    if (!TrackHasPoint(f)) continue;
    const double e = ComputeReprojectionError(f);
    sum += e * e;
    ++count;
  }
  // This is the mean of the squares with no root taken: errors of 3 and 4 pixels give 12.5.
  return count > 0 ? sum / count : 0.0;
}

// Differs from CountTrackedFeaturesAnyState only in leaving out tracks of state 1.
double VideoFrame::CountTrackedFeatures() const {
  double count = 0;
  for (const FeaturePoint& f : features)
    if (f.track && (f.track->state == 0 || f.track->state == 2)) count += 1;
  return count;
}

double VideoFrame::CountTrackedFeaturesAnyState() const {
  double count = 0;
  for (const FeaturePoint& f : features)
    if (StateIn(f, 0, 2)) count += 1;
  return count;
}

// The status belongs to the track, not the feature, so the change is seen from every other frame
// whose features share that track.
void VideoFrame::ResetTrackStatuses() {
  for (FeaturePoint& f : features)
    if (StateIn(f, 0, 2)) f.track->status = -1;
}

void VideoFrame::ResetFeatureLinks() {
  for (FeaturePoint& f : features) f.ResetLinks();
}

void VideoFrame::DumpTransforms(std::FILE* file) const {
  std::fprintf(file, "obj absolute transform!\n");
  WriteMatrix4(file, pose);
  const Eigen::Vector3d angles = tirn::EulerZYXFromRotation(GetRotation());
  std::printf("angle:%f,%f,%f\n", angles.x() * 180.0 / kPrintedPi, angles.y() * 180.0 / kPrintedPi,
              angles.z() * 180.0 / kPrintedPi);
  std::fprintf(file, "view absolute transform!\n");
  WriteMatrix4(file, inverse_pose);
  // The stored K comes first, then the effective one; they differ only through the focal scale.
  PrintMatrix3(K);
  PrintMatrix3(GetIntrinsicMatrix());
  std::printf("RMSE:%f\n", ComputeReprojectionRMSE());
}

// Follows one point through its frames, where the frame's RMSE covers many points in one frame. It
// uses the track's X, Y and Z without asking HasPoint, so the caller must know that they are set.
double ComputeTrackRMSE(const MatchSet& track) {
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t k = 0, n = track.GetObservationCount(); k < n; ++k) {
    const TrackObservation* r = track.GetObservation(k);
    // An observation of a frame the owner does not have cannot be projected: leave it out.
    const VideoFrame* frame = track.owner ? track.owner->GetFrame(r->frame) : nullptr;
    if (!frame) continue;
    const double e = frame->ComputePointReprojectionError(r->x, r->y, track.X, track.Y, track.Z);
    sum += e * e;
    ++count;
  }
  return std::sqrt(sum / count);  // NaN without observations
}
