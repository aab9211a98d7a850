// Bundle adjustment of a camera that turns about a fixed centre: the rotations (and focal
// factors) of listed frames and the viewing directions (X, Y, 1) of the tracks they see, with the
// write-back of the directions and the per-frame outlier removal that follows.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "bundle/ba_variable.h"

class StructureMotion;

// Every driver: the selected automatic tracks (never manual ones) with a point (status 1 or 2)
// that two or more listed frames observe enter with their X and Y (the stored Z is ignored); each
// observation is a residual pair on the frame's normalised coordinates weighted by the frame's
// effective focal lengths, so the figures are pixels. A frame without camera variables keeps its
// rotation (and focal length). The drivers print their title, "pointNumber:%d\n" (observations),
// "before:%.7lf\n" and "after:%.7lf\n" (RMS of the residual pairs), solve with the plain sparse
// optimizer, write back the frames and the directions (Z = 1, status 1), remove each listed
// frame's outliers at factor 3.5 and return the "after" figure. Without an entered track the
// optimizer does not run, both figures and the result are not numbers and the model stays as it
// was. Key lists are used in their order, duplicates included.

// Every listed frame but the first has its angles free; the first holds still.
double RotationGlobalBundleAdjustFocalKnown(StructureMotion* model,
                                            const std::vector<int32_t>& keys, int32_t iterations);
// As the known-focal driver with one shared focal factor from 1.0; afterwards the model's focal
// scale is multiplied by it and every listed frame receives the model's new intrinsic matrix.
// Prints "bef:%f,%f,%f\n" and "aft:%f,%f,%f\n" with the angles of each frame but the first.
double RotationGlobalBundleAdjustFocalConstant(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               int32_t iterations);
// As the known-focal driver with a focal factor per frame (the first frame's too), by which each
// frame's focal scale is multiplied. Prints "bef:%f,%f,%f\n" per frame but the first.
double RotationGlobalBundleAdjustFocalVariable(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               int32_t iterations);

// Only the last listed frame moves (the variable-focal one with its focal factor) and only
// tracks it observes enter. The key list must not be empty.
double RotationLocalBundleAdjustFocalKnown(StructureMotion* model,
                                           const std::vector<int32_t>& keys, int32_t iterations);
double RotationLocalBundleAdjustFocalVariable(StructureMotion* model,
                                              const std::vector<int32_t>& keys,
                                              int32_t iterations);

// The frames of `variables` move (found in the key list by their first match) and only tracks
// that one of them observes enter. Afterwards `variables` is replaced, in key-list order, by the
// key frames but the first that observe an entered track. The constant-focal driver frees one
// shared factor f and gives every listed frame the focal lengths fx s f (s the model's focal
// scale, which becomes 1); the variable-focal one multiplies each moving frame's focal scale by
// its own factor.
double RotationHierarchyBundleAdjustFocalKnown(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               std::vector<int32_t>* variables,
                                               int32_t iterations);
double RotationHierarchyBundleAdjustFocalConstant(StructureMotion* model,
                                                  const std::vector<int32_t>& keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations);
double RotationHierarchyBundleAdjustFocalVariable(StructureMotion* model,
                                                  const std::vector<int32_t>& keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations);

// Stores the adjusted directions: records of kind 7 give X, of kind 8 give Y, Z becomes 1 and the
// status 1 ("update error!\n" for a track rejected by the length test). The model is not
// otherwise used.
void WriteBackTrackPointsRotation(StructureMotion* model, const tirn::VecX& x,
                                  const std::vector<BAVariable>& variables);

// Measures every automatic feature of the frame whose track has a point: the pixel distance,
// with the frame's effective focal lengths, between its normalised coordinates and the track's
// point seen through the frame's rotation; then marks the tracks beyond factor times the frame's
// RMSE.
void RemoveOutlierPointsRotation(StructureMotion* model, int32_t frame_number, double factor);
