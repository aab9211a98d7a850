// The frame similarity maps of the current sequence and Match&Merge, which joins automatic tracks
// that follow one scene point but were cut into several (occlusion, tracking loss, a camera that
// comes back over ground it filmed before).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "advanced/block_search.h"
#include "advanced/similarity_map.h"

class CameraMotion;

namespace tirn {

// Settings of one Match&Merge run.
struct MatchAndMergeOptions {
  int32_t neighbours = 3;        // "ANN Count": neighbours per track in the merge-pass map
  double block_threshold = 0.5;  // a block grows while cells stay above this fraction of its peak
  int32_t block_range = 3;       // a block reaches at most this many (L - 1) / 2 around its peak
  int32_t match_threshold = 30;  // printed only
  int32_t merge_count = 10;      // a block that absorbs fewer tracks counts as a miss
  int32_t passes = 2;
  int32_t block_limit = 10;  // blocks tried per pass
  // Where each pass writes the picture of its map; empty for none.
  std::string check_image_path;
};

// What a Match&Merge run did.
struct MatchAndMergeReport {
  bool ran = false;     // false: refused, the model is unchanged
  std::string problem;  // why it was refused
  int32_t tracks_before = 0;
  int32_t tracks_after = 0;
  int32_t blocks_merged = 0;  // blocks whose tracks were matched
  // Why the map picture of a pass was not written, naming the file; the passes after it write
  // none. Empty when every picture asked for was written.
  std::string picture_failure;
};

// Why Match&Merge cannot run on the model with these settings; empty when it can. A model whose
// selected tracks lack descriptors (KLT tracks, imported tracks, a project loaded without
// descriptors) cannot be matched.
std::string DescribeMatchAndMergeProblem(const CameraMotion& model,
                                         const MatchAndMergeOptions& options);

// Owns the similarity map of the current sequence (N x N, one row and column per frame) and runs
// the map commands and Match&Merge on a model: the one given at construction, or the global
// project model when none was given.
class CVideoRelationManager {
 public:
  explicit CVideoRelationManager(CameraMotion* model = nullptr) : model_(model) {}
  virtual ~CVideoRelationManager() = default;
  CVideoRelationManager(const CVideoRelationManager&) = delete;
  CVideoRelationManager& operator=(const CVideoRelationManager&) = delete;

  // Co-visibility: cell (i, j) counts the pairs of observations of one track in frames i and j
  // over all automatic tracks; the diagonal counts the tracks seen in each frame. The picture is
  // written to `path`; false when it could not be written (the map is built all the same).
  bool BuildSequentialMatchingMap(const std::string& path);
  // Descriptor maps over the selected tracks, their picture written to `path`: union pairs of K
  // nearest tracks, respectively cross pairs added both ways. False, with the map unchanged, when
  // the tracks cannot be matched (see DescribeMissingDescriptors) or K < 1; false also when the
  // picture could not be written.
  bool BuildFullMatchingMap(const std::string& path, int32_t neighbours);
  bool BuildSubSequenceMatchingMap(const std::string& path, int32_t neighbours);
  // The map of one Match&Merge pass, normalised to 0..1 in place; its picture goes to
  // `check_image_path` when that is not empty. False as for the other descriptor maps.
  bool BuildMergeMap(int32_t neighbours, const std::string& check_image_path = {});

  // The next block of the map within the model's sequence (see FindSimilarBlock), with the
  // model's minimum track length.
  bool FindSimilarBlock(std::vector<int32_t>& list_a, std::vector<int32_t>& list_b,
                        double threshold, int32_t range, VisitedMask& visited,
                        FrameBlock* block = nullptr);

  // Matches the selected tracks of the two frame lists and merges each group of matched tracks
  // that share no frame into the group's track from list A. Absorbed tracks are deleted; the
  // survivors keep their order, each track's index becomes its position, the track colours follow
  // their tracks, and tracks are selected again by length. Returns the number of tracks absorbed
  // (0 when the tracks lack descriptors, with the reason printed).
  int32_t MergeTracksOfBlock(const std::vector<int32_t>& list_a,
                             const std::vector<int32_t>& list_b);

  // One pass: takes up to `block_limit` blocks from the map and merges the tracks of each; ends
  // when the map offers no further block or at the third block that absorbs fewer than
  // `merge_count` tracks. Blocks with fewer than 3 frames in a list are skipped. Returns the
  // number of blocks merged.
  int32_t MergeBlocks(double block_threshold, int32_t block_range, int32_t merge_count,
                      int32_t block_limit);

  // Repeats (merge-pass map, MergeBlocks) `passes` times, then rebuilds every frame's automatic
  // features from the tracks. Refused, with the model unchanged and the reason shown to the user,
  // when DescribeMatchAndMergeProblem finds one.
  MatchAndMergeReport MatchAndMerge(const MatchAndMergeOptions& options);
  void MatchAndMerge(int32_t neighbours, double block_threshold, int32_t block_range,
                     int32_t match_threshold, int32_t merge_count, int32_t passes);

  // Builds a one-shot map, takes its best block (grown at half the peak, not clamped, sampled in
  // about ten steps from the lower end) and merges its tracks. Offered for experiments.
  int32_t MergeBestBlock(const std::string& check_image_path = {});

  SimilarityMap& Map() { return map_; }
  const SimilarityMap& Map() const { return map_; }
  CameraMotion* Model() const;
  // Why the last map picture asked for was not written ("cannot write PATH: REASON"); empty when
  // it was.
  const std::string& PictureError() const { return picture_error_; }

 private:
  // Writes map_ as a picture (see SaveSimilarityMapImage), saying on the standard output when it
  // could not, with the reason kept in picture_error_.
  bool SaveMapPicture(float maximum, bool normalised, const std::string& path);

  // A descriptor map of the model's selected tracks into map_, normalised when the variant says.
  // Returns the maximum before normalising, or a negative value when refused.
  float BuildDescriptorMap(const DescriptorMapVariant& variant);

  CameraMotion* model_;
  SimilarityMap map_;
  std::string picture_error_;
};

// The process-wide manager of the desktop application and the command-line tool; null outside
// the start-up lifetime.
CVideoRelationManager* VideoRelationManager();
void SetVideoRelationManager(CVideoRelationManager* manager);

}  // namespace tirn
