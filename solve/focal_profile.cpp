// How the key frames of a solve with an open focal length move with that focal length.
#include "solve/focal_profile.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

#include "bundle/global_adjustment.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "solve/solution_snapshot.h"

namespace tirn {

namespace {

constexpr int32_t kProfileIterations = 20;
// The focal length is held 19% (2^(1/4)) each way: an open focal length found is off by more in
// most shots. Further, adjusted from the solve's cameras, the key frames move more than a solve at
// that focal length would (a walk's held at 0.4 times its focal length moved 3.1% of the path,
// while solved at that focal length they lay 0.8% from the solve's).
constexpr double kHeldStep = 1.1892;
// A right solve's cameras lie within 1% of the path and 1 degree of the truth; a focal length the
// tracks cannot place that moves them further leaves more than the focal length open.
constexpr double kCentreMoveBound = 0.01;
constexpr double kRotationMoveBoundDeg = 1.0;
// Key frames whose viewing directions stay within this of each other keep their view: at another
// focal length they see the world stretched in depth, and that stretch is no move of theirs.
// Trucks solved at an open focal length kept it to 0.02 degrees, and to 0.17 from 320x180
// pictures; a hand-held walk's sway turns it by half a degree and more.
constexpr double kSteadyViewDeg = 0.3;

struct KeyCameras {
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> centres;
};

KeyCameras ReadKeyCameras(const StructureMotion& model, const std::vector<int32_t>& keys) {
  KeyCameras cameras;
  for (int32_t k : keys) {
    cameras.rotations.push_back(model.GetFrame(k)->GetRotation());
    cameras.centres.push_back(model.GetFrame(k)->GetCameraCenter());
  }
  return cameras;
}

// Rounding can push a cosine just past +-1, where acos gives NaN.
double DegreesFromCosine(double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI; }

double AngleDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return DegreesFromCosine(((a.transpose() * b).trace() - 1.0) / 2.0);
}

// The largest move of `moved` from `solved` after the similarity that lays one on the other. The
// rotation comes from the orientations, which a push or a truck along a straight line leaves
// determined where its centres do not; scale and offset then from the centres.
// `focal_ratio` is the moved cameras' focal length over the solved ones' where they keep their
// viewing direction (1 otherwise): such cameras see the same pictures of a world stretched that
// many times in depth, so each centre's offset along the view is taken back by that factor first.
// That much move is the open focal length itself, which the verdict reports, not a path it opens.
void Compare(const KeyCameras& solved, const KeyCameras& moved, double focal_ratio,
             double* centre_move, double* rotation_move_deg) {
  const size_t n = solved.centres.size();
  // World rotation Q with solved R_i ≈ moved R_i Q^T: the chordal mean of moved R_i^T solved R_i.
  Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
  for (size_t i = 0; i < n; ++i) sum += moved.rotations[i].transpose() * solved.rotations[i];
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d qt = svd.matrixU() * svd.matrixV().transpose();
  if (qt.determinant() < 0.0) {
    Eigen::Matrix3d flip = Eigen::Matrix3d::Identity();
    flip(2, 2) = -1.0;
    qt = svd.matrixU() * flip * svd.matrixV().transpose();
  }
  const Eigen::Matrix3d q = qt.transpose();
  Eigen::Vector3d mean_s = Eigen::Vector3d::Zero(), mean_m = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < n; ++i) {
    mean_s += solved.centres[i];
    mean_m += moved.centres[i];
  }
  mean_s /= static_cast<double>(n);
  mean_m /= static_cast<double>(n);
  Eigen::Vector3d view = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < n; ++i) view += moved.rotations[i].row(2).transpose();
  if (view.norm() > 0.0) view.normalize();
  const double unstretch = focal_ratio > 0.0 ? 1.0 / focal_ratio - 1.0 : 0.0;
  std::vector<Eigen::Vector3d> offsets(n);
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d d = moved.centres[i] - mean_m;
    offsets[i] = d + unstretch * view * view.dot(d);
  }
  double dot = 0.0, norm = 0.0;
  Eigen::AlignedBox3d box;
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d m = q * offsets[i];
    dot += m.dot(solved.centres[i] - mean_s);
    norm += m.squaredNorm();
    box.extend(solved.centres[i]);
  }
  const double scale = norm > 0.0 && dot > 0.0 ? dot / norm : 1.0;
  const double diagonal = box.diagonal().norm();
  *centre_move = 0.0;
  *rotation_move_deg = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d laid = mean_s + scale * q * offsets[i];
    if (diagonal > 0.0) {
      *centre_move = std::max(*centre_move, (laid - solved.centres[i]).norm() / diagonal);
    }
    *rotation_move_deg =
        std::max(*rotation_move_deg, AngleDeg(solved.rotations[i], moved.rotations[i] * qt));
  }
}

