// Point descriptors for synthetic tracks and the scoring of merged tracks.
#include "support/track_merge_kit.h"

#include <algorithm>
#include <set>

#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "support/kit_random.h"

namespace tirn::kit {

void AttachPointDescriptors(StructureMotion* model, const std::vector<int>& track_points,
                            double noise, uint64_t seed) {
  const int kLength = 128;
  std::vector<MatchSet*>& tracks = model->linker->all_tracks;
  for (size_t t = 0; t < tracks.size() && t < track_points.size(); ++t) {
    auto* track = dynamic_cast<DescriptorMatchSet*>(tracks[t]);
    if (!track) continue;
    auto* key = new SIFT::CKeypoint();
    key->dimension = kLength;
    KitRandom noise_draws(HashInts(seed, 1, static_cast<int64_t>(t)));
    for (int k = 0; k < kLength; ++k) {
      const double value = HashUnit(seed, track_points[t], k) + noise * noise_draws.Normal();
      key->descriptor.push_back(static_cast<float>(value));
    }
    track->SetDescriptor(key);
  }
}

TrackOrigins::TrackOrigins(const StructureMotion& model) {
  const std::vector<MatchSet*>& tracks = model.linker->all_tracks;
  for (size_t t = 0; t < tracks.size(); ++t) {
    objects_[tracks[t]] = static_cast<int>(t);
    for (int32_t k = 0; k < tracks[t]->GetObservationCount(); ++k) {
      const TrackObservation& o = *tracks[t]->GetObservation(k);
      origin_[{o.frame, o.x, o.y}] = static_cast<int>(t);
    }
  }
}

std::vector<std::vector<int>> TrackOrigins::Trace(const StructureMotion& merged) const {
  std::vector<std::vector<int>> groups;
  for (const MatchSet* track : merged.linker->all_tracks) {
    std::vector<int> group;
    if (OriginalOf(track) >= 0) group.push_back(OriginalOf(track));
    for (int32_t k = 0; k < track->GetObservationCount(); ++k) {
      const TrackObservation& o = *track->GetObservation(k);
      const auto it = origin_.find({o.frame, o.x, o.y});
      const int original = it == origin_.end() ? -1 : it->second;
      if (std::find(group.begin(), group.end(), original) == group.end()) group.push_back(original);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

int TrackOrigins::OriginalOf(const MatchSet* track) const {
  const auto it = objects_.find(track);
  return it == objects_.end() ? -1 : it->second;
}

MergeScore ScoreMerges(const std::vector<std::vector<int>>& groups, const std::vector<int>& points,
                       const std::vector<bool>& counted) {
  auto point_of = [&](int track) {
    return track >= 0 && static_cast<size_t>(track) < points.size() ? points[track] : -1;
  };
  auto counts = [&](int track) {
    return counted.empty() ||
           (track >= 0 && static_cast<size_t>(track) < counted.size() && counted[track]);
  };
  MergeScore score;
  std::map<int, int> originals_per_point;
  for (size_t t = 0; t < points.size(); ++t) {
    if (points[t] >= 0 && counts(static_cast<int>(t))) ++originals_per_point[points[t]];
  }
  for (const auto& [point, n] : originals_per_point) score.duplicates += n - 1;

  std::map<int, int> groups_per_point;
  for (const std::vector<int>& group : groups) {
    if (group.empty()) continue;
    const int head = point_of(group.front());
    for (size_t m = 1; m < group.size(); ++m) {
      ++score.merges;
      const int member = point_of(group[m]);
      if (head < 0 || member < 0) continue;
      ++score.scored_merges;
      if (head == member) ++score.correct_merges;
    }
    std::set<int> group_points;
    for (int original : group) {
      if (point_of(original) >= 0 && counts(original)) group_points.insert(point_of(original));
    }
    for (int point : group_points) ++groups_per_point[point];
  }
  for (const auto& [point, n] : originals_per_point) {
    const auto it = groups_per_point.find(point);
    const int together = it == groups_per_point.end() ? n : it->second;
    score.recovered += n - together;
  }
  return score;
}

}  // namespace tirn::kit
