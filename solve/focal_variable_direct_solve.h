// The solve of a camera whose focal length varies from frame to frame that adds its key frames
// one by one under bundle adjustment, starting from a metric three-frame reconstruction.
#pragma once

#include <cstdint>

class StructureMotion;

// The key frames enter in the order KeyFrameEntryOrder gives ("\nkey frame count:%d\n"); the
// first three are reconstructed by InitFromKeyTripleFocalVariable (100 iterations); each further
// one is added by AddKeyFrameFocalVariableDirect (20 iterations, local adjustment), followed by a
// global focal-variable adjustment of the key frames added so far (restoring outliers, 20
// iterations) while fewer than five were there before it or when the addition's error exceeds
// 0.6, and by the scene-scale normalisation. Every other frame, in increasing order, is resected
// with an unknown focal length (3 px) from the pose of the frame before it; frame 0, when it is no
// key frame, starts from its own pose. Prints "\ntrack time:%f\n"; runs the full focal-variable
// adjustment when "Full Bundle Adjust" is set; moves the world origin to frame 0's camera and
// prints "\ntrack time:%f". A robust fit that runs out of points ends the solve with
// "Insufficient error!\n", the inverse poses refreshed and false, keeping what it did so far; too
// few key frames end it with a line and false before anything is solved.
bool TrackFocalVariableDirect(StructureMotion* model);

// From key frames a, b, c (in sequence order): the two-view pose of a and c
// (InitTwoViewPoseFocalVariable), b resected with an unknown focal length against a's pose (3 px),
// new points from (a, b) and (b, c), then the focal-variable adjustment of the three with outlier
// restoration and `iterations`. InsufficientPointsException passes through.
void InitFromKeyTripleFocalVariable(StructureMotion* model, int32_t a, int32_t b, int32_t c,
                                    int32_t iterations);