void HoldFocal(StructureMotion* model, double focal_px) {
  model->fx = model->fy = focal_px;
  model->focal_scale = 1.0;
  model->ApplyIntrinsicsToAllFrames();
}

}  // namespace

FocalProfile ProfileOpenFocal(StructureMotion* model, const std::vector<int32_t>& keys,
                              const ModelFit& solved, double floor_px) {
  FocalProfile profile;
  if (keys.size() < 3 || !std::isfinite(solved.focal_px) || !(solved.focal_px > 0.0) ||
      std::isnan(solved.focal_spread)) {
    return profile;
  }
  profile.tried = true;
  profile.lowest_px = profile.highest_px = profile.at_px = solved.focal_px;
  const SolutionSnapshot snapshot(*model);
  const KeyCameras reference = ReadKeyCameras(*model, keys);
  const bool steady_view = LargestKeyTurnDeg(*model, keys) <= kSteadyViewDeg;
  for (const double focal : {solved.focal_px / kHeldStep, solved.focal_px * kHeldStep}) {
    snapshot.Restore(model);
    HoldFocal(model, focal);
    const double rmse = GlobalBundleAdjustFocalKnown(model, keys, false, kProfileIterations);
    if (!std::isfinite(rmse)) continue;
    const ModelFit held = MeasureFit(*model, keys);
    if (ClearlyBetter(solved, held, floor_px)) continue;
    profile.lowest_px = std::min(profile.lowest_px, focal);
    profile.highest_px = std::max(profile.highest_px, focal);
    double centre_move = 0.0, rotation_move = 0.0;
    Compare(reference, ReadKeyCameras(*model, keys), steady_view ? focal / solved.focal_px : 1.0,
            &centre_move, &rotation_move);
    if (std::max(centre_move / kCentreMoveBound, rotation_move / kRotationMoveBoundDeg) >
        std::max(profile.centre_move / kCentreMoveBound,
                 profile.rotation_move_deg / kRotationMoveBoundDeg)) {
      profile.centre_move = centre_move;
      profile.rotation_move_deg = rotation_move;
      profile.at_px = focal;
    }
  }
  snapshot.Restore(model);
  return profile;
}

double LargestKeyTurnDeg(const StructureMotion& model, const std::vector<int32_t>& keys) {
  double largest = 0.0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Eigen::Vector3d a = model.GetFrame(keys[i])->GetRotation().row(2).transpose();
    for (size_t j = i + 1; j < keys.size(); ++j) {
      const Eigen::Vector3d b = model.GetFrame(keys[j])->GetRotation().row(2).transpose();
      largest = std::max(largest, DegreesFromCosine(a.dot(b) / (a.norm() * b.norm())));
    }
  }
  return largest;
}

bool CamerasMoveWithFocal(const FocalProfile& profile) {
  return profile.tried && (profile.centre_move > kCentreMoveBound ||
                           profile.rotation_move_deg > kRotationMoveBoundDeg);
}

}  // namespace tirn
