// The free-move solve of a camera whose focal length is known or constant over the sequence, its
// per-frame poses and its refinement.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/focal_determination.h"
#include "solve/stage_clock.h"

class StructureMotion;

namespace tirn {

// Wall-clock and CPU seconds of each stage of one free-move solve, for benchmarks.
struct FreeMoveStageSeconds {
  StageTime selection;          // ordering the key frames (triple scoring)
  StageTime initial_triple;
  StageTime key_frames;         // every further key frame added under adjustment
  StageTime global_adjustment;  // the adjustment of all key frames together
  StageTime frame_poses;        // resection and pose fits of the other frames
  StageTime full_adjustment;
};

// How well the tracks fix the focal lengths of the key frames of a varying focal length: the
// largest relative spread, kept as the model's solved_focal_spread, with a line when the pictures
// leave them open.
void ReportFrameFocalSpread(StructureMotion* model, const std::vector<int32_t>& keys);

// Every projection stays the same when the scene and the camera centres are mirrored through the
// origin, so the adjustments cannot tell a reconstruction from its mirror image, whose points lie
// behind the cameras; a camera moving straight ahead can reach it through near-parallel rays.
// When most observations of the key frames lie behind their camera, mirrors points and centres
// back (after a line): rotations and reprojections do not change.
void FaceSceneForward(StructureMotion* model, const std::vector<int32_t>& keys);
// How well the key frames, adjusted together with one unknown focal length, fix it: the model's
// solved_focal_spread, with a line when the pictures do not determine it (see FocalDetermined).
// Whether the cameras are a result at all is judged once the solve ends (JudgeSolve).
void MeasureKeyFrameFocalSpread(StructureMotion& model, const std::vector<int32_t>& keys);
// Frames before the first of the linked key frames, by resection with the threshold; a frame with
// too few points keeps its pose (with a line) when `keep_going` is set, otherwise the resection's
// InsufficientPointsException passes through.
void ResectLeadingFrames(StructureMotion* model, const std::vector<int32_t>& linked,
                         double threshold_px, bool keep_going);

// The key frame after the first with the largest reprojection RMSE (the earlier of equal errors,
// keys[1] when none is above 0). -1, with a line, for fewer than two keys.
int32_t WorstKeyFrameAfterFirst(const StructureMotion& model, const std::vector<int32_t>& keys);

// The stop check between the key-frame refinements of an adjustment (`done` of `count` made):
// true, with a line, once the user stopped the run. What was refined so far stays, and the other
// frames keep their poses.
bool AdjustmentStopped(StructureMotion* model, int32_t done, int32_t count);

}  // namespace tirn

// Both solves: the key frames of track linking are ordered (by the key-frame selection when the
// model's "Optimize Initial Frames Selection" is set, otherwise the order an earlier selection
// stored, or the linked order when none did), the first three reconstructed, every further one
// added under bundle adjustment with the scene kept near a unit scale, all key frames adjusted
// together, every other frame posed (frames before the first key frame by resection, the others
// by a pose fit carried from the key frame before them), all frames adjusted together when "Full
// Bundle Adjust" is set, and the world origin moved to frame 0's camera. The progress runs from
// 0.1 to 0.9 over the key frames and reaches 1.0 on success.
// A solve that runs out of points for a robust fit prints "Insufficient error!\n", refreshes the
// inverse poses and returns false, keeping what it did so far. Fewer than three key frames, or a
// selection that finds no triple to start from, end it with a line and false before anything
// changes. A key frame that no resection places on its tracks (KeyFramePlacedOnItsTracks, two
// tries) ends them with a line and false, the solution reset and the shared focal length back at
// its start. Both solves end by mirroring points and camera centres through
// the origin when most key-frame observations lie behind their camera (the mirror image fits the
// tracks as well), with a line.

// The order in which the linked key frames enter a free-move solve, with the solution reset before
// and after: the key-frame selection's order when "Optimize Initial Frames Selection" is set,
// otherwise the order an earlier selection stored (the linked order when none did). Empty, after a
// line saying why, when fewer than three key frames remain or no triple can start a solve.
std::vector<int32_t> KeyFrameEntryOrder(StructureMotion* model);

// Runs a solve's steps. When they finish (return true) the world origin moves to frame 0's camera
// and the inverse poses are refreshed; when they stop early (return false) nothing more is done.
// A robust fit that runs out of points (InsufficientPointsException) ends them with
// "Insufficient error!\n" and the inverse poses refreshed. True only when the steps finished.
bool RunSolveSteps(StructureMotion* model, const std::function<bool()>& steps);

// Everything known (camera model 0x1111): prints "Intrinsic Known Camera Tracking!\n" first.
bool TrackFocalKnown(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds = nullptr);
// One unknown focal length shared by every frame (0x1112). Seeds the process's random sequence
// with the model's solve seed, or with the time in seconds when it has none. Before each added key
// frame and before the full adjustment it asks whether the run is still going; a stop resets the
// solution, prints "Stop Track!\n" and returns false.
bool TrackFocalConstant(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds = nullptr);

// The first three key frames: the two-view pose of k0 and k2, resection of k1, new points of the
// pairs (k0, k1) and (k1, k2), a global adjustment of the three (known focal length only, with
// `iterations`), then each frame's tracks beyond 3.5 times its reprojection RMSE marked outliers.
void InitFromKeyTripleFocalKnown(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                                 int32_t iterations);
void InitFromKeyTripleFocalConstant(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2);

// Every frame that is not a linked key frame gets a pose from the key frames' reconstruction:
// frames before the first key frame by resection (6 pixels for a known focal length, 3 for a
// constant one; a frame that has too few points keeps its pose), the others by a pose fit that
// starts from the key frame before them and carries its result from frame to frame. Then every
// inverse pose is refreshed. False, with a line, when there is no linked key frame.
bool SolveFramePosesFocalKnown(StructureMotion* model);
bool SolveFramePosesFocalConstant(StructureMotion* model);

// One more scheduled adjustment around the linked key frame with the largest reprojection RMSE
// (never the first; the earlier of equal errors). Returns the adjustment's value; with fewer than
// two linked key frames nothing is adjusted and the result is 0.
double RefineWorstKeyFrameFocalKnown(StructureMotion* model);
double RefineWorstKeyFrameFocalConstant(StructureMotion* model);

// `count` worst-key-frame adjustments (none for count <= 0), then the per-frame poses; returns
// the per-frame solve's result, false when the user stopped the run between the steps.
bool RefineAllFocalKnown(StructureMotion* model, int32_t count);
bool RefineAllFocalConstant(StructureMotion* model, int32_t count);
