// Key-frame selection for a freely moving camera: every triple of consecutive candidate key
// frames is scored by a small reconstruction of its own, the scores are smoothed along the
// sequence, and the candidates are ordered from the best triple outwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "selfcalib/key_frame_triple.h"

class StructureMotion;

namespace tirn {

// The self-calibration of a scored triple: from the projective cameras the scoring leaves in the
// pose slots of its frames (frame 1 at [I | 0]) it writes the three focal lengths, the focal
// disagreements of the pairs and the confidence w into the triple.
using TripleCalibration = std::function<void(StructureMotion*, KeyFrameTriple&)>;

// Replaces the self-calibration that EvaluateTriple runs (the quadric fit of
// SelfCalibration_FreeMove::CalibrateTriple) while it lives; the previous one is back
// afterwards. Scopes nest; they are not meant to overlap across threads.
class ScopedTripleCalibration {
 public:
  explicit ScopedTripleCalibration(TripleCalibration calibration);
  ~ScopedTripleCalibration();
  ScopedTripleCalibration(const ScopedTripleCalibration&) = delete;
  ScopedTripleCalibration& operator=(const ScopedTripleCalibration&) = delete;

 private:
  TripleCalibration previous_;
};

// w sum s / (u / s + 0.04) over the triple's three frame pairs (s the pair's homography residual
// scale, u its focal disagreement, w the calibration confidence). A pair with s <= 0, whose
// homography explains it exactly, shows no parallax and contributes nothing.
double TripleScore(const KeyFrameTriple& triple);

// The smoothed scores of triples at positions 0 .. m-1: the mean of the raw scores at positions
// i - 3a .. i + 3a weighted by exp(-(j - i)^2 / (2 a^2)), where a position beyond either end
// takes the raw score at its mirror image 2i - j, but no more than raw[i], and counts not at all
// when the mirror falls outside too. `weight_sums`, when given, receives each mean's weight sum.
std::vector<double> SmoothTripleScores(const std::vector<double>& raw, int32_t a,
                                       std::vector<double>* weight_sums = nullptr);

// EvaluateTriple of every triple, each on a copy of the model's frames and tracks (TrialModel) and
// side by side on the worker threads; returns the scores in triple order. Each triple draws from
// a random sequence of its own, seeded 16 d + i + 1 from one draw d of the process sequence and
// its position i, and its printed lines are held back and printed in triple order, so the
// scores, the triples' fields and the output do not depend on the number of threads. Afterwards
// the model holds, written in triple order, what each scoring changed in the cameras of its
// frames and in the points and statuses of its tracks: what scoring the triples one after another
// on the model with those draws leaves. Every triple starts from the model as it was; scored in
// place, a triple would also have started from the statuses of manual tracks that the triples
// before it marked or triangulated, since the scoring resets only the automatic tracks. An
// exception other than too few points (which scores the triple 0) is thrown again once the lines
// and changes of the triples up to its own are out.
std::vector<double> ScoreTriplesSideBySide(StructureMotion* model,
                                           std::vector<KeyFrameTriple>& triples);

// The triples of consecutive candidates keys[i], keys[i+1], keys[i+2], positions filled in.
// False when a candidate names no frame of the model.
bool ConsecutiveKeyTriples(StructureMotion* model, const std::vector<int32_t>& keys,
                           std::vector<KeyFrameTriple>* triples);

// The solve's key order: the triple's three frames, then the other candidates alternately before
// and after it, nearest first on each side, the earlier one first.
std::vector<int32_t> OrderKeysAroundTriple(const std::vector<int32_t>& candidates,
                                           const KeyFrameTriple& best);

// Stores the list as the model's solve key frames and prints "keylist:\t", "%d\t" per entry and
// "\n".
void StoreSolveKeyList(StructureMotion* model, const std::vector<int32_t>& keys);

}  // namespace tirn

// Scores the triple and returns the score, also stored in it. The frames' track statuses are
// reset; for each frame pair (1-2, 2-3, 1-3) the shared tracks not marked outliers are fitted by
// a homography twice, each fit followed by its residual filter, giving the pair's residual scale
// s and its count of tracks in state 0 or 2. Pair 1-2 first marks the tracks its fundamental
// matrix rejects (1.8 pixels, confidence 0.95). Frames 1 and 2 then receive the canonical
// projective cameras of that matrix ([I | 0] and [[e']x F | e']), their shared tracks projective
// points, frame 3 a projective camera by RANSAC resection, and the self-calibration of the
// triple fills its focal lengths, disagreements u and confidence w. The score is
// w sum s / (u / s + 0.04) over the pairs, a pair with s <= 0 (a homography that fits exactly)
// contributing nothing.
// The score is 0.0 when a pair shares too few tracks (8 or fewer for pair 1-2, fewer than 9 for
// the others), keeps fewer than 8 after the homography filter, when the epipole cannot be solved,
// or when the resection has too few points. Prints the lines of each stage, then
// "frameno:%d\t%d\t%d\n" and "Init Value:%f\n" once a score is reached.
double EvaluateTriple(StructureMotion* model, KeyFrameTriple& triple);

// Scores the triples of consecutive candidates keys[i], keys[i+1], keys[i+2]
// (ScoreTriplesSideBySide, so on several threads with the outcome of one), smooths the scores
// with a Gaussian of deviation a over the triple positions (outside the list the mirrored
// position counts, capped at the triple's own score), and returns a copy of the triple with the
// greatest product of raw and smoothed score (the first of equal products). When no product is
// positive, the reconstructed triple (one that reached its self-calibration) with the largest sum
// of homography residual scales is chosen, after a line. Null when there are fewer than three
// candidates or no triple was reconstructed.
std::unique_ptr<KeyFrameTriple> FindBestTriple(StructureMotion* model,
                                               const std::vector<int32_t>& keys, int32_t a);

// Reorders the candidates: the best triple (FindBestTriple with a = 3) first, then the other
// candidates alternately before and after it, nearest first. Stores the list as the model's
// solve key frames, prints "keylist:\t" with "%d\t" per entry and "\n", and returns the best
// triple's first position plus one. Without a best triple the list and the model's key frames
// stay as they were, a line says why and the result is 0.
int32_t SelectKeyFrames(StructureMotion* model, std::vector<int32_t>& keys);
