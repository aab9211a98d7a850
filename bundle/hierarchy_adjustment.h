// Hierarchical adjustment: the cameras of a subset of the key frames, the variable ones, with the
// points they see, while the other key frames hold still; afterwards the subset grows to every
// key frame (but the first) that sees one of the adjusted tracks.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

// Tracks with a point that a variable key frame sees and two or more key frames see enter.
// Every variable key frame gets camera variables (also one no entered track observes, which is
// written back unchanged); the focal-constant driver adds the shared focal factor, the
// focal-variable one each variable frame's focal scale. After the solve and write-back each
// variable key frame's outliers are marked at factor 8.0, and `variables` is replaced, in
// key-list order, by the key frames other than the first that observe an entered track. The
// known driver solves plainly, the constant one plainly and timed, the variable one robustly.
// Returns the reprojection RMSE after the solve in pixels; without any term the optimizer is
// skipped, the model is left as it was, the result is not a number and `variables` empties.
// Note the argument order: the known driver takes the key list first.
double HierarchyBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                       std::vector<int32_t>* variables, int32_t iterations);
double HierarchyBundleAdjustFocalConstant(StructureMotion* model, std::vector<int32_t>* variables,
                                          const std::vector<int32_t>* keys, int32_t iterations);
double HierarchyBundleAdjustFocalVariable(StructureMotion* model, std::vector<int32_t>* variables,
                                          const std::vector<int32_t>* keys, int32_t iterations);
