// One verdict at the end of every camera solve: whether the cameras found are a result, judged
// on the final cameras against the tracks' own noise and against the other camera models.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "solve/model_fit.h"
#include "solve/motion_checks.h"

class StructureMotion;

namespace tirn {

struct SolveEntryPoints;

enum class SolveOutcome {
  kSolved,     // the chosen model fits the tracks near their noise and no other fits clearly better
  kFocalOpen,  // it fits, but the pictures leave the focal length open
  kRefused,    // the cameras are no result: the solution is reset and the reason kept
};

struct SolveVerdict {
  SolveOutcome outcome = SolveOutcome::kRefused;
  double floor_px = std::numeric_limits<double>::quiet_NaN();  // TrackNoiseFloorPx of the keys
  ModelFit chosen;         // the model the user chose, as solved
  ModelFit one_focal;      // one focal length, from the open-focal solve's own start scan
  ModelFit focal_per_key;  // a focal length per key frame
  KeyPairTurn key_pairs = KeyPairTurn::kNo;  // whether every key pair is a turn (KeyPairsOnlyTurn)
  std::string reason;           // the refusal, or the line on an open focal length
  // Refused only because the cameras, which fit, move with the focal length the pictures leave
  // open: as a fit, one focal length still stands against a varying one.
  bool fits_but_focal_moves_cameras = false;
};

// Judges the model's solution, just solved by the route its motion type and camera model name:
// prints the model test as one line, then the verdict. A refusal is printed and kept as the
// solve's refusal (RefuseSolve); the caller resets the solution. A focal length the pictures leave
// open sets the model's solved_focal_spread above the determined limit, so that FocalDetermined
// says so. The alternative models are fitted on copies: the model is left as it was.
SolveVerdict JudgeSolve(StructureMotion* model, const SolveEntryPoints& solves);

// How a verdict may look further than the model it judges.
struct JudgeContext {
  // Whether a refusal may try other camera models on copies and name one that passes. The
  // verdict on such a copy does not: it only says whether the copy passed.
  bool advise = true;
  // The fit of one focal length that a varying focal length must beat clearly to stand; without
  // it the verdict solves a copy with one focal length to find it.
  const ModelFit* one_focal_reference = nullptr;
};

SolveVerdict JudgeSolve(StructureMotion* model, const SolveEntryPoints& solves,
                        const JudgeContext& context);

// Before a freely moving camera is solved: when every pair of its key frames (three or more) is a
// turn about the camera's centre, the refusal, with the advice of a turning camera once a copy so
// solved has passed, and true. A moving solve of such pictures can only invent a translation.
bool RefuseTurnOfMovingCamera(const StructureMotion& model, const SolveEntryPoints& solves);

// After a turning camera's solve failed on its own (no focal length fits the homographies, too few
// points): when the key pairs (three key frames or more) show parallax, the solve's refusal again
// with that reason and the advice of a moving camera once a copy so solved has passed, and true.
// Left alone, such a refusal named no way on while the camera simply moves.
bool AdviseMovingCameraAfterFailedTurn(const StructureMotion& model, const SolveEntryPoints& solves);

// After the direct solve of a varying focal length was judged: where it was refused (`passed`
// false), or passed with its focal lengths open, a copy solved by the usual route (the key frames'
// projective reconstruction, upgraded) that passes the verdict, and after a pass fits the key
// frames clearly better, replaces the cameras. True when it did.
bool TakeUsualRouteWhereItFitsClearlyBetter(StructureMotion* model, const SolveEntryPoints& solves,
                                           bool passed);

// Whether a key frame just placed fits its tracks about as well as their noise floor `floor_px`
// (TrackNoiseFloorPx) or the `others`, the key frames placed before it, allow: a resection from a
// bad sample or from too few points can place a frame hundreds of pixels off, and the adjustments
// that follow bend every other key frame to it.
bool KeyFramePlacedOnItsTracks(const StructureMotion& model, int32_t key,
                               const std::vector<int32_t>& others, double floor_px);

}  // namespace tirn
