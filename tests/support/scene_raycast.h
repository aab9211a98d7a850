// Finds the nearest textured surface under a picture position for one camera.
#pragma once

#include <vector>

#include "support/pinhole_camera.h"
#include "support/scene_geometry.h"

namespace tirn::kit {

struct SurfaceHit {
  int surface = -1;  // -1: nothing hit
  double u = 0.0;
  double v = 0.0;
  double depth = 0.0;  // camera z of the hit
};

// Each surface is a plane, so picture -> surface coordinates is a homography: G maps (x, y, 1) to
// (u, v, 1) / depth. Surfaces seen edge-on or from their back (one-sided) are left out.
class FrameRaycaster {
 public:
  FrameRaycaster(const Scene& scene, const Camera& camera);

  SurfaceHit Cast(double x, double y) const;

  // Surfaces that may cover some of the rows in [y0, y1] (a cheap pre-filter for renderers).
  void CandidatesForRows(double y0, double y1, std::vector<int>* out) const;
  SurfaceHit CastAmong(const std::vector<int>& candidates, double x, double y) const;

 private:
  struct Candidate {
    int surface;
    double g[9];  // row-major picture -> surface homography
    double size_u, size_v;
    double x0, y0, x1, y1;  // picture bounding box (the whole plane when it crosses the camera)
  };
  bool Test(const Candidate& c, double x, double y, SurfaceHit* best) const;

  std::vector<Candidate> candidates_;
};

}  // namespace tirn::kit
