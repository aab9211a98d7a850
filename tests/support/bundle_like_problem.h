// A synthetic sparse least-squares problem shaped like a bundle adjustment, for tests and benchmarks.
#pragma once

#include <memory>
#include <vector>

#include "estimation/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

struct BundleLikeOptions {
  int cameras = 20;
  // Points created per camera; each is seen by a run of consecutive cameras, as tracks of a
  // video are.
  int points_per_camera = 10;
  int min_views = 3;
  int max_views = 10;
  unsigned seed = 1;
  // Uniform perturbations of the start: camera angles (radians), translations, point positions.
  double angle_noise = 0.01;
  double translation_noise = 0.05;
  double point_noise = 0.05;
};

// Cameras with 6 parameters (Z-Y-X Euler angles x, y, z, then translation t of X_cam = R X + t)
// followed by points with 3. Each observation gives two residuals, the x and y of the projection
// (X_cam.x / X_cam.z, X_cam.y / X_cam.z) minus the noise-free observation, so the truth has cost
// 0. The first two cameras are held at the truth by stiff prior residuals, which removes the
// similarity ambiguity: the truth is the only minimum nearby.
class BundleLikeProblem {
 public:
  explicit BundleLikeProblem(const BundleLikeOptions& options);

  const std::vector<CSparseFunction*>& terms() const { return terms_; }
  int camera_count() const { return camera_count_; }
  int point_count() const { return point_count_; }
  int observation_count() const { return observation_count_; }
  int parameter_count() const { return 6 * camera_count_ + 3 * point_count_; }

  VecX truth;
  VecX start;

 private:
  std::vector<std::unique_ptr<CSparseFunction>> owned_;
  std::vector<CSparseFunction*> terms_;
  int camera_count_ = 0;
  int point_count_ = 0;
  int observation_count_ = 0;
};

// One coordinate (axis 0: x, 1: y) of a projection residual, exposed for derivative tests.
std::unique_ptr<CSparseFunction> MakeProjectionResidual(int camera_offset, int point_offset,
                                                        int axis, double observed);

}  // namespace tirn
