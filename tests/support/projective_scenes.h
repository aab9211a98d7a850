// Projective reconstructions made from a model that holds a metric one (true poses and points):
// every key camera times a projective transform G and a scale of its own, the points by G^-1, as
// a projective solve could have found them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class CameraMotion;

namespace tirn::kit {

// G = [I 0; g^T 1]: it fixes the first camera at [I | 0] and moves the plane at infinity.
Mat4 ProjectiveTransformG(const Vec3& g);

struct ProjectiveStartOptions {
  Vec3 g{0.01, -0.015, 0.03};
  // Scale of each key camera after the first (cycled when shorter than the key list); negative
  // scales flip a camera's sign, which a projective reconstruction cannot see.
  std::vector<double> scales{1.0};
  // Each entry of each camera after the first is multiplied by 1 + perturbation u, u uniform in
  // [-1, 1]; 0 keeps the cameras exact.
  double perturbation = 0.0;
  uint64_t seed = 1;
};

// What the projective start replaced, for checks against the truth.
struct ProjectiveStartTruth {
  std::vector<Mat4> metric_poses;  // per key, world = the first key's camera frame
  Mat4 g = Mat4::Identity();
};

// The world becomes the camera frame of keys[0] (AlignWorldToFrame); then every other key's pose
// gets the first three rows of scale * [R | t] G (perturbed as asked; the fourth row stays
// (0, 0, 0, 1)), and every track point with status 1 or 2 becomes G^-1 X dehomogenised. The
// poses of frames not in the list and the inverse poses stay metric.
void MakeProjectiveStart(CameraMotion* model, const std::vector<int32_t>& keys,
                         const ProjectiveStartOptions& options, ProjectiveStartTruth* truth);

// Scales cycling through +-[0.5, 3]: the bench's spread of projective camera scales.
std::vector<double> SpreadProjectiveScales();

}  // namespace tirn::kit
