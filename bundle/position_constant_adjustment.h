// Adjustment of a camera that only turns about one fixed position, against known track points.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

// Both refine each listed frame's orientation (the Z-Y-X Euler angles of its camera-to-world
// rotation) and one camera centre that every listed frame shares, started at the first listed
// frame's centre; track points are data and stay as they are, and no outlier is marked. Every
// listed frame receives the shared centre and its own adjusted rotation, pose and inverse pose
// alike. Returns the reprojection RMSE after the solve in pixels (unit: the first listed frame's
// effective focal length). A list that is empty or names a missing frame is refused with a
// printed line; a problem without any term is not solved. Either way the model is left as it
// was and the result is not a number.

// Also refines one focal factor that all frames share, against every observation of the manual
// tracks that have a point (status 1 or 2); the model's focal lengths are multiplied by it and
// every listed frame receives the new intrinsic matrix.
double PositionConstantBundleAdjustFocalConstant(StructureMotion* model,
                                                 const std::vector<int32_t>& frames,
                                                 int32_t iterations);

// Keeps the focal length; uses the selected automatic tracks, then the manual tracks, that have a
// point and are seen in two or more listed frames, a manual observation weighing 10.0.
double PositionConstantBundleAdjustFocalKnown(StructureMotion* model,
                                              const std::vector<int32_t>& frames,
                                              int32_t iterations);
