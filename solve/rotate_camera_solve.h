// The solve of a camera that only turns about a fixed centre (motion type ROTATION_ONLY), with a
// known, constant or variable focal length.
//
// Every pipeline orders the key frames of track linking around their best triple, makes the first
// two key frames a pair of homography cameras and adds up to three more as homography cameras
// (new rays and a homography adjustment after each), calibrates from those homographies (turning
// the rays into directions and every such key frame's homography into a rotation), adjusts the
// rotations, adds the remaining key frames as rotating cameras, gives every other frame its
// rotation (and focal length), optionally adjusts all frames, and finally expresses every pose
// relative to frame 0 and multiplies every track point by 300. Translations stay zero.
#pragma once

#include <cstdint>
#include <vector>

#include "solve/stage_clock.h"

class StructureMotion;

namespace tirn {

// Wall-clock and CPU seconds of each stage of one rotating-camera solve, for benchmarks.
struct RotateCameraStageSeconds {
  StageTime selection;         // ordering the key frames
  StageTime homography_phase;  // the first key frames as homography cameras
  StageTime calibration;       // intrinsics and rotations from their homographies
  StageTime rotation_phase;    // rotation adjustments and the remaining key frames
  StageTime frame_fits;        // every other frame's rotation (and focal length)
  StageTime full_adjustment;   // the optional adjustment of all frames
};

}  // namespace tirn

// A tracker class that holds nothing; the rotating-camera solves are the free functions below.
class RotateCameraTracker {
 public:
  virtual ~RotateCameraTracker() = default;
};

// Runs the pipeline of the model's camera model: 0x1111 (everything known), 0x1112 (focal length
// constant, fitted once from the default or given start) or 0x1114 (focal length per frame).
// Any other camera model prints "Unsupport Type!\n" and returns false without touching the model.
bool TrackRotateCamera(StructureMotion* model, tirn::RotateCameraStageSeconds* seconds = nullptr);

// The pipelines. Each returns true once its steps have run. Failures end it with false:
// - fewer than three linked key frames (or one that names no frame): a line, nothing changed;
// - a robust fit with too few points: "Insufficient error!\n", inverse poses refreshed, the
//   model left as far as the solve came;
// - a calibration that finds no focal length (constant and variable): a line, inverse poses
//   refreshed.
bool TrackRotateCameraFocalKnown(StructureMotion* model,
                                 tirn::RotateCameraStageSeconds* seconds = nullptr);
bool TrackRotateCameraFocalConstant(StructureMotion* model,
                                    tirn::RotateCameraStageSeconds* seconds = nullptr);
bool TrackRotateCameraFocalVariable(StructureMotion* model,
                                    tirn::RotateCameraStageSeconds* seconds = nullptr);

// Frames a and b become the first two homography cameras: a RANSAC homography (4-point samples,
// one iteration per shared track, 3 pixels) from a's pixels to b's, a's homography the identity,
// rays (plane points in a's pixels) for the tracks they share, then a homography adjustment of
// the two (10 iterations). Returns true. Throws InsufficientPointsException when the frames share
// fewer than four tracks.
bool InitHomographyPair(StructureMotion* model, int32_t frame_a, int32_t frame_b);

// InitHomographyPair on the first two keys, then every further key added as a homography camera
// (10 iterations). Returns true; false, with a line, for fewer than two keys.
bool InitHomographyKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys);

// Every frame's rotation from its homography: M = K_i^-1 H_i K_0 (effective intrinsics) divided by
// the real cube root of its determinant, set as pose [M | 0] with inverse pose [M^T | 0]; prints
// "det:%f\n" and "no:%d\t anglex:%f\t angley:%f\t i,anglez:%f\n" (the Z-Y-X angles of M^T in
// degrees). A frame whose M is singular or not finite keeps its pose and a line says so. Returns
// the frame count.
int32_t InitRotationsFromHomographies(StructureMotion* model);
