// The 3ds max script: a camera keyed on every frame and one point object per reconstructed point.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/picture_size.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"

namespace {

// The script's camera looks along -Z with Y up, the tracking camera along +Z with Y down: a half
// turn about X maps one onto the other. The angle is pi rounded to single precision, so an
// unrotated camera gets w = sin(angle) / 2 = -4.371139e-08 rather than 0.
constexpr double kMaxFlipAngle = 3.1415927410125732;

Eigen::Matrix3d MaxScriptFlip() {
  Eigen::Matrix3d flip;
  flip << 1, 0, 0, 0, std::cos(kMaxFlipAngle), -std::sin(kMaxFlipAngle), 0, std::sin(kMaxFlipAngle),
      std::cos(kMaxFlipAngle);
  return flip;
}

// Unit quaternion (w, x, y, z) of a rotation: from the trace when it is positive, otherwise from
// the largest diagonal element, which keeps the square root away from zero.
Eigen::Vector4d MaxScriptQuaternion(const Eigen::Matrix3d& m) {
  double q[3];
  double w;
  const double trace = m(0, 0) + m(1, 1) + m(2, 2);
  if (trace > 0.0) {
    const double r = std::sqrt(trace + 1.0);
    w = r / 2;
    const double f = 0.5 / r;
    q[0] = (m(2, 1) - m(1, 2)) * f;
    q[1] = (m(0, 2) - m(2, 0)) * f;
    q[2] = (m(1, 0) - m(0, 1)) * f;
  } else {
    int i = 0;
    if (m(0, 0) < m(1, 1)) i = 1;
    if (m(i, i) < m(2, 2)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const double r = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0);
    q[i] = r / 2;
    const double f = 0.5 / r;
    w = (m(k, j) - m(j, k)) * f;
    q[j] = (m(j, i) + m(i, j)) * f;
    q[k] = (m(k, i) + m(i, k)) * f;
  }
  return {w, q[0], q[1], q[2]};
}

}  // namespace

namespace {

// One camera key of the script at its frame: rotation quaternion (w, x, y, z), position, field of
// view.
struct MaxScriptKey {
  int32_t frame;
  Eigen::Vector4d q;
  Eigen::Vector3d c;
  double fov;
};

}  // namespace

bool CameraMotion::Export3dsMaxScript(const std::string& path, int32_t flags, double scale) const {
  const char* const what = "3ds max script";
  const std::string unsolved = tirn::UnsolvedCameras(*this);
  if (!unsolved.empty()) return tirn::RefuseExport(path, what, unsolved);
  const int32_t count = GetFrameCount();
  // The keys and points are computed and checked first: a script is written whole or not at all.
  tirn::ExportValueCheck check;
  check.Finite({scale}, "the scale", "", -1);
  std::vector<MaxScriptKey> keys;
  if (flags & 1) {
    // The field of view needs each frame's picture width.
    const std::string missing = tirn::MissingPictureSize(*this);
    if (!missing.empty()) return tirn::RefuseExport(path, what, missing);
    const Eigen::Matrix3d flip = MaxScriptFlip();
    // A frame left unposed gets no key: the package fills it in from the keys around it.
    for (int32_t i : tirn::PosedFrames(*this)) {
      const VideoFrame* frame = frames[i];
      MaxScriptKey key{i, MaxScriptQuaternion(frame->GetInverseRotation() * flip), frame->GetCameraCenter() * scale,
                       frame->GetHorizontalFieldOfView()};
      check.Finite(key.q.data(), 4, "the rotation", "frame", i);
      check.Finite(key.c.data(), 3, "the scaled camera centre", "frame", i);
      check.Finite({key.fov}, "the field of view", "frame", i);
      keys.push_back(key);
    }
  }
  std::vector<std::pair<Eigen::Vector3d, int32_t>> points;
  if (flags & 2) {
    for (const MatchSet* track : tirn::SelectedAutomaticTracks(*this)) {
      if (!track->HasPoint()) continue;
      points.emplace_back(track->GetPoint() * scale, track->index);
      check.Finite(points.back().first.data(), 3, "the scaled 3D point", "track", track->index);
    }
  }
  if (!check.Passed()) return tirn::RefuseExport(path, what, check.Problem());
  return tirn::WriteExportFile(path, what, tirn::ExportFailureReport::kPrintedLine, [&](std::FILE* file) {
    std::fprintf(file, "animationRange = interval 0f %df\n\n", count - 1);
    std::fputs("point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"tirn_data\"\n\n", file);
    std::fputs("animate on (\n", file);
    std::fputs("c0 = freecamera name:\"Camera_1\"\n", file);
    std::fputs("c0.nearclip = 0.0\n", file);
    std::fputs("c0.parent = $tirn_data\n", file);
    for (const MaxScriptKey& key : keys) {
      std::fprintf(file, "at time %df c0.rotation = (quat %e %e %e %e)\n", key.frame, key.q[1], key.q[2],
                   key.q[3], key.q[0]);
      std::fprintf(file, "at time %df c0.position = [%e,%e,%e]\n", key.frame, key.c.x(), key.c.y(), key.c.z());
      std::fprintf(file, "at time %df c0.fov = %e\n", key.frame, key.fov);
    }
    std::fputs(")\n", file);
    if (flags & 2) {
      std::fputs("\n", file);
      std::fputs("point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"reference_points\" "
                 "parent:$tirn_data\n",
                 file);
      for (const auto& [point, index] : points) {
        std::fprintf(file,
                     "point cross:off centermarker:on pos:[%.7f , %.7f , %.7f] name:\"auto_%d\" "
                     "parent:$reference_points\n",
                     point.x(), point.y(), point.z(), index);
      }
    }
  });
}
