// The free-move solve of a camera whose focal length changes from frame to frame (a zoom): a
// projective reconstruction of the key frames upgraded to a metric one by self-calibration, the
// other key frames added with a focal length each, then every other frame fitted with its own
// focal length; and its per-frame poses and refinement.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "solve/stage_clock.h"

class StructureMotion;

namespace tirn {

// Wall-clock and CPU seconds of each stage of one focal-variable solve, for benchmarks.
struct FocalVariableStageSeconds {
  StageTime projective_reconstruction;  // key-frame selection and the projective run
  StageTime self_calibration;           // the metric upgrade and the first global adjustment
  StageTime key_frames;                 // the key frames the projective run left out
  StageTime global_adjustment;          // all key frames together
  StageTime frame_fits;                 // resections and focal-and-pose fits of the others
  StageTime final_adjustments;          // the smoothing pass and the full adjustment
};

}  // namespace tirn

// The solve (camera model 0x1114); TrackFocalVariable only forwards to
// TrackFocalVariableProjective. The key frames of track linking are reconstructed projectively
// from a start triple (the best-scoring one when "Optimize Initial Frames Selection" is set, the
// first three otherwise), upgraded to metric cameras with a focal scale each and adjusted
// together; each key frame the projective run left out is then added (nearest first, asking
// before each whether the run is still going: a stop resets the solution, prints "Stop Track!\n"
// and returns false), with its outliers marked and the scene kept near a unit scale. After a
// final adjustment of the key frames, frames before the first key frame are resected and every
// other frame takes the focal scale and pose of the frame before it as the start of its own focal-
// and-pose fit. The smoothing pass ("Smoothness Constraint") and the adjustment of every frame
// ("Full Bundle Adjust") follow when set, and frame 0's camera becomes the world origin. The
// progress runs 0, 0.1, one step per added key frame, 0.9 and 1.0 on success.
// Fails with a line and false, the solution reset, when there are fewer than three linked key
// frames, no start triple or no projective start, or when the self-calibration finds no metric
// camera. A solve that runs out of points for a robust fit after the metric upgrade prints
// "Insufficient error!\n", refreshes the inverse poses and returns false, keeping what it did.
bool TrackFocalVariable(StructureMotion* model, tirn::FocalVariableStageSeconds* seconds = nullptr);
bool TrackFocalVariableProjective(StructureMotion* model,
                                  tirn::FocalVariableStageSeconds* seconds = nullptr);

namespace tirn {

// The metric upgrade of the projective key frames (SelfCalibration_FreeMove::Calibrate); false
// when it found no metric camera.
using MetricUpgrade = std::function<bool(StructureMotion*, std::vector<int32_t>)>;

// TrackFocalVariableProjective with another metric upgrade, for callers that study the solve's
// response to what the upgrade returns.
bool TrackFocalVariableWithUpgrade(StructureMotion* model, FocalVariableStageSeconds* seconds,
                                   const MetricUpgrade& upgrade);

}  // namespace tirn

// Every frame that is not a linked key frame gets a pose and a focal scale from the key frames:
// frames before the first key frame by resection (3 px; a frame with too few points keeps its
// pose), the others by a focal-and-pose fit (10 iterations) from the frame before them; then the
// smoothing pass over all frames and every inverse pose refreshed. False, with a line, when there
// is no linked key frame.
bool SolveFramePosesFocalVariable(StructureMotion* model);

// One scheduled adjustment (30 iterations) around the linked key frame with the largest
// reprojection RMSE (never the first; the earlier of equal errors); returns its value. With fewer
// than two linked key frames a line says so, nothing is adjusted and the result is 0.
double RefineWorstKeyFrameFocalVariable(StructureMotion* model);

// `count` worst-key-frame adjustments (none for count <= 0), then SolveFramePosesFocalVariable,
// whose result it returns; false when the user stopped the run between the steps.
bool RefineAllFocalVariable(StructureMotion* model, int32_t count);
