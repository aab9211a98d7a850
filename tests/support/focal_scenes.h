// Kit scenes for the focal-variable fits: every frame's focal length carried by its focal scale
// over one shared stored K, as the focal-variable solves hold it.
#pragma once

#include <cstdint>
#include <vector>

#include "support/scene_model.h"

class CameraMotion;

namespace tirn::kit {

// Every frame stores the model's shared K and the focal scale of its true focal length over the
// shared fx; the normalised coordinates are refreshed.
void ShareStoredIntrinsics(const ModelTruth& truth, CameraMotion* model);

// The true focal scale of a frame over the model's shared fx.
double TrueFocalScale(const ModelTruth& truth, const CameraMotion& model, int frame);

// Multiplies every frame's focal scale by 1 + jitter n, n drawn from a standard normal
// distribution (seeded), refreshes its normalised coordinates and refits its pose to that focal
// length (pose fit without outlier passes, 10 iterations; prints its lines): the state that
// frame-by-frame fits leave in a zoom. Inverse poses are refreshed.
void JitterFocalLengthsAndRefitPoses(double jitter, uint64_t seed, CameraMotion* model);

// Every frame's focal length in pixels, |s K00|; and the true ones.
std::vector<double> FocalLengthsPx(const CameraMotion& model);
std::vector<double> TrueFocalLengthsPx(const ModelTruth& truth);

// Root mean square of the second differences 2 v_i - v_(i-1) - v_(i+1) of a series; 0 below three
// values.
double SecondDifferenceRms(const std::vector<double>& values);

// Root mean square reprojection error in pixels over every frame's features whose track has a
// point; not a number without one.
double SequenceReprojectionRmse(const CameraMotion& model);

}  // namespace tirn::kit
