// Track matching between two frame sets by descriptors and epipolar geometry, and the track pairs
// of two videos.
#include "advanced/track_correspondence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "advanced/similarity_map.h"
#include "estimation/fundamental_ransac.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "tracking/matching/descriptor_kdtree.h"

namespace tirn {

namespace {

// A squared-distance ratio of 0.36 is a distance ratio of 0.6 between the nearest and the second
// nearest descriptor.
const double kNearestRatioLimit = 0.36;
// Largest distance of a candidate from its epipolar line in the robust fit, in pixels.
const double kFitLinePixels = 1.5;
const double kFitConfidence = 0.95;
// Largest distance of an observation from its epipolar line when an edge is verified, in pixels.
const double kVerifyLinePixels = 3.0;

bool IsSelected(const MatchSet* track) { return track && track->state == 0; }

// Adds the selected tracks seen in the listed frames to `set`, frames in list order and features
// in frame order, each track once over every call that shares `taken`.
void CollectTracks(const StructureMotion& model, const std::vector<int32_t>& frames,
                   std::unordered_set<const MatchSet*>& taken, std::vector<MatchSet*>& set) {
  for (int32_t f : frames) {
    const VideoFrame* frame = model.GetFrame(f);
    if (!frame) continue;
    for (const FeaturePoint& feature : frame->features) {
      if (!IsSelected(feature.track) || !taken.insert(feature.track).second) continue;
      set.push_back(feature.track);
    }
  }
}

SIFT::CKeypoint* DescriptorOf(const MatchSet* track) {
  return static_cast<const DescriptorMatchSet*>(track)->GetDescriptor();
}

int32_t PositionIn(const std::vector<int32_t>& list, int32_t frame) {
  const auto it = std::find(list.begin(), list.end(), frame);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

struct CandidatePair {
  const FeaturePoint* a;
  const FeaturePoint* b;
};

// Matches the selected features of frame a against those of frame b by the nearest-descriptor
// ratio test.
std::vector<CandidatePair> MatchFrameFeatures(const VideoFrame& frame_a,
                                              const VideoFrame& frame_b) {
  std::vector<const FeaturePoint*> targets;
  std::vector<SIFT::CKeypoint*> target_keys;
  for (const FeaturePoint& feature : frame_b.features) {
    if (!IsSelected(feature.track)) continue;
    targets.push_back(&feature);
    target_keys.push_back(DescriptorOf(feature.track));
  }
  std::vector<const FeaturePoint*> queries;
  std::vector<SIFT::CKeypoint*> query_keys;
  for (const FeaturePoint& feature : frame_a.features) {
    if (!IsSelected(feature.track)) continue;
    queries.push_back(&feature);
    query_keys.push_back(DescriptorOf(feature.track));
  }
  std::vector<CandidatePair> candidates;
  // A frame without selected features gives no tree to search.
  if (targets.empty() || queries.empty()) return candidates;
  const DescriptorKdTree tree(target_keys);
  std::vector<int32_t> nearest;
  std::vector<double> distances;
  tree.SearchEach(query_keys, 2, 0.0, nearest, distances);
  for (size_t q = 0; q < queries.size(); ++q) {
    const int32_t n0 = nearest[2 * q];
    if (n0 < 0) continue;
    if (distances[2 * q] / distances[2 * q + 1] < kNearestRatioLimit) {
      candidates.push_back({queries[q], targets[n0]});
    }
  }
  return candidates;
}

// Distance in pixels of x from the epipolar line l (both in divided coordinates).
double LineDistancePixels(const Vec3& x, const Vec3& l, double scale) {
  return std::fabs(x.dot(l)) * scale / std::sqrt(l[0] * l[0] + l[1] * l[1]);
}

}  // namespace

TrackMatchNode* TrackCorrespondence::NodeOf(const MatchSet* track) {
  const auto it = node_numbers.find(track);
  return it == node_numbers.end() ? nullptr : &nodes[it->second];
}

bool TracksEpipolarConsistent(const MatchSet& a, const MatchSet& b,
                              const std::vector<int32_t>& list_a,
                              const std::vector<int32_t>& list_b,
                              const FramePairMatrices& fundamentals, double scale) {
  const size_t count_a = list_a.size();
  for (int32_t p = 0; p < a.GetObservationCount(); ++p) {
    const TrackObservation& op = *a.GetObservation(p);
    const int32_t i = PositionIn(list_a, op.frame);
    if (i < 0) continue;
    const Vec3 x1(op.x / scale, op.y / scale, 1.0);
    for (int32_t q = 0; q < b.GetObservationCount(); ++q) {
      const TrackObservation& oq = *b.GetObservation(q);
      const int32_t j = PositionIn(list_b, oq.frame);
      if (j < 0) continue;
      const size_t slot = static_cast<size_t>(i) + static_cast<size_t>(j) * count_a;
      if (slot >= fundamentals.size()) continue;
      const Mat3& F = fundamentals[slot];
      const Vec3 x2(oq.x / scale, oq.y / scale, 1.0);
      // NaN compares false: an undefined distance fails nothing.
      if (LineDistancePixels(x2, F * x1, scale) > kVerifyLinePixels) return false;
      if (LineDistancePixels(x1, F.transpose() * x2, scale) > kVerifyLinePixels) return false;
    }
  }
  return true;
}

bool MatchTracksBetweenFrameSets(const StructureMotion& model_a, const std::vector<int32_t>& list_a,
                                 const StructureMotion& model_b, const std::vector<int32_t>& list_b,
                                 const TrackMatchSettings& settings, TrackCorrespondence& result,
                                 std::string* problem) {
  result = TrackCorrespondence();
  std::unordered_set<const MatchSet*> taken;
  CollectTracks(model_a, list_a, taken, result.set1);
  CollectTracks(model_b, list_b, taken, result.set2);
  std::printf("tracks count in seq1:%d\n", result.Set1Count());
  std::printf("tracks count in seq2:%d\n", static_cast<int32_t>(result.set2.size()));

  std::vector<MatchSet*> all = result.set1;
  all.insert(all.end(), result.set2.begin(), result.set2.end());
  const std::string missing = DescribeMissingDescriptors(all, 0);
  if (!missing.empty()) {
    std::printf("Tracks not matched: %s\n", missing.c_str());
    if (problem) *problem = missing;
    result = TrackCorrespondence();
    return false;
  }

  const int32_t n1 = result.Set1Count();
  result.nodes.resize(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    result.nodes[i].track = all[i];
    result.nodes[i].number = static_cast<int32_t>(i);
    result.node_numbers[all[i]] = static_cast<int32_t>(i);
  }
  result.fundamentals.assign(list_a.size() * list_b.size(), Mat3::Identity());
  // Without a track in list A's frames nothing can be matched.
  if (result.set1.empty() || result.set2.empty()) return true;

  const double s = settings.scale;
  for (size_t ia = 0; ia < list_a.size(); ++ia) {
    const VideoFrame* frame_a = model_a.GetFrame(list_a[ia]);
    for (size_t jb = 0; jb < list_b.size(); ++jb) {
      const VideoFrame* frame_b = model_b.GetFrame(list_b[jb]);
      if (!frame_a || !frame_b) continue;
      const std::vector<CandidatePair> candidates = MatchFrameFeatures(*frame_a, *frame_b);
      const int32_t count = static_cast<int32_t>(candidates.size());
      if (count < kMinFramePairCandidates) continue;

      std::vector<Vec2> points_a(candidates.size()), points_b(candidates.size());
      for (size_t k = 0; k < candidates.size(); ++k) {
        points_a[k] = Vec2(candidates[k].a->x / s, candidates[k].a->y / s);
        points_b[k] = Vec2(candidates[k].b->x / s, candidates[k].b->y / s);
      }
      if (settings.two_videos) std::printf("normalScale:%f\n", s);
      const FundamentalRansacResult fit =
          FitFundamentalRansac(points_a, points_b, kFitLinePixels / s, kFitConfidence);
      int32_t same_points = 0, filtered = 0;
      if (fit.found) {
        result.fundamentals[ia + jb * list_a.size()] = fit.F;
        for (size_t k = 0; k < candidates.size(); ++k) {
          TrackMatchNode* node_b = result.NodeOf(candidates[k].b->track);
          TrackMatchNode* node_a = result.NodeOf(candidates[k].a->track);
          if (!node_a || !node_b) continue;
          if (node_b->number < n1) {
            ++same_points;  // the B-side track is seen in list A too: one point, no edge
            continue;
          }
          if (!fit.inliers[k]) continue;
          node_a->Link(node_b);
          ++filtered;
        }
      }
      result.filter_count += filtered;
      std::printf("\nframe:%d, frame:%d, Match Count:%d, SamePoint: %d, filtercount:%d\n",
                  list_a[ia], list_b[jb], count, same_points, filtered);
    }
  }

  if (settings.two_videos) std::printf("normalScale:%f\n", s);
  for (int32_t i = 0; i < n1; ++i) {
    TrackMatchNode& node = result.nodes[i];
    const std::vector<TrackMatchNode*> neighbours = node.neighbours;
    for (TrackMatchNode* neighbour : neighbours) {
      if (TracksEpipolarConsistent(*node.track, *neighbour->track, list_a, list_b,
                                   result.fundamentals, s)) {
        continue;
      }
      node.Unlink(neighbour);
      if (settings.two_videos) std::printf("remove ");
    }
  }
  return true;
}

double TwoVideoScale(const StructureMotion& a, const StructureMotion& b) {
  const double scale = (a.image_width + a.image_height + b.image_width + b.image_height) / 2.0;
  // Projects whose pictures cannot be read know no picture size: match in pixels then, rather
  // than divide every coordinate by 0.
  return scale > 0.0 ? scale : 1.0;
}

int32_t CollectTrackPairs(StructureMotion& model_a, StructureMotion& model_b,
                          const std::vector<int32_t>& list_a, const std::vector<int32_t>& list_b,
                          TrackPairSet& pairs, std::string* problem) {
  TrackMatchSettings settings;
  settings.scale = TwoVideoScale(model_a, model_b);
  settings.two_videos = true;
  TrackCorrespondence match;
  const bool matched =
      MatchTracksBetweenFrameSets(model_a, list_a, model_b, list_b, settings, match, problem);
  for (StructureMotion* model : {&model_a, &model_b}) {
    if (!model->linker) continue;
    std::vector<MatchSet*>& tracks = model->linker->all_tracks;
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i]->index = static_cast<int32_t>(i);
  }
  if (!matched) return 0;

  const size_t before = pairs.size();
  for (int32_t i = 0; i < match.Set1Count(); ++i) {
    const TrackMatchNode& node = match.nodes[i];
    if (node.neighbours.empty()) continue;
    if (node.neighbours.size() >= 2 && NodeNeighboursOverlap(node)) {
      // Two tracks of B seen together cannot both be this point: take none of them.
      std::printf("overlapping:");
      for (const TrackMatchNode* neighbour : node.neighbours) {
        for (int32_t k = 0; k < neighbour->track->GetObservationCount(); ++k) {
          std::printf("%d\t", neighbour->track->GetObservation(k)->frame);
        }
        std::printf("\n");
      }
      continue;
    }
    for (const TrackMatchNode* neighbour : node.neighbours) {
      pairs.insert({node.track->index, neighbour->track->index});
    }
  }
  return static_cast<int32_t>(pairs.size() - before);
}

}  // namespace tirn
