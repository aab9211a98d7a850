// Key-frame selection for a rotating camera.
#include "solve/key_frame_selection_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/video_frame.h"
#include "model/structure_motion.h"
#include "solve/key_frame_selection.h"

namespace {

// The trimmed sum starts here (pixels), so that a few near-still matches cannot pull the cut
// down to nothing.
constexpr double kRotationDisparityFloorPx = 20.0;
constexpr double kRotationDisparityCutFactor = 3.0;
constexpr double kRotationDisparityFraction = 0.9;
constexpr int32_t kRotationTripleWindow = 5;

}  // namespace

double ComputeRobustDisparity(std::vector<FeatureCorrespondence> pairs, double fraction) {
  // Frames that share no feature have no measurable motion; 0 keeps the triple's score a number.
  if (pairs.empty()) return 0.0;
  std::vector<double> d;
  d.reserve(pairs.size());
  for (const FeatureCorrespondence& pair : pairs)
    d.push_back(std::fabs(pair.first->y - pair.second->y) +
                std::fabs(pair.first->x - pair.second->x));
  std::sort(d.begin(), d.end());
  // Truncation makes count 0 for one or two matches at fraction 0.9, and those go uncut. For d =
  // 10, 12, 14, 16, 200 it is int(4 * 0.9) = 3, so the cut is 3 * (20 + 36) / 3 = 56; 200 drops
  // out and the result is 52 / 4 = 13.
  const int32_t count =
      static_cast<int32_t>(static_cast<double>(static_cast<int32_t>(d.size()) - 1) * fraction);
  double cutoff = std::numeric_limits<double>::infinity();
  if (count > 0) {
    double sum = kRotationDisparityFloorPx;
    for (int32_t i = 0; i < count; ++i) sum += d[i];
    cutoff = kRotationDisparityCutFactor * sum / count;
  }
  double total = 0.0;
  int32_t kept = 0;
  for (double value : d) {
    // With finite input at least the smallest distance stays: the cut is infinite or lies above
    // three times the mean of the smallest ones.
    if (!(value < cutoff)) continue;
    total += value;
    ++kept;
  }
  return kept > 0 ? total / kept : 0.0;
}

double EvaluateTripleRotation(StructureMotion* model, KeyFrameTriple& triple) {
  const VideoFrame* frames[3][2] = {{triple.frame1, triple.frame2},
                                     {triple.frame2, triple.frame3},
                                     {triple.frame1, triple.frame3}};
  double score = 0.0;
  std::vector<FeatureCorrespondence> pairs;
  for (const auto& pair : frames) {
    model->GetCorrespondences(pair[0]->frame_number, pair[1]->frame_number, pairs);
    const double disparity = ComputeRobustDisparity(pairs, kRotationDisparityFraction);
    // The square root lets well-matched pairs count for more without drowning the motion: 100
    // matches moving 5 px score 50, as much as 25 matches moving 10 px.
    score += std::sqrt(static_cast<double>(pairs.size())) * disparity;
  }
  triple.score = score;
  std::printf("%f\t", score);
  return score;
}

std::unique_ptr<KeyFrameTriple> FindBestTripleRotation(StructureMotion* model,
                                                       const std::vector<int32_t>& keys,
                                                       int32_t a) {
  std::vector<KeyFrameTriple> triples;
  if (!tirn::ConsecutiveKeyTriples(model, keys, &triples) || triples.empty()) return nullptr;
  const int32_t m = static_cast<int32_t>(triples.size());
  std::vector<double> scores(m);
  for (int32_t i = 0; i < m; ++i) scores[i] = EvaluateTripleRotation(model, triples[i]);

  // For a = 5 this is two triples on either side of the centre; an even a puts the extra one
  // before it, so a = 4 gives 2 and 1.
  const int32_t before = a / 2;
  const int32_t after = a - before - 1;
  int32_t centre = 0;
  double best_sum = 0.0;
  // Centres run only where the whole window lies inside the list: with 10 triples and a = 5, from
  // 2 to 7.
  for (int32_t s = before; s < m - after; ++s) {
    double sum = 0.0;
    for (int32_t i = s - before; i <= s + after; ++i) sum += scores[i];
    if (sum > best_sum) {
      best_sum = sum;
      centre = s;
    }
  }

  // Going by window sums first passes over a lone spike: for scores 0, 90, 0, 0, 0, 40, 40, 40,
  // 40, 40 the window centred on 7 wins with 200, and triple 5 is chosen.
  int32_t chosen = centre;
  double best_score = 0.0;
  // The clamps matter when no window fitted: centre is then 0, and with two triples the range -2
  // to 2 becomes 0 to 1.
  const int32_t last = std::min(m - 1, centre + after);
  for (int32_t i = std::max(0, centre - before); i <= last; ++i) {
    if (scores[i] > best_score) {
      best_score = scores[i];
      chosen = i;
    }
  }
  return std::make_unique<KeyFrameTriple>(triples[chosen]);
}

bool SelectKeyFramesRotation(StructureMotion* model, std::vector<int32_t>& keys) {
  const std::vector<int32_t> candidates = keys;
  const std::unique_ptr<KeyFrameTriple> best =
      FindBestTripleRotation(model, candidates, kRotationTripleWindow);
  if (!best) {
    std::printf("Key-frame selection needs three candidate key frames of the sequence, %d given.\n",
                static_cast<int>(candidates.size()));
    return false;
  }
  keys = tirn::OrderKeysAroundTriple(candidates, *best);
  // Takes the reordered keys, so that the caller's list and the model's agree.
  tirn::StoreSolveKeyList(model, keys);
  return true;
}
