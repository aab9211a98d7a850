// How well the tracks of a set of frames fix their focal length: the relative standard deviation
// of the focal variables of a metric adjustment, from the curvature of its cost.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

namespace tirn {

// sigma(f) / f of the shared focal length of the focal-constant adjustment of `frames` at the
// model's current cameras and points; infinity when the tracks leave it free (a camera that only
// translates fits any focal length once the scene is stretched sideways with it) or the problem
// has too few observations to tell. The larger of two measures: one that takes every
// observation's error as independent, and one that lets the errors of each track agree with each
// other, as a drifting tracker leaves them (see RelativeSpreads in the source).
double SharedFocalSpread(StructureMotion* model, const std::vector<int32_t>& frames);

// The same for each frame's own focal scale in the focal-variable adjustment of `frames`, in
// list order, from the first measure only.
std::vector<double> FrameFocalSpreads(StructureMotion* model, const std::vector<int32_t>& frames);

}  // namespace tirn
