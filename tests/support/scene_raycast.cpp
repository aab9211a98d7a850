// Finds the nearest textured surface under a picture position for one camera.
#include "support/scene_raycast.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tirn::kit {

// Reduces each surface the camera can see to an inverse homography, a size and a picture bounding
// box, then answers picture positions by testing these candidates and keeping the nearest hit.
// Cast tries every candidate, while CandidatesForRows and CastAmong split the same work so that a
// renderer filters once per row. The indices handed out by CandidatesForRows refer to this
// object's own candidate list, not to scene.surfaces, so they must go back to the same raycaster.
FrameRaycaster::FrameRaycaster(const Scene& scene, const Camera& camera) {
  const Eigen::Vector3d centre = camera.Centre();
  const double inf = std::numeric_limits<double>::infinity();
  for (int s = 0; s < static_cast<int>(scene.surfaces.size()); ++s) {
    const Surface& surface = scene.surfaces[s];
    const double side = surface.Normal().dot(centre - surface.origin);
    if (side == 0.0 || (side < 0.0 && !surface.two_sided)) continue;
    Eigen::Matrix3d h;
    h.col(0) = camera.K * (camera.R * surface.axis_u);
    h.col(1) = camera.K * (camera.R * surface.axis_v);
    h.col(2) = camera.K * camera.ToCamera(surface.origin);
    // The plane through the camera centre is seen edge-on: it covers no area of the picture.
    if (h.determinant() == 0.0) continue;
    // h (u, v, 1) equals depth * (x, y, 1), so the inverse yields (u, v, 1) / depth; its third row
    // is the 1 / depth that Test evaluates first.
    const Eigen::Matrix3d g = h.inverse();
    Candidate c;
    c.surface = s;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) c.g[3 * r + k] = g(r, k);
    c.size_u = surface.size_u;
    c.size_v = surface.size_v;
    c.x0 = c.y0 = inf;
    c.x1 = c.y1 = -inf;
    bool behind = false;
    for (double a : {0.0, surface.size_u}) {
      for (double b : {0.0, surface.size_v}) {
        const Eigen::Vector3d p = h * Eigen::Vector3d(a, b, 1.0);
        // A corner at or behind the camera has no usable projection, so it must not reach the
        // divisions below; the negated test also catches NaN.
        if (!(p.z() > 1e-9)) {
          behind = true;
          continue;
        }
        c.x0 = std::min(c.x0, p.x() / p.z());
        c.x1 = std::max(c.x1, p.x() / p.z());
        c.y0 = std::min(c.y0, p.y() / p.z());
        c.y1 = std::max(c.y1, p.y() / p.z());
      }
    }
    if (behind) {  // part of the rectangle is behind the camera: its picture is unbounded
      c.x0 = c.y0 = -inf;
      c.x1 = c.y1 = inf;
    }
    candidates_.push_back(c);
  }
}

bool FrameRaycaster::Test(const Candidate& c, double x, double y, SurfaceHit* best) const {
  if (x < c.x0 || x > c.x1 || y < c.y0 || y > c.y1) return false;
  const double w = c.g[6] * x + c.g[7] * y + c.g[8];  // 1 / depth
  if (!(w > 0.0)) return false;
  // Compares depths without dividing: with a best depth of 4, w = 0.2 (depth 5) gives 0.8 and is
  // rejected, while w = 0.5 (depth 2) gives 2 and goes on. On a tie the earlier candidate stays.
  if (best->surface >= 0 && w * best->depth <= 1.0) return false;  // not nearer
  const double inverse = 1.0 / w;
  const double u = (c.g[0] * x + c.g[1] * y + c.g[2]) * inverse;
  const double v = (c.g[3] * x + c.g[4] * y + c.g[5]) * inverse;
  if (u < 0.0 || u > c.size_u || v < 0.0 || v > c.size_v) return false;
  best->surface = c.surface;
  best->u = u;
  best->v = v;
  best->depth = inverse;
  return true;
}

SurfaceHit FrameRaycaster::Cast(double x, double y) const {
  SurfaceHit best;
  for (const Candidate& c : candidates_) Test(c, x, y, &best);
  return best;
}

void FrameRaycaster::CandidatesForRows(double y0, double y1, std::vector<int>* out) const {
  out->clear();
  for (int i = 0; i < static_cast<int>(candidates_.size()); ++i) {
    if (candidates_[i].y1 >= y0 && candidates_[i].y0 <= y1) out->push_back(i);
  }
}

SurfaceHit FrameRaycaster::CastAmong(const std::vector<int>& candidates, double x, double y) const {
  SurfaceHit best;
  for (int i : candidates) Test(candidates_[i], x, y, &best);
  return best;
}

}  // namespace tirn::kit
