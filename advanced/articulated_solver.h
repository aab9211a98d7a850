// Two tracked points joined by one rigid segment (a limb, a door on its hinge), recovered in 3D
// over the first frames of a solved sequence from their manual tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math_types.h"

class MatchSet;
class StructureMotion;

namespace tirn {

// The number of leading frames the segment solve works on: each track must be seen in exactly
// these frames as its first observations.
inline constexpr int kArticulatedFrames = 19;

// A known depth of a point in the camera of one frame.
struct DepthAnchor {
  int32_t frame = 0;
  double depth = 0.0;
};

// Sizes and costs of the last solve, for callers that report them.
struct ArticulatedSolveReport {
  int variables = 0;
  int projection_terms = 0;
  int anchor_terms = 0;
  int smoothness_terms = 0;
  int joint_terms = 0;
  int prior_terms = 0;
  double start_cost = 0.0;
  double final_cost = 0.0;
  int TermCount() const {
    return projection_terms + anchor_terms + smoothness_terms + joint_terms + prior_terms;
  }
};

// L = |B - A|, theta = asin((B - A).z / L), phi = atan2((B - A).x, (B - A).y) over L cos(theta):
// the length, elevation and azimuth of the direction the soft joint uses.
void ComputeSegmentAngles(const Vec3& a, const Vec3& b, double* length, double* theta, double* phi);

// Offsets that bring the depths of a point seen from frames b and c back to what frame a would
// see of the same point while it stands still: with X (camera a), p = -(depth change of X from
// camera a to camera b) and q = -(the same from camera a to camera c). A point that does not move
// has 2 (z_b + p) - z_a - (z_c + q) = 0.
void ComputeDepthOffsets(const StructureMotion& model, const Vec3& x, int32_t a, int32_t b,
                         int32_t c, double* p, double* q);

}  // namespace tirn

namespace ArticulatedSFM {

class SparsePointsSolver {
 public:
  virtual ~SparsePointsSolver() = default;

  // Solves the two ends A and B of one segment over frames 0..18 of `model`. points_a and
  // points_b hold one starting point per frame (camera coordinates of that frame) and receive
  // the solved points in world coordinates (entries from 19 on are left alone). Anchors fix
  // known depths; segment_length starts and holds the segment's length. The inputs are checked
  // first: false with the reason in *error and nothing changed when a track is not seen in
  // frames 0..18 as its first 19 observations, a frame is missing, a point list is short, or an
  // anchor names a frame outside 0..18 or one its track does not see. Prints the starting values,
  // the term costs before and after the solve and the solved world points.
  static bool SolveArticulatedPoints(StructureMotion& model, MatchSet& track_a, MatchSet& track_b,
                                     std::vector<tirn::Vec3>& points_a,
                                     std::vector<tirn::Vec3>& points_b,
                                     const std::vector<tirn::DepthAnchor>& anchors_a,
                                     const std::vector<tirn::DepthAnchor>& anchors_b,
                                     double segment_length, std::string* error,
                                     tirn::ArticulatedSolveReport* report = nullptr);

  // The solve's terms on one small fixed problem (an anchored end, a projected end, a length
  // prior and a joint); prints the final cost and values and returns the final cost.
  static double SelfTest();
};

}  // namespace ArticulatedSFM
