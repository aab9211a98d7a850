// A synthetic sparse least-squares problem shaped like a bundle adjustment, for tests and benchmarks.
#include "support/bundle_like_problem.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "estimation/sparse_matrix.h"

namespace tirn {
namespace {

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

Vec3 Project(const VecX& x, int camera, int point) {
  const Mat3 r = RotZ(x[camera + 2]) * RotY(x[camera + 1]) * RotX(x[camera]);
  return r * x.segment<3>(point) + x.segment<3>(camera + 3);
}

class ProjectionResidual : public CSparseFunction {
 public:
  ProjectionResidual(int camera, int point, int axis, double observed)
      : camera_(camera), point_(point), axis_(axis), observed_(observed) {}

  double Value(const VecX& x) override {
    const Vec3 p = Project(x, camera_, point_);
    return p[axis_] / p[2] - observed_;
  }

  void Gradient(const VecX& x, CSparseVector* row) override {
    const double ax = x[camera_];
    const double ay = x[camera_ + 1];
    const double az = x[camera_ + 2];
    const Vec3 point = x.segment<3>(point_);
    const Mat3 rx = RotX(ax);
    const Mat3 ry = RotY(ay);
    const Mat3 rz = RotZ(az);
    const Mat3 r = rz * ry * rx;
    const Vec3 p = r * point + x.segment<3>(camera_ + 3);
    // d(p_axis / p_z) / dp.
    Vec3 dp = Vec3::Zero();
    dp[axis_] = 1.0 / p[2];
    dp[2] = -p[axis_] / (p[2] * p[2]);
    const Vec3 d_angles((rz * ry * DRotX(ax) * point).dot(dp), (rz * DRotY(ay) * rx * point).dot(dp),
                        (DRotZ(az) * ry * rx * point).dot(dp));
    for (int k = 0; k < 3; ++k) row->Add(camera_ + k, d_angles[k]);
    for (int k = 0; k < 3; ++k) row->Add(camera_ + 3 + k, dp[k]);
    const Vec3 d_point = r.transpose() * dp;
    for (int k = 0; k < 3; ++k) row->Add(point_ + k, d_point[k]);
  }

 private:
  int camera_;
  int point_;
  int axis_;
  double observed_;
};

// weight (x_index - value).
class PriorResidual : public CSparseFunction {
 public:
  PriorResidual(int index, double value, double weight)
      : index_(index), value_(value), weight_(weight) {}
  double Value(const VecX& x) override { return weight_ * (x[index_] - value_); }
  void Gradient(const VecX& x, CSparseVector* row) override { row->Add(index_, weight_); }

 private:
  int index_;
  double value_;
  double weight_;
};

}  // namespace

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
  truth = VecX::Zero(parameter_count());

  // Cameras along a dolly path, looking down +z with small wobbles.
  const double spacing = 0.1;
  for (int i = 0; i < camera_count_; ++i) {
    const Vec3 angles(uniform(-0.05, 0.05), uniform(-0.05, 0.05), uniform(-0.05, 0.05));
    const Vec3 centre(spacing * i, uniform(-0.1, 0.1), uniform(-0.1, 0.1));
    const Mat3 r = RotZ(angles[2]) * RotY(angles[1]) * RotX(angles[0]);
    truth.segment<3>(6 * i) = angles;
    truth.segment<3>(6 * i + 3) = -r * centre;
  }

  const int point_base = 6 * camera_count_;
  for (int j = 0; j < point_count_; ++j) {
    const int views = std::uniform_int_distribution<int>(options.min_views, options.max_views)(random);
    const int span = std::min(views, camera_count_);
    const int first = std::uniform_int_distribution<int>(0, camera_count_ - span)(random);
    const double middle = spacing * (first + 0.5 * (span - 1));
    const int point = point_base + 3 * j;
    truth.segment<3>(point) = Vec3(middle + uniform(-1.5, 1.5), uniform(-1.0, 1.0), uniform(4.0, 8.0));
    for (int i = first; i < first + span; ++i) {
      const Vec3 p = Project(truth, 6 * i, point);
      for (int axis = 0; axis < 2; ++axis) {
        owned_.push_back(MakeProjectionResidual(6 * i, point, axis, p[axis] / p[2]));
      }
      ++observation_count_;
    }
  }
  for (int k = 0; k < std::min(12, 6 * camera_count_); ++k) {
    owned_.push_back(std::make_unique<PriorResidual>(k, truth[k], 100.0));
  }
  for (const auto& term : owned_) terms_.push_back(term.get());

  start = truth;
  for (int i = 0; i < camera_count_; ++i) {
    for (int k = 0; k < 3; ++k) start[6 * i + k] += uniform(-options.angle_noise, options.angle_noise);
    for (int k = 3; k < 6; ++k) {
      start[6 * i + k] += uniform(-options.translation_noise, options.translation_noise);
    }
  }
  for (int k = point_base; k < parameter_count(); ++k) {
    start[k] += uniform(-options.point_noise, options.point_noise);
  }
}

}  // namespace tirn
