// Block search on a frame similarity map: the most similar pair of frames not yet used, widened
// into two frame ranges over which the similarity stays high, taken out of play and sampled.
#pragma once

#include <cstdint>
#include <vector>

#include "advanced/similarity_map.h"
#include "tracking/matching/z_image.h"

namespace tirn {

// Cells already taken: pixel (i, j) of an N x N int image is 1 once map cell (i, j) was used.
using VisitedMask = ZImage<int32_t>;

// A block: the peak cell (row frame b, column frame c, value m) and the inclusive frame ranges
// [si_l, si_r] around b and [sj_l, sj_r] around c.
struct FrameBlock {
  int32_t b = -1;
  int32_t c = -1;
  float m = 0.0f;
  int32_t si_l = 0, si_r = -1;
  int32_t sj_l = 0, sj_r = -1;
};

// Within one sequence. Finds the largest unvisited cell (i, j) with i <= j, grows the row range
// along column c and the column range along row b while cells stay at or above threshold x m,
// clamps both to range x ((L - 1) / 2) frames around their peak (L the minimum track length),
// separates the ranges where they overlap, takes the block (mask 1, map 0) and samples each range
// from its peak outwards into `list_a` and `list_b`. False, with the map, the mask and the lists
// unchanged, when no unvisited cell is positive: the map offers no further block. A peak on the
// diagonal cannot be split into two ranges: its cell is taken and both lists come back empty.
bool FindSimilarBlock(SimilarityMap& map, VisitedMask& visited, double threshold, int32_t range,
                      int32_t min_track_length, std::vector<int32_t>& list_a,
                      std::vector<int32_t>& list_b, FrameBlock* block = nullptr);

// Across two videos laid out in one map (A's frames at 0 .. na - 1, B's at na .. na + nb - 1):
// peak over rows of A and columns of B, growth at half the peak, ranges clamped to twice each
// video's minimum track length, about six samples per range. `list_b` receives frame numbers of
// B. False, with the lists as they were, when no unvisited cell between the videos is positive.
bool FindSimilarBlockAcross(SimilarityMap& map, std::vector<int32_t>& list_a,
                            std::vector<int32_t>& list_b, int32_t na, int32_t nb,
                            int32_t min_length_a, int32_t min_length_b, VisitedMask& visited,
                            FrameBlock* block = nullptr);

// The one-shot block: the largest cell (i, j) with i <= j, visited or not, grown at half its
// value without a clamp, ranges separated, each sampled in steps of about a tenth of its length
// upwards from its lower end. Takes nothing out of play. False when no cell is positive; both
// lists come back empty for a peak on the diagonal.
bool FindBestBlock(const SimilarityMap& map, std::vector<int32_t>& list_a,
                   std::vector<int32_t>& list_b, FrameBlock* block = nullptr);

// Shares out the frames where the row range [si_l, si_r] reaches into the column range
// [sj_l, sj_r]: the row range ends at the frame f with b <= f < c whose cell (f, f + 1) is the
// weakest (nearest the middle of the overlap among equals) and the column range starts at f + 1.
// Ranges that do not overlap are left alone. Needs b < c.
void SeparateBlockRanges(const SimilarityMap& map, FrameBlock& block);

// The peak frame, then the frames below it down to `low` in steps of `step`, then those above it
// up to `high`.
std::vector<int32_t> SampleAroundPeak(int32_t peak, int32_t low, int32_t high, int32_t step);

}  // namespace tirn
