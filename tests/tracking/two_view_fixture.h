// Point pairs seen by two cameras: true pairs from 3D points, then pairs placed well off their
// epipolar lines.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace sift_test {

// `inliers` true pairs followed by `outliers` pairs whose second point lies at least 10 pixels
// from the first point's epipolar line (320 x 240 pictures, focal 500).
inline std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> TwoViewPairs(int inliers, int outliers,
                                                                            unsigned seed = 9) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(-1.5, 1.5), depth(4.0, 8.0), pix(0.0, 320.0);
  Eigen::Matrix3d K;
  K << 500, 0, 160, 0, 500, 120, 0, 0, 1;
  const Eigen::Matrix3d R =
      Eigen::AngleAxisd(0.08, Eigen::Vector3d(0.2, 1.0, 0.1).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(-0.4, 0.05, 0.03);
  Eigen::Matrix3d tx;
  tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  const Eigen::Matrix3d F = K.inverse().transpose() * tx * R * K.inverse();
  auto project = [&](const Eigen::Vector3d& X) {
    const Eigen::Vector3d p = K * X;
    return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z());
  };
  std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> pairs;
  for (int i = 0; i < inliers + outliers; ++i) {
    const Eigen::Vector3d X(px(rng), px(rng), depth(rng));
    const Eigen::Vector2d a = project(X);
    Eigen::Vector2d b = project(R * X + t);
    if (i >= inliers) {
      const Eigen::Vector3d line = F * Eigen::Vector3d(a.x(), a.y(), 1.0);
      do {
        b = Eigen::Vector2d(pix(rng), pix(rng) * 0.75);
      } while (std::fabs(line.dot(Eigen::Vector3d(b.x(), b.y(), 1.0))) / line.head<2>().norm() < 10.0);
    }
    pairs.emplace_back(a, b);
  }
  return pairs;
}

}  // namespace sift_test
