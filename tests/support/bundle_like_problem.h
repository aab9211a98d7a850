// A synthetic sparse least-squares problem shaped like a bundle adjustment, for tests and benchmarks.
#pragma once

#include <memory>
#include <vector>

#include "base/math_types.h"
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
  // Weight of the smoothness residuals w (c_i,k - c_i+1,k) between the 6 parameters of
  // neighbouring cameras, which couple every camera with the next as a smoothed camera path
  // does; 0 adds none.
  double smoothness_weight = 0.0;
};

// One observation: the projection of a point by a camera (indices into the camera and point
// lists, not parameter offsets) and the noise-free image position it gives at the truth.
struct BundleLikeObservation {
  int camera = 0;
  int point = 0;
  Vec2 observed = Vec2::Zero();
};

// weight (x_index - value), a stiff prior holding one parameter, or, with a second index,
// weight (x_index - x_other): a smoothness residual.
struct BundleLikeLinearTerm {
  int index = 0;
  int other = -1;
  double value = 0.0;
  double weight = 0.0;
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
  // The structure the residuals were made from, for building the same problem elsewhere: each
  // observation gives the x and then the y residual; the linear terms follow all of them.
  const std::vector<BundleLikeObservation>& observations() const { return observations_; }
  const std::vector<BundleLikeLinearTerm>& linear_terms() const { return linear_terms_; }

  VecX truth;
  VecX start;

 private:
  std::vector<std::unique_ptr<CSparseFunction>> owned_;
  std::vector<CSparseFunction*> terms_;
  std::vector<BundleLikeObservation> observations_;
  std::vector<BundleLikeLinearTerm> linear_terms_;
  int camera_count_ = 0;
  int point_count_ = 0;
  int observation_count_ = 0;
};

// The camera-frame point R X + t of a point X by a camera of the problem (6 parameters: Z-Y-X
// Euler angles, then translation).
Vec3 ProjectPoint(const double* camera, const double* point);

// The projection of a point by a camera of the problem (6 parameters: Z-Y-X Euler angles, then
// translation) with the parts its derivatives share, so that the two rows of one observation
// cost one rotation.
class ProjectionDerivatives {
 public:
  ProjectionDerivatives(const double* camera, const double* point);
  // The camera-frame point R X + t.
  const Vec3& projected() const { return projected_; }
  // Derivatives of projected()[axis] / projected()[2] by the camera's 6 and the point's 3
  // parameters.
  void Row(int axis, double* d_camera, double* d_point) const;

 private:
  Vec3 point_;
  Mat3 rotation_;
  Vec3 projected_;
  // d(R X) / d angle for the three angles.
  Vec3 by_angle_[3];
};

// One coordinate (axis 0: x, 1: y) of a projection residual, exposed for derivative tests.
std::unique_ptr<CSparseFunction> MakeProjectionResidual(int camera_offset, int point_offset,
                                                        int axis, double observed);

}  // namespace tirn
