// Single-frame fits of a frame's rotation (and focal scale) against its reconstructed points with
// the translation, or the camera centre, held.
#pragma once

#include <cstdint>

class StructureMotion;

// Each fit runs on the features of the frame (automatic first, then manual) whose track has a
// point, prints its progress lines and returns the RMSE after the fit in pixels, measured with
// the focal length from before the fit. A frame without such a feature is left as it is and the
// result is not a number. Only the frame's focal scale, normalised coordinates and pose change;
// the inverse pose is left stale.

// Focal scale and rotation, the world-to-camera translation t held (the centre -R^T t moves with R).
double OptimizeFR_FixT(StructureMotion* model, int32_t frame_index);
// Rotation alone, focal scale and translation held.
double OptimizeR_FixFT(StructureMotion* model, int32_t frame_index);
// Focal scale and a rotation increment dR on the camera side: the pose becomes [dR R | dR t],
// which keeps the camera centre in place.
double OptimizeFR_FixTRel(StructureMotion* model, int32_t frame_index);
