// Key-frame selection for a camera that only turns about its centre: with no parallax to score,
// a triple of consecutive candidate key frames is rated by how far its features move between its
// frames, and the candidates are ordered from the best triple outwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "estimation/feature_point.h"
#include "selfcalib/key_frame_triple.h"

class StructureMotion;

// The robust mean displacement of matched features, pixels: with d = |x1 - x2| + |y1 - y2| per
// pair and S the sum of the count = int((n - 1) fraction) smallest d, the mean of every d below
// 3 (20 + S) / count (no cut when count is 0). No pairs give 0.
double ComputeRobustDisparity(std::vector<FeatureCorrespondence> pairs, double fraction);

// Sum of sqrt(n) D over the frame pairs (1, 2), (2, 3), (1, 3), n the pair's correspondences and
// D their robust disparity at fraction 0.9. Stores the score in the triple, prints it with "%f\t"
// and returns it. Nothing in the model changes.
double EvaluateTripleRotation(StructureMotion* model, KeyFrameTriple& triple);

// Scores the triples of consecutive candidates, picks the window of `a` consecutive triples
// (a / 2 before the centre, the rest after it) with the greatest positive score sum, then the
// best positive triple inside that window (the centre when none scores above 0); the first wins
// ties. With fewer than a triples no window fits and the centre is the first triple. Returns a
// copy of the chosen triple; null when there are fewer than three candidates or a candidate
// names no frame.
std::unique_ptr<KeyFrameTriple> FindBestTripleRotation(StructureMotion* model,
                                                       const std::vector<int32_t>& keys,
                                                       int32_t a);

// Reorders the candidates around the best triple (windows of 5): its frames first, then the others
// alternately before and after it, nearest first. Stores the list as the model's solve key frames
// and prints "keylist:\t", "%d\t" per entry and "\n". Without a triple the list and the model stay
// as they were, a line says why and the result is false.
bool SelectKeyFramesRotation(StructureMotion* model, std::vector<int32_t>& keys);
