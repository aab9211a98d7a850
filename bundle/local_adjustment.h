// Local adjustment: the camera of the key list's last key frame, just added, and the points it
// sees, against every other key frame held fixed.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

// The last key frame's camera moves (with the shared focal factor in the focal-constant driver,
// its own focal scale in the focal-variable ones), together with the points of the tracks it
// observes that two or more key frames see. The known and constant drivers solve plainly and
// then robustly, the variable ones robustly only. Afterwards the outliers of every key frame are
// marked: factor 5.0 for the last key frame and 10.0 for the others (known), 8.0 (constant), 4.0
// (variable), 5.5 (tolerant). Returns the reprojection RMSE after the solve in pixels; without
// any term the optimizer is skipped, nothing changes and the result is not a number.
double LocalBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                   int32_t iterations);
double LocalBundleAdjustFocalConstant(StructureMotion* model, const std::vector<int32_t>* keys,
                                      int32_t iterations);
double LocalBundleAdjustFocalVariable(StructureMotion* model, const std::vector<int32_t>* keys,
                                      int32_t iterations);
double LocalBundleAdjustFocalVariableTolerant(StructureMotion* model,
                                              const std::vector<int32_t>* keys,
                                              int32_t iterations);
