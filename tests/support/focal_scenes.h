// Kit scenes for the focal-variable fits: every frame's focal length carried by its focal scale
// over one shared stored K, as the focal-variable solves hold it.
#pragma once

#include "support/scene_model.h"

class CameraMotion;

namespace tirn::kit {

// Every frame stores the model's shared K and the focal scale of its true focal length over the
// shared fx; the normalised coordinates are refreshed.
void ShareStoredIntrinsics(const ModelTruth& truth, CameraMotion* model);

// The true focal scale of a frame over the model's shared fx.
double TrueFocalScale(const ModelTruth& truth, const CameraMotion& model, int frame);

}  // namespace tirn::kit
