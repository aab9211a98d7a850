// Stabilisation warps of a frame: constant scene depth, the homographies to the reference camera
// and the warped pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/math_types.h"
#include "estimation/homography.h"
#include "image/image_helpers.h"
#include "model/camera_frame.h"
#include "model/match_set.h"

using tirn::Mat3;
using tirn::Vec3;

namespace {

// The quantities every warp shares: K_ref and the motion (R, t) from reference-camera
// coordinates to this frame's camera coordinates.
struct ReferenceMotion {
  Mat3 k_frame;
  Mat3 k_ref;
  Mat3 r;
  Vec3 t;
};

ReferenceMotion MakeReferenceMotion(const CameraFrame& frame) {
  ReferenceMotion m;
  m.k_frame = frame.GetIntrinsicMatrix();
  m.k_ref = m.k_frame;
  m.k_ref(0, 0) = frame.reference_focal;
  m.k_ref(1, 1) = frame.reference_focal;
  const Mat3 r_frame = frame.inverse_pose.block<3, 3>(0, 0).transpose();
  const Vec3 centre = frame.inverse_pose.block<3, 1>(0, 3);
  const Mat3 r_ref = frame.reference_camera.block<3, 3>(0, 0);
  const Vec3 t_ref = frame.reference_camera.block<3, 1>(0, 3);
  m.r = r_frame * r_ref;
  m.t = r_frame * (t_ref - centre);
  return m;
}

// A depth of zero (or not a number) describes no plane.
bool HasDepth(double depth) { return std::isfinite(depth) && depth != 0.0; }

// A picture that cannot be read is reported; nothing is rendered from it.
bool LoadSource(const CameraFrame& frame, tirn::Picture& source) {
  if (source.Load(frame.image_file_name)) return true;
  std::printf("Cannot read %s: %s\n", frame.image_file_name.c_str(), source.LastError().c_str());
  return false;
}

}  // namespace

double CameraFrame::ComputeConstantDepth() {
  const Mat3 r = inverse_pose.block<3, 3>(0, 0).transpose();
  const Vec3 t = pose.block<3, 1>(0, 3);
  std::vector<double> depths;
  for (const FeaturePoint& f : features) {
    if (!f.track || !f.track->HasPoint()) continue;
    depths.push_back((r * f.track->GetPoint() + t)[2]);
  }
  if (depths.empty()) {
    std::printf("No reconstructed point in frame %d: no constant depth.\n", frame_number);
    constant_depth = 0.0;
    return constant_depth;
  }
  std::sort(depths.begin(), depths.end());
  const double n = static_cast<double>(depths.size());
  const size_t i5 = static_cast<size_t>(0.05 * n);
  const size_t i95 = static_cast<size_t>(0.95 * n);
  constant_depth = 2.0 / (1.0 / depths[i5] + 1.0 / depths[i95]);
  return constant_depth;
}

// A reference pixel x sees the plane point d K_ref^-1 x (reference coordinates), which this
// frame's camera sees at K_c (d R K_ref^-1 x + t): the same mapping as the constant-depth warp,
// from reference pixels to frame pixels.
void CameraFrame::ComputeConstantDepthHomography() {
  std::printf("constant depth:%f\n", constant_depth);
  if (!HasDepth(constant_depth)) return;
  const ReferenceMotion m = MakeReferenceMotion(*this);
  warp_homography = constant_depth * m.k_frame * m.r * tirn::Inverse3(m.k_ref);
  warp_homography.col(2) += m.k_frame * m.t;
}

bool CameraFrame::RenderConstantDepthWarpedImage(const tirn::Picture& source,
                                                 tirn::Picture& warped) const {
  if (!HasDepth(constant_depth)) return false;
  warped.Create(source.Width(), source.Height());
  const ReferenceMotion m = MakeReferenceMotion(*this);
  WarpImageThroughDepthPlane(source, warped, m.k_frame, m.k_ref, m.r, m.t, constant_depth);
  return true;
}

bool CameraFrame::SaveConstantDepthWarpedImage(const std::string& path) {
  tirn::Picture source;
  const bool loaded = LoadSource(*this, source);
  std::printf("constant depth:%f\n", constant_depth);
  tirn::Picture warped;
  if (!loaded || !RenderConstantDepthWarpedImage(source, warped)) return false;
  return warped.Save(path);
}

void CameraFrame::ComputePlanarImpostorHomography() {
  const ReferenceMotion m = MakeReferenceMotion(*this);
  const Mat3 r_frame = inverse_pose.block<3, 3>(0, 0).transpose();
  const Vec3 t_frame = pose.block<3, 1>(0, 3);
  std::vector<PointPair> pairs;
  for (const FeaturePoint& f : features) {
    if (!f.track || f.track->status != 1) continue;
    const Vec3 in_camera = r_frame * f.track->GetPoint() + t_frame;
    const Vec3 q = m.k_ref * (m.r.transpose() * in_camera - m.r.transpose() * m.t);
    pairs.push_back({f.x, f.y, q[0] / q[2], q[1] / q[2]});
  }
  // A homography needs four correspondences; fewer leave the linear fit undetermined.
  if (pairs.size() < 4) {
    std::printf("Frame %d: %zu adjusted points, too few for a planar warp.\n", frame_number,
                pairs.size());
    return;
  }
  const HomoTransform h = EstimateHomographyFromPointPairs(pairs);
  warp_homography = tirn::Inverse3(h);
}

bool CameraFrame::SavePlanarImpostorWarpedImage(const std::string& path) {
  tirn::Picture source;
  const bool loaded = LoadSource(*this, source);
  ComputePlanarImpostorHomography();
  if (!loaded) return false;
  tirn::Picture warped;
  WarpImageByHomography(source, warped, warp_homography);
  return warped.Save(path);
}

bool CameraFrame::SaveWarpedImage(const std::string& path) {
  tirn::Picture source;
  LoadSource(*this, source);
  tirn::Picture warped;
  WarpImageByHomography(source, warped, tirn::Inverse3(warp_homography));
  return warped.Save(path);
}

bool CameraFrame::SaveBlankReferenceImage(const std::string& path) {
  std::printf("constant depth:%f\n", constant_depth);
  tirn::Picture source;
  LoadSource(*this, source);
  const tirn::Picture blank(source.Width(), source.Height());
  return blank.Save(path);
}
