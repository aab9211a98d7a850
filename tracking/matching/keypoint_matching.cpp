// Ratio-tested nearest-neighbour matching of key descriptors and the fundamental-matrix filter.
#include "tracking/matching/keypoint_matching.h"

#include "estimation/fundamental_ransac.h"
#include "tracking/matching/descriptor_kdtree.h"

// Pairs the descriptor keys of two frames and then thins the pairs by epipolar geometry. Both
// matchers look up the two nearest keys of b for each key of a and keep the nearest only when it
// clearly beats the second; one asks a kd-tree, the other scans b in full. The filters fit one
// fundamental matrix to the pairs and hand back the input's own pointers for the inliers, so a
// rejected CMatch stays reachable only through the input list.
std::vector<CMatch*> MatchKeypoints(const std::vector<SIFT::CKeypoint*>& a,
                                    const std::vector<SIFT::CKeypoint*>& b,
                                    std::vector<SIFT::CKeypoint*>* unmatched) {
  std::vector<CMatch*> matches;
  const tirn::DescriptorKdTree tree(b);  // no tree for a frame without keys
  std::vector<int32_t> all_idx;
  std::vector<double> all_dist;
  // The results are flat, two slots per query: key q has its nearest at 2q and its second nearest
  // at 2q + 1.
  tree.SearchEach(a, 2, 2.0, all_idx, all_dist);
  for (size_t q = 0; q < a.size(); ++q) {
    SIFT::CKeypoint* key = a[q];
    const int32_t* idx = all_idx.data() + 2 * q;
    const double* dist = all_dist.data() + 2 * q;
    // Squared distances: a ratio of 0.49 is a distance ratio of 0.7. Two exact hits (0 / 0) are
    // not a number, which the test lets through.
    if (idx[0] == -1 || idx[1] == -1 || dist[0] / dist[1] > 0.49) {
      // Keys are appended, so whatever the caller already had in the list stays.
      if (unmatched) unmatched->push_back(key);
      continue;
    }
    matches.push_back(new CMatch(key, b[idx[0]], dist[0], dist[1]));
  }
  return matches;
}

std::vector<CMatch*> MatchKeypointsExhaustive(const std::vector<SIFT::CKeypoint*>& a,
                                              const std::vector<SIFT::CKeypoint*>& b) {
  std::vector<CMatch*> matches;
  for (SIFT::CKeypoint* key : a) {
    float best = 1e20f, second = 1e20f;
    int32_t best_index = -1, second_index = -1;
    for (size_t j = 0; j < b.size(); ++j) {
      const float d = KeypointDistanceSquared(*key, *b[j]);
      // A new best pushes the old one down to second. Distances 5, 3, 4 give best 5, then best 3
      // with second 5, then second 4; the ratio 0.75 is rejected.
      if (d < best) {
        second = best;
        second_index = best_index;
        best = d;
        best_index = static_cast<int32_t>(j);
      } else if (d < second) {
        second = d;
        second_index = static_cast<int32_t>(j);
      }
    }
    // With a single key in b second_index stays -1 and nothing matches. The negated test also
    // accepts 0 / 0.
    if (best_index >= 0 && second_index >= 0 && !(best / second > 0.48999999999999994)) {
      matches.push_back(new CMatch(key, b[best_index], best, second));
    }
  }
  return matches;
}

namespace tirn {

std::vector<CMatch*> FilterMatchesByEpipolarFit(const std::vector<CMatch*>& matches,
                                                double distance, double confidence, double scale) {
  std::vector<Vec2> first, second;
  first.reserve(matches.size());
  second.reserve(matches.size());
  for (const CMatch* m : matches) {
    // With scale 2, a `distance` of 1 allows 2 units in the undivided key positions.
    first.emplace_back(m->first_key->x / scale, m->first_key->y / scale);
    second.emplace_back(m->second_key->x / scale, m->second_key->y / scale);
  }
  const FundamentalRansacResult fit = FitFundamentalRansac(first, second, distance, confidence);
  std::vector<CMatch*> accepted;
  if (!fit.found) return accepted;
  for (size_t k = 0; k < matches.size(); ++k) {
    // The inlier flags run parallel to the matches because one point pair was pushed per match.
    if (fit.inliers[k] == 1) accepted.push_back(matches[k]);
  }
  return accepted;
}

}  // namespace tirn

std::vector<CMatch*> FilterMatchesByFundamental(const std::string& /*image_name*/,
                                                const std::vector<CMatch*>& matches,
                                                double distance, double confidence) {
  return tirn::FilterMatchesByEpipolarFit(matches, distance, confidence, 1.0);
}
