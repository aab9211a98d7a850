// Kit scenes for the focal-variable fits: every frame's focal length carried by its focal scale
// over one shared stored K, as the focal-variable solves hold it.
#pragma once

#include <cstdint>

#include "support/scene_model.h"

class CameraMotion;

namespace tirn::kit {

// Every frame stores the model's shared K and the focal scale of its true focal length over the
// shared fx; the normalised coordinates are refreshed.
void ShareStoredIntrinsics(const ModelTruth& truth, CameraMotion* model);

// The true focal scale of a frame over the model's shared fx.
double TrueFocalScale(const ModelTruth& truth, const CameraMotion& model, int frame);

// Multiplies every frame's focal scale by 1 + jitter n, n drawn from a standard normal
// distribution (seeded), and refreshes its normalised coordinates.
void JitterFocalScales(double jitter, uint64_t seed, CameraMotion* model);

// Root mean square over frames first + 1 .. last - 1 of the second difference of the focal
// lengths in pixels, 2 f_i - f_(i-1) - f_(i+1); 0 below three frames.
double FocalSecondDifferenceRms(const CameraMotion& model, int first, int last);

// Root mean square reprojection error in pixels over every frame's features whose track has a
// point; not a number without one.
double SequenceReprojectionRmse(const CameraMotion& model);

}  // namespace tirn::kit
