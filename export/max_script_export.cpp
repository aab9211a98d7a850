// The 3ds max script: a camera keyed on every frame and one point object per reconstructed point.
#include <cmath>
#include <cstdio>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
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

bool CameraMotion::Export3dsMaxScript(const std::string& path, int32_t flags, double scale) const {
  return tirn::WriteExportFile(path, "3ds max script", tirn::ExportFailureReport::kPrintedLine,
                               [&](std::FILE* file) {
    const int32_t count = GetFrameCount();
    std::fprintf(file, "animationRange = interval 0f %df\n\n", count - 1);
    std::fputs("point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"tirn_data\"\n\n", file);
    std::fputs("animate on (\n", file);
    std::fputs("c0 = freecamera name:\"Camera_1\"\n", file);
    std::fputs("c0.nearclip = 0.0\n", file);
    std::fputs("c0.parent = $tirn_data\n", file);
    if (flags & 1) {
      const Eigen::Matrix3d flip = MaxScriptFlip();
      for (int32_t i = 0; i < count; ++i) {
        const VideoFrame* frame = frames[i];
        const Eigen::Vector4d q = MaxScriptQuaternion(frame->GetInverseRotation() * flip);
        const Eigen::Vector3d c = frame->GetCameraCenter() * scale;
        std::fprintf(file, "at time %df c0.rotation = (quat %e %e %e %e)\n", i, q[1], q[2], q[3], q[0]);
        std::fprintf(file, "at time %df c0.position = [%e,%e,%e]\n", i, c.x(), c.y(), c.z());
        std::fprintf(file, "at time %df c0.fov = %e\n", i, frame->GetHorizontalFieldOfView());
      }
    }
    std::fputs(")\n", file);
    if (flags & 2) {
      std::fputs("\n", file);
      std::fputs("point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"reference_points\" "
                 "parent:$tirn_data\n",
                 file);
      for (const MatchSet* track : tirn::SelectedAutomaticTracks(*this)) {
        if (!track->HasPoint()) continue;
        std::fprintf(file,
                     "point cross:off centermarker:on pos:[%.7f , %.7f , %.7f] name:\"auto_%d\" "
                     "parent:$reference_points\n",
                     track->X * scale, track->Y * scale, track->Z * scale, track->index);
      }
    }
  });
}
