// Frame similarity maps from shared observations and from nearest track descriptors.
#include "advanced/similarity_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "estimation/sparse_matrix.h"
#include "image/picture.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "tracking/matching/descriptor_kdtree.h"

namespace tirn {

// One video shows a point at most once per frame, so two tracks of the same owner that share a
// frame cannot be the same point. Frame numbers of different owners are unrelated and never
// conflict. Every pair of observations is compared, so the tracks need not be sorted.
bool TracksConflict(const MatchSet& a, const MatchSet& b) {
  if (a.owner != b.owner) return false;
  for (int32_t i = 0, na = a.GetObservationCount(); i < na; ++i) {
    const int32_t frame = a.GetObservation(i)->frame;
    for (int32_t j = 0, nb = b.GetObservationCount(); j < nb; ++j) {
      if (b.GetObservation(j)->frame == frame) return true;
    }
  }
  return false;
}

// n is the place in the neighbour list, where 0 is the track itself and 1 the nearest other. The
// nearest is entered with a fixed 1.0 by the caller, so this is asked from n = 2 on.
double DescriptorMapVariant::Weight(int32_t n, double ratio) const {
  switch (weighting) {
    case Weighting::kSquaredRank: {
      // With query_size 5, k is 4: n = 2 gives (3/4)² = 0.5625 and n = 4 gives (1/4)² = 0.0625.
      const double k = query_size - 1;
      const double w = (k + 1 - n) / k;
      return w * w;
    }
    case Weighting::kLinearRank:
      // With query_size 5, n = 2 gives 0.6 and n = 4 gives 0.2.
      return static_cast<double>(query_size - n) / query_size;
    case Weighting::kRatioByRank: {
      // Only places 2 and 3 carry weight. A ratio of 0.9 gives (0.9 · 2/3)² = 0.36 at place 2 and
      // 0.3² = 0.09 at place 3.
      const double rank_weight = n == 2 ? 2.0 : n == 3 ? 1.0 : 0.0;
      const double w = ratio * rank_weight / 3.0;
      return w * w;
    }
  }
  return 0.0;
}

namespace {

// The query of K neighbours holds the track itself as well. A K beyond the bound stays beyond it,
// where the map refuses it, rather than overflowing.
int32_t QuerySizeOf(int32_t neighbours) {
  // Four neighbours become a query of 5. A negative count becomes 1, which finds the track alone
  // and yields no pairs.
  return std::clamp(neighbours, 0, kMaxDescriptorNeighbours + 1) + 1;
}

}  // namespace

DescriptorMapVariant DescriptorMapVariant::MergePass(int32_t neighbours) {
  DescriptorMapVariant v;
  v.query_size = QuerySizeOf(neighbours);
  v.eps = 5.0;
  v.normalise = true;
  return v;
}

DescriptorMapVariant DescriptorMapVariant::Full(int32_t neighbours) {
  DescriptorMapVariant v;
  v.query_size = QuerySizeOf(neighbours);
  // Union pairing also fills the cells between frames of the same track, not just those between
  // the two tracks.
  v.pairing = MapPairing::kUnion;
  return v;
}

DescriptorMapVariant DescriptorMapVariant::SubSequence(int32_t neighbours) {
  DescriptorMapVariant v;
  v.query_size = QuerySizeOf(neighbours);
  // Every accepted pair is entered in both directions, even when only one track lists the other.
  v.symmetric = true;
  return v;
}

DescriptorMapVariant DescriptorMapVariant::VideoPair() {
  DescriptorMapVariant v;
  // The track itself and three neighbours, matching the places that the ratio weighting can rate.
  v.query_size = 4;
  v.eps = 10.0;
  // A neighbour counts only while the nearest distance exceeds 0.8 of its own: with a nearest of
  // 100, one at 120 passes (0.83) and one at 130 does not (0.77).
  v.accept_ratio = 0.8;
  // Keeps the divisor above zero when descriptors are identical. If both distances are 0 the ratio
  // is then 0, and the neighbour is passed over.
  v.ratio_offset = 1e-10;
  v.weighting = Weighting::kRatioByRank;
  v.pairing = MapPairing::kCrossVideo;
  v.count_matches = false;
  v.normalise = true;
  v.line_before_pairs = "Begin calculate matching matrix!\n";
  return v;
}

DescriptorMapVariant DescriptorMapVariant::OneShot() {
  DescriptorMapVariant v;
  v.query_size = 5;
  v.weighting = Weighting::kLinearRank;
  v.normalise = true;
  v.line_before_pairs = "pass\n";
  return v;
}

// Returns the first problem, or an empty text when every track has a descriptor of one common
// length. AccumulateTrackSimilarity casts without checking, so its tracks should have passed here
// first.
std::string DescribeMissingDescriptors(const std::vector<MatchSet*>& tracks, size_t minimum_count) {
  if (tracks.size() < minimum_count) {
    char text[160];
    std::snprintf(text, sizeof text, "%zu selected track(s); at least %zu are needed.",
                  tracks.size(), minimum_count);
    return text;
  }
  int32_t length = -1;
  for (size_t i = 0; i < tracks.size(); ++i) {
    // A null entry or a track of another type gives a null pointer here and is reported below,
    // with -1 standing for the index of a null entry.
    const auto* track = dynamic_cast<const DescriptorMatchSet*>(tracks[i]);
    const SIFT::CKeypoint* key = track ? track->GetDescriptor() : nullptr;
    const int32_t n = key ? track->GetDescriptorLength() : 0;
    char text[200];
    if (!key || n <= 0 || key->descriptor.size() < static_cast<size_t>(n)) {
      std::snprintf(text, sizeof text,
                    "Track %d carries no feature descriptor. Only tracks made by SIFT or hybrid "
                    "tracking, saved and loaded with their descriptors, can be matched.",
                    tracks[i] ? tracks[i]->index : -1);
      return text;
    }
    // Accepted lengths are above 0, so a negative value can mean that no track has set the length
    // yet.
    if (length < 0) length = n;
    if (n != length) {
      std::snprintf(text, sizeof text,
                    "Track %d has a descriptor of %d values, the first track one of %d.",
                    tracks[i]->index, n, length);
      return text;
    }
  }
  return {};
}

// Fills a track by track matrix in which row a holds the tracks that look like track a. Each track
// queries a tree of all the descriptors; its nearest other track adds 1.0 and farther ones add the
// variant's weight. Tracks that share a frame in one video are left out. `matches` may be null.
void AccumulateTrackSimilarity(const std::vector<MatchSet*>& tracks,
                               const DescriptorMapVariant& variant, CSparseMatrix& similarity,
                               int32_t* matches) {
  const int32_t count = static_cast<int32_t>(tracks.size());
  similarity.Resize(count, count, 0);
  std::vector<SIFT::CKeypoint*> keys(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    keys[i] = static_cast<const DescriptorMatchSet*>(tracks[i])->GetDescriptor();
  }
  // The keys are in track order, so a point index returned by the tree is also an index into
  // `tracks`.
  const DescriptorKdTree tree(keys);
  std::printf("KDTtree pts:%d\n", tree.PointCount());

  const int32_t k = variant.query_size;
  std::vector<int32_t> neighbours;
  std::vector<double> distances;
  // Results come as one flat list of k entries per track; those of track a start at a · k.
  tree.SearchEach(keys, k, variant.eps, neighbours, distances);

  int32_t match_count = 0;
  // Amounts add up rather than replace each other. In a symmetric variant, two tracks that are
  // each other's nearest end with 2.0 in both cells.
  auto add = [&](int32_t a, int32_t b, double amount) {
    similarity.At(a, b) += amount;
    if (variant.symmetric) similarity.At(b, a) += amount;
  };
  for (int32_t a = 0; a < count; ++a) {
    int32_t* nn = neighbours.data() + static_cast<size_t>(a) * k;
    double* d = distances.data() + static_cast<size_t>(a) * k;
    // The query is a point of the tree at distance 0; another track with the very same
    // descriptor may have been listed before it. Put the track itself first.
    for (int32_t j = 1; j < k; ++j) {
      // For track 3 a list 7, 3, 9 becomes 3, 7, 9. If the search did not return the track at all,
      // nothing is swapped and the entry in place 0 goes unused, since pairs are read from place
      // 1.
      if (nn[j] == a) {
        std::swap(nn[0], nn[j]);
        std::swap(d[0], d[j]);
        break;
      }
    }
    // The ratio needs a second other neighbour; with one neighbour the count stays as it is.
    if (variant.count_matches && k >= 3 && d[1] / d[2] < 0.49) ++match_count;
    // Without a second entry there is no nearest neighbour to read.
    if (k < 2) continue;
    const int32_t nearest = nn[1];
    // A negative index marks a place without a neighbour. The nearest track is taken without a
    // ratio test, because the ratio is measured against its own distance.
    if (nearest >= 0 && nearest != a && !TracksConflict(*tracks[a], *tracks[nearest])) {
      add(a, nearest, 1.0);
    }
    for (int32_t n = 2; n < k; ++n) {
      const int32_t b = nn[n];
      if (b < 0 || b == a) continue;
      const double ratio = d[1] / (d[n] + variant.ratio_offset);
      // Written as a negated comparison so that a ratio of NaN is rejected too.
      if (!(ratio > variant.accept_ratio)) continue;
      if (TracksConflict(*tracks[a], *tracks[b])) continue;
      add(a, b, variant.Weight(n, ratio));
    }
  }
  if (matches) *matches = match_count;
}

namespace {

// Frame index of an observation in the map: frames of the second model come after the first's.
int32_t MapFrame(const MatchSet& track, const TrackObservation& o, const StructureMotion* second,
                 int32_t offset) {
  // If the first video has 100 frames, frame 5 of the second lies at 105. Without a second model
  // the frame number is used unchanged.
  return second && track.owner == second ? o.frame + offset : o.frame;
}

// Without a second model this is false for every track, so cross-video pairing then adds nothing.
bool InSecondVideo(const MatchSet& track, const StructureMotion* second) {
  return second && track.owner == second;
}

}  // namespace

// Turns each stored track pair into cells of the frame map, raising a cell by one for every pair
// of observations that falls on it.
void AddTrackPairsToMap(const std::vector<MatchSet*>& tracks, const CSparseMatrix& similarity,
                        MapPairing pairing, const StructureMotion* second_model,
                        int32_t second_offset, SimilarityMap& map) {
  const int64_t n = map.rows();
  auto add = [&](int32_t p, int32_t q) {
    // Frames outside the map are dropped, so a track reaching past the last frame cannot write
    // beyond it.
    if (p >= 0 && q >= 0 && p < n && q < n && q < map.cols()) map(p, q) += 1.0f;
  };
  std::vector<int32_t> frames;
  for (int32_t a = 0; a < similarity.rows(); ++a) {
    const MatchSet& ta = *tracks[a];
    for (const auto& [b, value] : similarity.row(a)) {
      const MatchSet& tb = *tracks[b];
      if (pairing == MapPairing::kUnion) {
        // Frames 1, 2 of one track and 7 of the other form one list, and all nine ordered pairs
        // are raised, diagonal included.
        frames.clear();
        for (const MatchSet* t : {&ta, &tb}) {
          for (int32_t i = 0; i < t->GetObservationCount(); ++i) {
            frames.push_back(MapFrame(*t, *t->GetObservation(i), second_model, second_offset));
          }
        }
        for (int32_t p : frames)
          for (int32_t q : frames) add(p, q);
        continue;
      }
      if (pairing == MapPairing::kCrossVideo &&
          InSecondVideo(ta, second_model) == InSecondVideo(tb, second_model)) {
        continue;  // both tracks in one video: no pair crosses the videos
      }
      // Rows come from track a and columns from track b: frames 1, 2 against 7 raise (1, 7) and
      // (2, 7). The mirrored cells are raised only if the matrix also holds the entry (b, a).
      for (int32_t i = 0; i < ta.GetObservationCount(); ++i) {
        const int32_t p = MapFrame(ta, *ta.GetObservation(i), second_model, second_offset);
        for (int32_t j = 0; j < tb.GetObservationCount(); ++j) {
          add(p, MapFrame(tb, *tb.GetObservation(j), second_model, second_offset));
        }
      }
    }
  }
}

// The search starts at 0, so an empty map or one without positive cells gives 0.
float SimilarityMapMaximum(const SimilarityMap& map) {
  float maximum = 0.0f;
  for (int64_t i = 0; i < map.rows(); ++i) {
    for (int64_t j = 0; j < map.cols(); ++j) {
      if (map(i, j) >= maximum) maximum = map(i, j);
    }
  }
  return maximum;
}

// Returns the maximum from before the scaling. With a maximum of 8, a cell of 2 becomes 0.25; a
// map without positive cells stays as it is, which avoids dividing by zero.
float NormaliseSimilarityMap(SimilarityMap& map) {
  const float maximum = SimilarityMapMaximum(map);
  if (maximum > 0.0f) map /= maximum;
  return maximum;
}

// Only a square map with at least one frame can be drawn. `error` may be null, and is written only
// on failure.
bool SaveSimilarityMapImage(const SimilarityMap& map, float maximum, bool normalised,
                            const std::string& path, std::string* error) {
  const int size = static_cast<int>(map.rows());
  if (size <= 0 || map.cols() != map.rows()) {
    if (error) *error = "the map is empty";
    return false;
  }
  Picture picture(size, size);
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      float level = 0.0f;
      if (normalised)
        level = map(i, j) * 255.0f;
      else if (maximum > 0.0f)
        level = map(i, j) / maximum * 255.0f;
      // The fraction is cut off, so a normalised 0.5 gives 127.5 and then grey 127. The clamp
      // keeps values outside the range from wrapping in the 8-bit cast.
      const int grey = std::clamp(static_cast<int>(level), 0, 255);
      const auto g = static_cast<uint8_t>(grey);
      // The picture stores its rows from the bottom up.
      picture.SetPixelColor(i, size - 1 - j, {g, g, g, 0});
    }
  }
  if (!picture.Save(path)) {
    if (error) *error = picture.LastError();
    return false;
  }
  return true;
}

