// Track correspondence between two frame sets: which selected tracks seen in one list of frames
// are the same scene points as tracks seen in another, by descriptor matching per frame pair, a
// robust fundamental matrix per frame pair, and an epipolar check of every matched pair over all
// the frame pairs the two tracks share. The frame sets may come from one project or from two.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "advanced/track_match_graph.h"
#include "base/math_types.h"

class MatchSet;
class StructureMotion;

namespace tirn {

// Candidate pairs a frame pair needs before its fundamental matrix is fitted.
inline constexpr int32_t kMinFramePairCandidates = 20;

// Epipolar matrices of the frame pairs: the pair (position i in list A, position j in list B) is
// entry i + j x |A|. A frame pair without an estimate holds the identity, with which no
// observation pair inside the pictures passes the epipolar check.
using FramePairMatrices = std::vector<Mat3>;

// The outcome of matching the tracks of two frame sets.
struct TrackCorrespondence {
  std::vector<MatchSet*> set1;  // selected tracks seen in list A, by discovery
  std::vector<MatchSet*> set2;  // selected tracks seen in list B and not in set 1
  // One node per track of set 1 (numbers 0 .. N1 - 1), then of set 2 (N1 .. N1 + N2 - 1). Each
  // edge joins a track of set 1 and a track of set 2 that passed every check.
  std::vector<TrackMatchNode> nodes;
  FramePairMatrices fundamentals;
  int32_t filter_count = 0;  // RANSAC-consistent candidate pairs between the two sets

  int32_t Set1Count() const { return static_cast<int32_t>(set1.size()); }
  // The node of a track of either set, or null.
  TrackMatchNode* NodeOf(const MatchSet* track);

  std::unordered_map<const MatchSet*, int32_t> node_numbers;
};

// How a track match is run and reported.
struct TrackMatchSettings {
  // Image coordinates are divided by this before the fundamental matrix is fitted.
  double scale = 1.0;
  // The two lists come from two videos: the scale and removed edges are printed.
  bool two_videos = false;
};

// Matches the selected tracks (state 0) seen in frames `list_a` of `model_a` against those seen
// in frames `list_b` of `model_b` (which may be the same model). Frames outside a model are
// skipped. A track seen in both lists of one model belongs to set 1 only. False, with
// `problem` set and nothing matched, when a track of the sets carries no descriptor or one of
// another length; true otherwise, also when set 1 or set 2 is empty (no nodes are linked then).
bool MatchTracksBetweenFrameSets(const StructureMotion& model_a, const std::vector<int32_t>& list_a,
                                 const StructureMotion& model_b, const std::vector<int32_t>& list_b,
                                 const TrackMatchSettings& settings, TrackCorrespondence& result,
                                 std::string* problem = nullptr);

// True when every observation of `a` in a frame of list A and every observation of `b` in a
// frame of list B lie within 3 pixels of each other's epipolar lines under the matrix of their
// frame pair (coordinates divided by `scale` for the matrix, distances measured back in pixels).
// A distance that is not a number fails nothing; observations outside the lists are ignored.
bool TracksEpipolarConsistent(const MatchSet& a, const MatchSet& b,
                              const std::vector<int32_t>& list_a,
                              const std::vector<int32_t>& list_b,
                              const FramePairMatrices& fundamentals, double scale);

// Ordered pairs (track index in A, track index in B), the index being the track's position in
// its model's list of all automatic tracks.
using TrackPairSet = std::set<std::pair<int32_t, int32_t>>;

// The normaliser of image coordinates of two videos: the mean of their width + height; 1 when
// neither knows its picture size.
double TwoVideoScale(const StructureMotion& a, const StructureMotion& b);

// Matches the tracks of frames `list_a` of video A against those of frames `list_b` of video B
// and inserts a pair for every track of A and each track of B it matched, except where a track
// of A matched tracks of B that share a frame (which of them is the point is then unknown).
// Every track's index field is set to its position in its model's track list. Returns the
// number of pairs the set gained; 0, with `problem` set, when the tracks lack descriptors.
int32_t CollectTrackPairs(StructureMotion& model_a, StructureMotion& model_b,
                          const std::vector<int32_t>& list_a, const std::vector<int32_t>& list_b,
                          TrackPairSet& pairs, std::string* problem = nullptr);

}  // namespace tirn
