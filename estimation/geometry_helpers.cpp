// Rotations between frames, camera alignment, mapped image corners and closest points.
#include "estimation/geometry_helpers.h"

#include <algorithm>
#include <cmath>

#include "estimation/camera_matrix.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

namespace {

// Right-handed rotation by `angle` about `axis`; a zero axis leaves cos(angle) on the diagonal.
Mat3 RotationFromAxisAngle(const Vec3& axis, double angle) {
  // Rodrigues' formula; the axis must have unit length for the result to be a rotation. A quarter
  // turn about z has c = 0, s = 1, t = 1, giving rows (0, -1, 0), (1, 0, 0), (0, 0, 1), so x goes
  // to y.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  Mat3 r;
  r << c + t * x * x, t * x * y - s * z, t * x * z + s * y,
       t * x * y + s * z, c + t * y * y, t * y * z - s * x,
       t * x * z - s * y, t * y * z + s * x, c + t * z * z;
  return r;
}

// The camera's axes -x, y, z and the centre direction frame (a, b, d) of a pose.
struct AlignmentFrames {
  Vec3 camera[3];
  Vec3 centre[3];
};

AlignmentFrames MakeAlignmentFrames(const Mat4& pose, bool normalise_camera_axes) {
  Mat3 r;
  Vec3 t;
  CopyPoseRotation(pose, r);
  CopyPoseTranslation(pose, t);
  const Mat3 rc = r.transpose();
  // The camera centre solves R c + t = 0, hence c = -R^T t. The frame is defined only for a centre
  // off the world z axis, since d x z vanishes on it.
  const Vec3 d = tirn::Normalized(Vec3(-rc * t));
  const Vec3 a = tirn::Normalized(Vec3(d.cross(Vec3(0, 0, 1))));
  const Vec3 b = tirn::Normalized(Vec3(a.cross(d)));
  AlignmentFrames frames;
  // Negating x makes this triple left-handed like (a, b, d), where a x b = -d. With mixed
  // handedness the dot-product matrix would be a reflection, which has no rotation axis and angle
  // to extract.
  frames.camera[0] = rc * Vec3(-1, 0, 0);
  frames.camera[1] = rc * Vec3(0, 1, 0);
  frames.camera[2] = rc * Vec3(0, 0, 1);
  if (normalise_camera_axes) {
    for (Vec3& v : frames.camera) tirn::NormalizeInPlace(v);
  }
  frames.centre[0] = a;
  frames.centre[1] = b;
  frames.centre[2] = d;
  return frames;
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

void RotationBetweenFrames(const Vec3& a1, const Vec3& a2, const Vec3& a3, const Vec3& b1,
                           const Vec3& b2, const Vec3& b3, Mat3& rotation) {
  const Vec3* a[3] = {&a1, &a2, &a3};
  const Vec3* b[3] = {&b1, &b2, &b3};
  Mat3 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = a[i]->dot(*b[j]);
  }
  // Rounding can push the cosine just past +-1; acos would then give NaN.
  const double cos_theta = std::clamp((m(0, 0) + m(1, 1) + m(2, 2) - 1.0) / 2.0, -1.0, 1.0);
  const double theta = std::acos(cos_theta);
  // The antisymmetric part of a rotation matrix is sin(theta) times its axis. For a quarter turn
  // about z the trace is 1, theta is pi/2 and m(1, 0) - m(0, 1) = 2, so dividing by 2 gives z = 1.
  const double two_sin = 2.0 * std::sin(theta);
  Vec3 axis(1, 0, 0);
  // Equal frames give a zero sine and nothing to divide by; the default x axis then serves, as
  // every axis gives the identity at angle zero.
  if (!(two_sin < 1e-30)) {
    axis = Vec3(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1)) / two_sin;
  }
  tirn::NormalizeInPlace(axis);
  rotation = RotationFromAxisAngle(axis, theta);
}

void AlignCameraRotations(const Mat4& pose, Mat3& first, Mat3& second) {
  const AlignmentFrames f = MakeAlignmentFrames(pose, true);
  RotationBetweenFrames(f.camera[0], f.camera[1], f.camera[2], f.centre[0], f.centre[1], f.centre[2], first);
  // Swapping the frames transposes the dot-product matrix, which keeps the angle and reverses the
  // axis, so this rotation undoes the first.
  RotationBetweenFrames(f.centre[0], f.centre[1], f.centre[2], f.camera[0], f.camera[1], f.camera[2], second);
}

void AlignCameraRotation(const Mat4& pose, Mat3& first) {
  const AlignmentFrames f = MakeAlignmentFrames(pose, false);
  RotationBetweenFrames(f.camera[0], f.camera[1], f.camera[2], f.centre[0], f.centre[1], f.centre[2], first);
}

