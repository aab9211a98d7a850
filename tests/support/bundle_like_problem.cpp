// A synthetic sparse least-squares problem shaped like a bundle adjustment, for tests and benchmarks.
#include "support/bundle_like_problem.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "estimation/sparse_matrix.h"

namespace tirn {
namespace {

// Builds a least-squares problem whose exact solution is known. The constructor draws true cameras
// and points, projects each point into a run of neighbouring cameras, wraps the results as
// residual objects and finally perturbs a copy of the truth as the start. Residuals address one
// shared parameter vector, with 6 values per camera first and 3 per point after them. The rotation
// helpers and their derivatives serve both the residual values and the gradient rows, so the two
// must keep the same angle order.
Mat3 RotX(double a) {
  Mat3 m;
  m << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
  return m;
}
Mat3 RotY(double a) {
  Mat3 m;
  m << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
  return m;
}
Mat3 RotZ(double a) {
  Mat3 m;
  m << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
  return m;
}
// The derivative of RotX entry by entry: its constant 1 becomes 0, so the result is not a
// rotation.
Mat3 DRotX(double a) {
  Mat3 m;
  m << 0, 0, 0, 0, -std::sin(a), -std::cos(a), 0, std::cos(a), -std::sin(a);
  return m;
}
Mat3 DRotY(double a) {
  Mat3 m;
  m << -std::sin(a), 0, std::cos(a), 0, 0, 0, -std::cos(a), 0, -std::sin(a);
  return m;
}
Mat3 DRotZ(double a) {
  Mat3 m;
  m << -std::sin(a), -std::cos(a), 0, std::cos(a), -std::sin(a), 0, 0, 0, 0;
  return m;
}

// Here camera and point are offsets into x, not list indices: camera 2 starts at 12.
Vec3 Project(const VecX& x, int camera, int point) {
  return ProjectPoint(x.data() + camera, x.data() + point);
}

class ProjectionResidual : public CSparseFunction {
 public:
  ProjectionResidual(int camera, int point, int axis, double observed)
      : camera_(camera), point_(point), axis_(axis), observed_(observed) {}

  double Value(const VecX& x) override {
    const Vec3 p = Project(x, camera_, point_);
    return p[axis_] / p[2] - observed_;
  }

  // Adds nine entries, six for the camera and three for the point; the residual depends on no
  // other parameter.
  void Gradient(const VecX& x, CSparseVector* row) override {
    const ProjectionDerivatives parts(x.data() + camera_, x.data() + point_);
    double d_camera[6];
    double d_point[3];
    parts.Row(axis_, d_camera, d_point);
    for (int k = 0; k < 6; ++k) row->Add(camera_ + k, d_camera[k]);
    for (int k = 0; k < 3; ++k) row->Add(point_ + k, d_point[k]);
  }

 private:
  int camera_;
  int point_;
  int axis_;
  double observed_;
};

// weight (x_index - value), or weight (x_index - x_other - value) with a second index.
class BundleLinearResidual : public CSparseFunction {
 public:
  explicit BundleLinearResidual(const BundleLikeLinearTerm& term) : term_(term) {}
  double Value(const VecX& x) override {
    // A negative second index means there is none, and the term then holds a single parameter.
    const double other = term_.other >= 0 ? x[term_.other] : 0.0;
    return term_.weight * (x[term_.index] - other - term_.value);
  }
  void Gradient(const VecX& x, CSparseVector* row) override {
    row->Add(term_.index, term_.weight);
    if (term_.other >= 0) row->Add(term_.other, -term_.weight);
  }

