// Frame similarity maps: how strongly two frames are related through the automatic tracks, from
// shared observations or from tracks whose descriptors are near each other.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

class CSparseMatrix;
class MatchSet;
class StructureMotion;

namespace tirn {

// One row and one column per frame; cell (i, j) relates frame i to frame j.
using SimilarityMap = Eigen::MatrixXf;

// The most neighbours per track a descriptor map may ask for. Past the nearest few a neighbour
// adds to the map only when its distance stays within about twice the nearest one's (the ratio
// test), which almost none does, while the search holds an index and a distance per neighbour and
// track: a count in the millions ran out of memory before the first map was drawn.
inline constexpr int32_t kMaxDescriptorNeighbours = 100;
// True when a map can be built from `neighbours` neighbours per track: 1 to the bound above.
inline bool DescriptorNeighbourCountUsable(int32_t neighbours) {
  return neighbours >= 1 && neighbours <= kMaxDescriptorNeighbours;
}

// Two tracks conflict when they belong to the same model and are observed in a common frame:
// they cannot be the same scene point. Tracks of different models never conflict.
bool TracksConflict(const MatchSet& a, const MatchSet& b);

// How track pairs found by descriptor search add to the frame cells.
enum class MapPairing {
  kCross,       // every observation of a against every observation of b
  kUnion,       // every pair of observations taken from a and b together (a-a, a-b, b-a, b-b)
  kCrossVideo,  // as kCross over two videos laid out one after the other; only pairs across them
};

// One way of turning nearest descriptors into a map. The neighbours of a track are queried with
// the track itself, so neighbour 0 is the track, neighbour 1 the nearest other track (which
// always adds 1), and neighbours n >= 2 add `Weight(n, ratio)` when they pass the ratio test
// d[1] / (d[n] + ratio_offset) > accept_ratio on squared distances.
struct DescriptorMapVariant {
  enum class Weighting {
    kSquaredRank,  // ((K + 1 - n) / K)^2 with K = query_size - 1
    kLinearRank,   // (query_size - n) / query_size
    kRatioByRank,  // (ratio x w_n / 3)^2 with w_2 = 2, w_3 = 1
  };
  int32_t query_size = 4;  // neighbours asked for, the track itself included
  double eps = 2.0;        // approximation factor of the search
  double accept_ratio = 0.49;
  double ratio_offset = 0.0;
  Weighting weighting = Weighting::kSquaredRank;
  bool symmetric = false;  // every amount added to (a, b) is also added to (b, a)
  MapPairing pairing = MapPairing::kCross;
  bool count_matches = true;  // counts (and prints) tracks whose d[1] / d[2] < 0.49
  bool normalise = false;     // the map is divided by its maximum in place
  // A line printed between the neighbour search and the filling of the map; null for none.
  const char* line_before_pairs = nullptr;

  double Weight(int32_t n, double ratio) const;

  // The map of one merge pass: K neighbours, coarse search, normalised.
  static DescriptorMapVariant MergePass(int32_t neighbours);
  // Union pairs over K neighbours, for inspection.
  static DescriptorMapVariant Full(int32_t neighbours);
  // Cross pairs added both ways over K neighbours, for inspection.
  static DescriptorMapVariant SubSequence(int32_t neighbours);
  // Two videos: 3 neighbours, strict ratio test, normalised.
  static DescriptorMapVariant VideoPair();
  // The map of the one-shot merge: 4 neighbours with linear weights, normalised.
  static DescriptorMapVariant OneShot();
};

// Why the tracks cannot take part in a descriptor map or a track match: fewer than
// `minimum_count` tracks, a track that carries no descriptor, or descriptors of differing length.
// Empty when they can. Descriptors come from SIFT and hybrid tracking; KLT tracks, tracks
// imported from a file and projects loaded without descriptors have none.
std::string DescribeMissingDescriptors(const std::vector<MatchSet*>& tracks, size_t minimum_count);

// Track similarity by nearest descriptors: a T x T sparse matrix whose entry (a, b) sums what
// track b adds seen from track a, in the order of `tracks`. The tracks must pass
// DescribeMissingDescriptors. Prints "KDTtree pts:%d\n" and, for the variants that count
// matches, the match count. `matches` (when given) receives the count.
void AccumulateTrackSimilarity(const std::vector<MatchSet*>& tracks,
                               const DescriptorMapVariant& variant, CSparseMatrix& similarity,
                               int32_t* matches = nullptr);

// Adds 1 to the map's cells for every stored entry (a, b) of the similarity, whatever its value,
// paired as the variant says. Frames of `second_model` are offset by `second_offset` (two videos);
// observations outside the map are skipped.
void AddTrackPairsToMap(const std::vector<MatchSet*>& tracks, const CSparseMatrix& similarity,
                        MapPairing pairing, const StructureMotion* second_model,
                        int32_t second_offset, SimilarityMap& map);

// The largest cell, scanning from 0 (so never below 0).
float SimilarityMapMaximum(const SimilarityMap& map);

// Divides every cell by the maximum. A map whose maximum is 0 has nothing to normalise and is
// left as it is. Returns the maximum.
float NormaliseSimilarityMap(SimilarityMap& map);

// Writes the map as a grey picture (cell (i, j) at column i, row j from the top) in the format of
// the path's extension: grey = trunc(value / maximum x 255), or trunc(value x 255) for a map that
// is already normalised. A map whose maximum is 0 is drawn black. False when the picture cannot
// be written, with the reason in `error`.
bool SaveSimilarityMapImage(const SimilarityMap& map, float maximum, bool normalised,
                            const std::string& path, std::string* error = nullptr);

// The map of two videos, one row and column per frame of A followed by one per frame of B, from
// the selected tracks of A followed by those of B; normalised. False, with the map left empty and
// the reason printed, when the tracks lack descriptors.
bool BuildVideoPairMap(const StructureMotion& a, const StructureMotion& b, SimilarityMap& map);

}  // namespace tirn
