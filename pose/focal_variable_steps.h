// Single-frame steps of the focal-variable solve that change a frame's focal length together with
// its pose: the fit relative to a reference camera with priors, the focal correction from a
// homography, and the fit with a focal prior.
#pragma once

#include <cstdint>

#include "base/math_types.h"

class StructureMotion;

// Fits the frame's focal scale and its pose relative to `reference_pose` (world to camera, only
// read) to its automatic features whose track has a point, starting from the frame's focal scale
// s0 and current pose. Two priors: one draws the focal scale towards f0 with strength b, one
// draws the camera centre towards the reference centre with strength c; each starts at b^2 or
// c^2 times the starting reprojection cost. A prior whose starting distance is 0 (s0 = f0, or
// the centres coincide) has no defined weight and is left out. Sets the frame's focal scale,
// normalised coordinates and pose (not its inverse pose); returns the error after the fit in
// pixels, priors included, measured with the pixel factor of s0.
double OptimizeFramePoseFocalRelative(StructureMotion* model, int32_t frame_index,
                                      const tirn::Mat4& reference_pose, double f0, double b,
                                      double c, int iterations);

// Corrects the frame's focal scale and rotation from the homography between the projections of
// its known points under `pose` and its observed features: the camera turns about its own centre
// and its focal length is multiplied by the homography's scale. `pose` must be the frame's own
// pose slot, since the acceptance test reads the frame's reprojection error. The correction is
// kept only when the new error is a number and not above the old one; otherwise the focal scale,
// the normalised coordinates and `pose` are put back as they were.
void AdjustFocalByHomography(StructureMotion* model, int32_t frame_index, tirn::Mat4& pose);

// Fits the frame's focal scale and pose to its automatic features whose track has a point,
// starting from `pose` and the frame's focal scale s0, with a prior of strength b that draws the
// focal scale towards f0 (left out when s0 = f0). Writes the frame's pose, inverse pose and focal
// scale, refreshes its normalised coordinates and copies the pose into `pose`; with
// `mark_outliers` the tracks whose error in the frame exceeds outlier_factor times the result are
// marked outliers. Returns the error after the fit in pixels, prior included.
double OptimizeFramePoseFocalPrior(StructureMotion* model, int32_t frame_index, tirn::Mat4& pose,
                                   double f0, double b, bool mark_outliers, int outlier_factor,
                                   int iterations);