// On failure the map is left with size 0 and false is returned, so an earlier result cannot be
// mistaken for this one.
bool BuildVideoPairMap(const StructureMotion& a, const StructureMotion& b, SimilarityMap& map) {
  map.resize(0, 0);
  std::vector<MatchSet*> tracks;
  for (const StructureMotion* model : {&a, &b}) {
    if (model->linker) {
      tracks.insert(tracks.end(), model->linker->selected_tracks.begin(),
                    model->linker->selected_tracks.end());
    }
  }
  // The minimum of two counts the tracks of both videos together, not of each.
  const std::string problem = DescribeMissingDescriptors(tracks, 2);
  if (!problem.empty()) {
    std::printf("The videos cannot be matched: %s\n", problem.c_str());
    return false;
  }
  const int32_t na = a.GetFrameCount();
  // Videos of 100 and 50 frames share one map of 150 by 150. Cross-video pairs fill only the two
  // off-diagonal blocks, where one index is below 100 and the other is not.
  const int32_t size = na + b.GetFrameCount();
  map = SimilarityMap::Zero(size, size);
  const DescriptorMapVariant variant = DescriptorMapVariant::VideoPair();
  CSparseMatrix similarity;
  AccumulateTrackSimilarity(tracks, variant, similarity);
  std::fputs(variant.line_before_pairs, stdout);
  AddTrackPairsToMap(tracks, similarity, variant.pairing, &b, na, map);
  const float maximum = NormaliseSimilarityMap(map);
  std::printf("Max Value:%f\n", maximum);
  return true;
}

}  // namespace tirn
