// Point descriptors for synthetic tracks and the scoring of merged tracks.
#include "support/track_merge_kit.h"

#include <algorithm>
#include <iterator>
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
  // Stops at the shorter of the two lists; tracks without an entry in track_points are left as
  // they are.
  for (size_t t = 0; t < tracks.size() && t < track_points.size(); ++t) {
    auto* track = dynamic_cast<DescriptorMatchSet*>(tracks[t]);
    if (!track) continue;
    auto* key = new SIFT::CKeypoint();
    key->dimension = kLength;
    // Each track draws its noise from a stream of its own, seeded by its index, so the noise of
    // one track does not depend on how many others there are.
    KitRandom noise_draws(HashInts(seed, 1, static_cast<int64_t>(t)));
    for (int k = 0; k < kLength; ++k) {
      // The base value depends on the seed, the point and k but not on the track, so two tracks of
      // one point differ by their noise alone, while different points get unrelated values.
      const double value = HashUnit(seed, track_points[t], k) + noise * noise_draws.Normal();
      key->descriptor.push_back(static_cast<float>(value));
    }
    track->SetDescriptor(key);
  }
}

// Has to be built before the merge: it copies the positions and notes which object is which
// original, so that Trace can later recognise tracks that are gone. An original's number is its
// place in all_tracks at this moment.
TrackOrigins::TrackOrigins(const StructureMotion& model) {
  const std::vector<MatchSet*>& tracks = model.linker->all_tracks;
  for (size_t t = 0; t < tracks.size(); ++t) {
    objects_[tracks[t]] = static_cast<int>(t);
    std::vector<Position> positions;
    for (int32_t k = 0; k < tracks[t]->GetObservationCount(); ++k) {
      const TrackObservation& o = *tracks[t]->GetObservation(k);
      positions.emplace_back(o.frame, o.x, o.y);
    }
    positions_.push_back(std::move(positions));
    originals_.push_back(tracks[t]);
  }
}

// Groups the originals by the merged track that now holds them, one group per merged track. A
// surviving original is recognised by its object and goes in first; a vanished one is found
// through its observations, which must match in frame, x and y exactly.
std::vector<std::vector<int>> TrackOrigins::Trace(const StructureMotion& merged) const {
  const std::vector<MatchSet*>& tracks = merged.linker->all_tracks;
  std::vector<std::vector<int>> groups(tracks.size());
  std::set<const MatchSet*> alive;
  // Features of one frame may share a position (keys of one spot in several orientations), so a
  // position can belong to several tracks.
  std::map<Position, std::vector<int>> holders;
  for (size_t f = 0; f < tracks.size(); ++f) {
    alive.insert(tracks[f]);
    if (OriginalOf(tracks[f]) >= 0) groups[f].push_back(OriginalOf(tracks[f]));
    for (int32_t k = 0; k < tracks[f]->GetObservationCount(); ++k) {
      const TrackObservation& o = *tracks[f]->GetObservation(k);
      std::vector<int>& list = holders[{o.frame, o.x, o.y}];
      // f only grows, so comparing with the last entry is enough to avoid duplicates, and each
      // list stays sorted, as the set_intersection below requires.
      if (list.empty() || list.back() != static_cast<int>(f)) list.push_back(static_cast<int>(f));
    }
  }
  for (size_t t = 0; t < originals_.size(); ++t) {
    // The stored pointer serves as a key here and is not followed, since the object of a vanished
    // original may no longer exist.
    if (alive.count(originals_[t]) || positions_[t].empty()) continue;
    // The merged track that holds every observation of the vanished original.
    std::vector<int> candidates;
    // Marks the start separately, because an empty candidate list can also mean that the
    // intersection has run out. Holders {2, 5} and then {2} leave track 2.
    bool first = true;
    for (const Position& p : positions_[t]) {
      const auto it = holders.find(p);
      const std::vector<int> here = it == holders.end() ? std::vector<int>() : it->second;
      if (first) {
        candidates = here;
        first = false;
      } else {
        std::vector<int> both;
        std::set_intersection(candidates.begin(), candidates.end(), here.begin(), here.end(),
                              std::back_inserter(both));
        candidates.swap(both);
      }
    }
    // If several tracks hold all the positions, the one with the lowest index gets the original;
    // if none does, the original appears in no group.
    if (!candidates.empty()) groups[candidates.front()].push_back(static_cast<int>(t));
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
  // A point with n counted tracks could lose n - 1 of them by merging: three tracks make two
  // duplicates.
  for (const auto& [point, n] : originals_per_point) score.duplicates += n - 1;

  std::map<int, int> groups_per_point;
  for (const std::vector<int>& group : groups) {
    if (group.empty()) continue;
    // Every later member is one merge into the group's first. Merges where either point is unknown
    // count in merges but are not scored, and `counted` plays no part here.
    const int head = point_of(group.front());
    for (size_t m = 1; m < group.size(); ++m) {
      ++score.merges;
      const int member = point_of(group[m]);
      if (head < 0 || member < 0) continue;
      ++score.scored_merges;
      if (head == member) ++score.correct_merges;
    }
    // A set, so that a point adds one to groups_per_point for each group it appears in, however
    // many of its tracks are there.
    std::set<int> group_points;
    for (int original : group) {
      if (point_of(original) >= 0 && counts(original)) group_points.insert(point_of(original));
    }
    for (int point : group_points) ++groups_per_point[point];
  }
  for (const auto& [point, n] : originals_per_point) {
    const auto it = groups_per_point.find(point);
    // Three tracks of a point spread over two groups recover 3 - 2 = 1 of its two duplicates. A
    // point found in no group takes n and so recovers nothing.
    const int together = it == groups_per_point.end() ? n : it->second;
    score.recovered += n - together;
  }
  return score;
}

}  // namespace tirn::kit