 private:
  BundleLikeLinearTerm term_;
};

}  // namespace

Vec3 ProjectPoint(const double* camera, const double* point) {
  const Mat3 r = RotZ(camera[2]) * RotY(camera[1]) * RotX(camera[0]);
  return r * Vec3(point[0], point[1], point[2]) + Vec3(camera[3], camera[4], camera[5]);
}

ProjectionDerivatives::ProjectionDerivatives(const double* camera, const double* point) {
  const double ax = camera[0];
  const double ay = camera[1];
  const double az = camera[2];
  point_ = Vec3(point[0], point[1], point[2]);
  const Mat3 rx = RotX(ax);
  const Mat3 ry = RotY(ay);
  const Mat3 rz = RotZ(az);
  rotation_ = rz * ry * rx;
  projected_ = rotation_ * point_ + Vec3(camera[3], camera[4], camera[5]);
  // Each angle occurs in just one factor of the product, so its derivative replaces that factor
  // and keeps the other two.
  by_angle_[0] = rz * ry * DRotX(ax) * point_;
  by_angle_[1] = rz * DRotY(ay) * rx * point_;
  by_angle_[2] = DRotZ(az) * ry * rx * point_;
}

void ProjectionDerivatives::Row(int axis, double* d_camera, double* d_point) const {
  const Vec3& p = projected_;
  // d(p_axis / p_z) / dp.
  Vec3 dp = Vec3::Zero();
  dp[axis] = 1.0 / p[2];
  // The quotient rule, for axis 0 or 1 only, since axis 2 would overwrite the entry set above. For
  // p = (2, 1, 4) and axis 0, dp is (0.25, 0, -0.125).
  dp[2] = -p[axis] / (p[2] * p[2]);
  for (int k = 0; k < 3; ++k) d_camera[k] = by_angle_[k].dot(dp);
  // The translation is added directly to the camera-frame point, so its derivatives are dp
  // unchanged.
  for (int k = 0; k < 3; ++k) d_camera[3 + k] = dp[k];
  // The point passes through the rotation first, and the row dp^T R is the transpose of R^T dp.
  const Vec3 by_point = rotation_.transpose() * dp;
  for (int k = 0; k < 3; ++k) d_point[k] = by_point[k];
}

std::unique_ptr<CSparseFunction> MakeProjectionResidual(int camera_offset, int point_offset,
                                                        int axis, double observed) {
  return std::make_unique<ProjectionResidual>(camera_offset, point_offset, axis, observed);
}

BundleLikeProblem::BundleLikeProblem(const BundleLikeOptions& options) {
  std::mt19937 random(options.seed);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  camera_count_ = options.cameras;
  point_count_ = options.cameras * options.points_per_camera;
  // The counts must be set before this, as parameter_count() reads them. The defaults give 20
  // cameras and 200 points, so 120 + 600 = 720 parameters.
  truth = VecX::Zero(parameter_count());

  // Cameras along a dolly path, looking down +z with small wobbles.
  const double spacing = 0.1;
  for (int i = 0; i < camera_count_; ++i) {
    const Vec3 angles(uniform(-0.05, 0.05), uniform(-0.05, 0.05), uniform(-0.05, 0.05));
    const Vec3 centre(spacing * i, uniform(-0.1, 0.1), uniform(-0.1, 0.1));
    const Mat3 r = RotZ(angles[2]) * RotY(angles[1]) * RotX(angles[0]);
    truth.segment<3>(6 * i) = angles;
    // A camera at centre c maps X to R (X - c), which makes the translation -R c.
    truth.segment<3>(6 * i + 3) = -r * centre;
  }

  const int point_base = 6 * camera_count_;
  for (int j = 0; j < point_count_; ++j) {
    const int views = std::uniform_int_distribution<int>(options.min_views, options.max_views)(random);
    // Limits the run to the cameras there are: 8 views with 5 cameras become a span of 5, and
    // first can then only be 0.
    const int span = std::min(views, camera_count_);
    const int first = std::uniform_int_distribution<int>(0, camera_count_ - span)(random);
    // The mean path position of the cameras that see the point. With first 2 and span 4 they stand
    // at 0.2 to 0.5 and the middle is 0.1 * (2 + 1.5) = 0.35.
    const double middle = spacing * (first + 0.5 * (span - 1));
    const int point = point_base + 3 * j;
    truth.segment<3>(point) = Vec3(middle + uniform(-1.5, 1.5), uniform(-1.0, 1.0), uniform(4.0, 8.0));
    for (int i = first; i < first + span; ++i) {
      const Vec3 p = Project(truth, 6 * i, point);
      observations_.push_back({i, j, Vec2(p[0] / p[2], p[1] / p[2])});
      for (int axis = 0; axis < 2; ++axis) {
        owned_.push_back(MakeProjectionResidual(6 * i, point, axis, p[axis] / p[2]));
      }
      ++observation_count_;
    }
  }
  // Twelve parameters are the first two cameras; a problem with a single camera has only six to
  // hold.
  for (int k = 0; k < std::min(12, 6 * camera_count_); ++k) {
    linear_terms_.push_back({k, -1, truth[k], 100.0});
  }
  // Smoothness residuals measure the difference from the true one, so the truth keeps cost 0.
  for (int i = 0; options.smoothness_weight > 0.0 && i + 1 < camera_count_; ++i) {
    for (int k = 0; k < 6; ++k) {
      const int index = 6 * i + k;
      const int other = 6 * (i + 1) + k;
      const double difference = truth[index] - truth[other];
      linear_terms_.push_back({index, other, difference, options.smoothness_weight});
    }
  }
  for (const BundleLikeLinearTerm& term : linear_terms_) {
    owned_.push_back(std::make_unique<BundleLinearResidual>(term));
  }
  // These are borrowed pointers to objects held by owned_, in the same order, so they are valid
  // only as long as this problem exists.
  for (const auto& term : owned_) terms_.push_back(term.get());

  start = truth;
  for (int i = 0; i < camera_count_; ++i) {
    // The held cameras are perturbed too, so their priors start with an error: an angle off by
    // 0.01 at weight 100 gives a residual of 1.
    for (int k = 0; k < 3; ++k) start[6 * i + k] += uniform(-options.angle_noise, options.angle_noise);
    for (int k = 3; k < 6; ++k) {
      start[6 * i + k] += uniform(-options.translation_noise, options.translation_noise);
    }
  }
  // Points follow the cameras, so this covers the rest of the vector, three coordinates per point.
  for (int k = point_base; k < parameter_count(); ++k) {
    start[k] += uniform(-options.point_noise, options.point_noise);
  }
}

}  // namespace tirn