void CornerBoundingBox(const Mat3& m1, const Mat3& m2, double fx, double fy, double cx, double cy,
                       int32_t width, int32_t height, int32_t& out_width, int32_t& out_height,
                       double& x_offset, double& y_offset) {
  const double corners[4][2] = {
      {0, 0}, {width - 1.0, 0}, {width - 1.0, height - 1.0}, {0, height - 1.0}};
  double min_x = HUGE_VAL, max_x = -HUGE_VAL, min_y = HUGE_VAL, max_y = -HUGE_VAL;
  for (const Mat3* m : {&m1, &m2}) {
    for (const auto& c : corners) {
      // Both image axes are reversed here. With height 480 and cy 239.5, row 0 gives 239.5 / fy
      // and row 479 gives -239.5 / fy.
      const Vec3 normalised((cx - c[0]) / fx, (height - 1 - c[1] - cy) / fy, 1.0);
      const Vec3 mapped = m->transpose() * normalised;
      const double x = mapped[0] / mapped[2];
      const double y = mapped[1] / mapped[2];
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  const double extent_x = (max_x - min_x) * fx;
  // Scaling y by fx as well, not fy, gives both output axes the same pixels per normalised unit.
  const double extent_y = (max_y - min_y) * fx;
  // An extent of 637.2 gives floor(159.3) + 1 = 160 blocks, or 640; an extent of exactly 640 gives
  // 644.
  out_width = static_cast<int32_t>(std::floor(extent_x / 4.0) + 1) * 4;
  out_height = static_cast<int32_t>(std::floor(extent_y / 4.0) + 1) * 4;
  x_offset = max_x * fx;
  y_offset = max_y * fx;
}

Vec3 ClosestPointOnLine(const Vec3& p, const Vec3& d, const Vec3& q, bool infinite, double eps,
                        double* t) {
  const double length2 = d.squaredNorm();
  // Here eps is compared with the squared length, and the test must come before the division
  // below.
  if (eps > length2) return p;
  // Projection parameter of q, 0 at p and 1 at p + d. For p = 0, d = (2, 0, 0), q = (3, 1, 0) it
  // is 6 / 4 = 1.5; a segment clamps it to 1, and *t receives the clamped value.
  double s = d.dot(q - p) / length2;
  if (!infinite) s = Clamp01(s);
  if (t) *t = s;
  return p + s * d;
}

bool ClosestPointsBetweenLines(const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2,
                               bool infinite, double eps, Vec3& on_first, Vec3& on_second,
                               Vec3& midpoint, Vec3& difference, bool& meet) {
  const Vec3 da = p2 - p1;
  const Vec3 db = q2 - q1;
  const double aa = da.squaredNorm();
  const double bb = db.squaredNorm();
  const double ab = da.dot(db);
  // A line shorter than eps counts as a point, which leaves a point-to-line problem. This also
  // keeps aa away from zero for the division by it further down.
  if (eps * eps > aa) {
    on_first = p1;
    on_second = ClosestPointOnLine(q1, db, p1, infinite, eps);
  } else if (eps * eps > bb) {
    on_second = q1;
    on_first = ClosestPointOnLine(p1, da, q1, infinite, eps);
  } else {
    // Equals |da|^2 |db|^2 sin^2 of the angle between the directions, so the parallel test depends
    // on the lengths as well as the angle.
    const double det = aa * bb - ab * ab;
    if (std::fabs(det) < eps) {
      // Parallel: any pair along the common stretch is as close as another.
      if (infinite) {
        on_first = ClosestPointOnLine(p1, da, q1, true, eps);
        on_second = q1;
      } else {
        // Positions of q1 and q2 along the first line. The zeros matter: ClosestPointOnLine leaves
        // them unwritten when aa is below eps.
        double c = 0.0, e = 0.0;
        ClosestPointOnLine(p1, da, q1, true, eps, &c);
        ClosestPointOnLine(p1, da, q2, true, eps, &e);
        // The second segment lies wholly before p1, so its end with the larger parameter is
        // nearer: c = -3, e = -1 picks q2. Beyond p2 the smaller parameter wins.
        if (c < 0 && e < 0) {
          on_first = p1;
          on_second = c < e ? q2 : q1;
        } else if (c > 1 && e > 1) {
          on_first = p2;
          on_second = c >= e ? q2 : q1;
        } else {
          // The middle of the overlap: c = -1, e = 0.5 clamp to 0 and 0.5, giving 0.25.
          on_first = p1 + (Clamp01(c) + Clamp01(e)) / 2.0 * da;
          on_second = ClosestPointOnLine(q1, db, on_first, false, eps);
        }
      }
    } else {
      const Vec3 w = q1 - p1;
      // Solves the two conditions that the connecting vector is perpendicular to both da and db;
      // sa then follows from tb through the first condition.
      const double tb = (da.dot(w) * ab - db.dot(w) * aa) / det;
      const double sa = (da.dot(w) + ab * tb) / aa;
      on_first = p1 + sa * da;
      on_second = q1 + tb * db;
      if (!infinite) {
        const bool sa_out = sa < 0 || sa > 1;
        const bool tb_out = tb < 0 || tb > 1;
        if (sa_out && tb_out) {
          on_first = p1 + Clamp01(sa) * da;
          double t = 0.0;
          // Projected without limits so that t shows whether the foot falls outside the second
          // segment; if it does, the clamped end is projected back onto the first.
          on_second = ClosestPointOnLine(q1, db, on_first, true, eps, &t);
          if (t < 0 || t > 1) {
            on_second = q1 + Clamp01(t) * db;
            on_first = ClosestPointOnLine(p1, da, on_second, false, eps);
            on_second = ClosestPointOnLine(q1, db, on_first, false, eps);
          }
        } else if (sa_out) {
          // With only sa out of range, the squared distance being convex puts the segment minimum
          // at this clamped end, so one projection onto the other segment finishes the job.
          on_first = p1 + Clamp01(sa) * da;
          on_second = ClosestPointOnLine(q1, db, on_first, false, eps);
        } else if (tb_out) {
          on_second = q1 + Clamp01(tb) * db;
          on_first = ClosestPointOnLine(p1, da, on_second, false, eps);
        }
      }
    }
  }
  // Shared by all branches above, so each of them must set both on_first and on_second.
  midpoint = (on_first + on_second) / 2.0;
  difference = on_second - on_first;
  meet = difference.cwiseAbs().sum() < eps;
  return meet;
}
