// Single-frame steps of a camera that turns about a fixed centre: the frame's homography from its
// rays, its rotation from that homography, and the refinement of its rotation and focal scale.
#pragma once

#include <cstdint>

class StructureMotion;

// The frame index is the position in the model's frame array; lines print the frame's own number.
// Every step works on the frame's candidate features: the automatic ones whose track has a point
// (a ray). The pose's translation is never touched and the inverse pose is left stale.

// RANSAC homography (4-point samples, min(candidates, 100) iterations, 3 pixels) from the
// candidates' rays to their pixel positions, stored as the frame's accumulated image transform;
// then the tracks farther than 4 times the mean of the best 90% of the distances become
// outliers. Fewer than 4 candidates throw InsufficientPointsException.
void EstimateFrameHomography(StructureMotion* model, int32_t frame_index);

// EstimateFrameHomography, then the rotation nearest to K^-1 H (K the effective intrinsics)
// scaled to determinant +1, then OptimizeFrameRotation with 20 iterations and no outlier pass.
// Prints "RMSE:%f" without a line end before the refinement's first line. When K^-1 H is
// singular or not finite, the frame keeps its rotation and a line says so.
void SolveFrameRotation(StructureMotion* model, int32_t frame_index);

// Refines the frame's rotation on the normalised reprojection error of its candidates. With
// `remove_outliers`, up to two passes drop the features beyond 3 times the trimmed RMS error
// and refit with half the iterations (stopping once the error is below half a pixel), and the
// tracks whose error exceeds max(4 e, 1.5) pixels become outliers.
void OptimizeFrameRotation(StructureMotion* model, int32_t frame_index, int iterations,
                           bool remove_outliers);
// The same with a factor on the focal length fitted as well: the frame's focal scale is
// multiplied by it and its normalised coordinates refreshed before the rotation is set.
void OptimizeFrameRotationFocal(StructureMotion* model, int32_t frame_index, int iterations,
                                bool remove_outliers);

// SolveFrameRotation, then OptimizeFrameRotationFocal with 20 iterations and no outlier pass.
void SolveFrameRotationFocal(StructureMotion* model, int32_t frame_index);

// Linear homography (h22 = 1) from the candidates' ray X, Y to their pixel positions, stored as
// the frame's accumulated image transform; prints "no:%d count:%d minValue:%f\n" with the frame
// index, the candidate count and the final linear cost.
void EstimateFrameHomographyLinear(StructureMotion* model, int32_t frame_index);
