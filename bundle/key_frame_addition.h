// Adding a key frame to a freely moving camera's reconstruction: a first camera by resection
// against the existing points, new points with the neighbouring key frames, then the scheduler
// (or one global or local adjustment) of the intrinsic model.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

// The new frame gets the model's intrinsic matrix and a camera from ResectFrame (inlier threshold
// 3 px); new points are triangulated with the next key frame in frame order, then with the
// previous one; the frame is appended to `keys` and the scheduler runs with it as the only
// variable key frame. Returns the scheduler's result. The resection's InsufficientPointsException
// passes through, and `keys` then stays as it was.
double AddKeyFrameFocalKnown(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                             int32_t iterations);
double AddKeyFrameFocalConstant(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                                int32_t iterations);
// The new frame starts from the next key frame's pose and focal scale (the previous one's when
// it comes last; its own when the key list is empty, with a line saying so) and is resected with
// an unknown focal length (ResectFrameWithFocal), that pose serving as the guess.
double AddKeyFrameFocalVariable(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                                int32_t iterations);

// The same first steps, then one adjustment: the global one of the model (restoring outliers)
// when `local` is 0, the local one of the new (last) key frame otherwise.
double AddKeyFrameFocalKnownDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                   int32_t frame, int32_t iterations, int32_t local);
double AddKeyFrameFocalConstantDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                      int32_t frame, int32_t iterations, int32_t local);
double AddKeyFrameFocalVariableDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                      int32_t frame, int32_t iterations, int32_t local);
