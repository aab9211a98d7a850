// Track descriptors for synthetic tracks, and the scoring of merged tracks against the scene
// points they follow.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

class MatchSet;
class StructureMotion;

namespace tirn::kit {

// Gives every automatic track a 128-value descriptor of its scene point (`track_points`, indexed
// like the track list): one random vector per point in [0, 1), shared by the point's tracks, plus
// Gaussian noise of deviation `noise` per track and value. Tracks of one point are then nearest
// neighbours in descriptor space and tracks of different points far apart.
void AttachPointDescriptors(StructureMotion* model, const std::vector<int>& track_points,
                            double noise, uint64_t seed);

// Remembers which track every observation of a model belongs to, so that the tracks of the same
// model after a merge can be traced back to the tracks they were made of.
class TrackOrigins {
 public:
  explicit TrackOrigins(const StructureMotion& model);

  // For each track of `merged` (in list order), the original tracks (list positions) it is made
  // of: first the original it still is (the track object that absorbed the others), then the
  // originals that are gone and whose every observation it holds, in their original order.
  std::vector<std::vector<int>> Trace(const StructureMotion& merged) const;
  // The original position of a track object that was in the model, or -1.
  int OriginalOf(const MatchSet* track) const;

 private:
  using Position = std::tuple<int32_t, float, float>;  // frame, x, y
  std::vector<std::vector<Position>> positions_;       // per original track
  std::vector<const MatchSet*> originals_;
  std::map<const MatchSet*, int> objects_;
};

struct MergeScore {
  int merges = 0;          // original tracks absorbed into a track of another original
  int scored_merges = 0;   // of those, merges whose two tracks both have a known point
  int correct_merges = 0;  // of those, merges of two tracks of the same point
  int duplicates = 0;      // original tracks of a known point minus one per such point
  int recovered = 0;       // duplicates gone: tracks of one point that ended up together
  double Precision() const { return scored_merges ? double(correct_merges) / scored_merges : 1.0; }
  double Recall() const { return duplicates ? double(recovered) / duplicates : 1.0; }
};

// Scores merged tracks: each group (from TrackOrigins::Trace) counts its members after the first
// as merges into the first; `points` gives each original track's scene point (-1 unknown).
// `counted` (empty: every track) says which original tracks could take part in a merge.
MergeScore ScoreMerges(const std::vector<std::vector<int>>& groups, const std::vector<int>& points,
                       const std::vector<bool>& counted = {});

}  // namespace tirn::kit
