// Block search within one sequence and across two videos.
#include "advanced/block_search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tirn {

namespace {

// Widens the block's ranges from its peak while the cells stay at or above t: the row range
// along column c (never reaching c), the column range along row b (never reaching back to b).
void GrowBlock(const SimilarityMap& map, float t, FrameBlock& block) {
  const int32_t n = static_cast<int32_t>(map.rows());
  const int32_t b = block.b, c = block.c;
  block.si_l = block.si_r = b;
  block.sj_l = block.sj_r = c;
  for (int32_t i = b + 1; i < c && map(i, c) >= t; ++i) block.si_r = i;
  for (int32_t i = b - 1; i >= 0 && map(i, c) >= t; --i) block.si_l = i;
  for (int32_t j = c + 1; j < n && map(b, j) >= t; ++j) block.sj_r = j;
  for (int32_t j = c - 1; j > b && map(b, j) >= t; --j) block.sj_l = j;
}

// The first largest cell above 0 of rows 0 .. row_end - 1, row i searched from column
// `column_begin` (from the diagonal, i, when negative) up to column_end - 1, rows and columns
// ascending; cells the mask marks are passed over. The block's b stays -1 when none is found.
void FindPeak(const SimilarityMap& map, const VisitedMask* visited, int32_t row_end,
              int32_t column_begin, int32_t column_end, FrameBlock& block) {
  for (int32_t i = 0; i < row_end; ++i) {
    for (int32_t j = column_begin < 0 ? i : column_begin; j < column_end; ++j) {
      if (visited && visited->At(i, j) == 1) continue;
      if (map(i, j) > block.m) {
        block.m = map(i, j);
        block.b = i;
        block.c = j;
      }
    }
  }
}

void PrintBlockRanges(const FrameBlock& block) {
  std::printf("si_l=%d,si_r=%d,\t,sj_l=%d,sj_r=%d\n", block.si_l, block.si_r, block.sj_l,
              block.sj_r);
}

// Marks every cell (row frame, column frame) of the block as used and clears it in the map.
void TakeBlock(SimilarityMap& map, VisitedMask& visited, const FrameBlock& block) {
  for (int32_t l = block.si_l; l <= block.si_r; ++l) {
    for (int32_t k = block.sj_l; k <= block.sj_r; ++k) {
      visited.At(l, k) = 1;
      map(l, k) = 0.0f;
    }
  }
}

bool MaskMatchesMap(const SimilarityMap& map, const VisitedMask& visited) {
  return visited.Width() == map.cols() && visited.Height() == map.rows() && visited.Channels() >= 1;
}

}  // namespace

std::vector<int32_t> SampleAroundPeak(int32_t peak, int32_t low, int32_t high, int32_t step) {
  std::vector<int32_t> frames;
  if (step < 1) step = 1;
  for (int32_t f = peak; f >= low; f -= step) frames.push_back(f);
  for (int32_t f = peak + step; f <= high; f += step) frames.push_back(f);
  return frames;
}

void SeparateBlockRanges(const SimilarityMap& map, FrameBlock& block) {
  if (block.sj_l > block.si_r || block.b >= block.c) return;
  // Candidate ends of the row range: the row range keeps b, the column range keeps c.
  const int32_t first = std::max(block.sj_l - 1, block.b);
  const int32_t last = std::min(block.si_r, block.c - 1);
  const double middle = 0.5 * (first + last);
  int32_t split = first;
  for (int32_t f = first + 1; f <= last; ++f) {
    const float value = map(f, f + 1), best = map(split, split + 1);
    if (value < best || (value == best && std::abs(f - middle) < std::abs(split - middle))) {
      split = f;
    }
  }
  block.si_r = split;
  block.sj_l = split + 1;
}

bool FindSimilarBlock(SimilarityMap& map, VisitedMask& visited, double threshold, int32_t range,
                      int32_t min_track_length, std::vector<int32_t>& list_a,
                      std::vector<int32_t>& list_b, FrameBlock* block_out) {
  const int32_t n = static_cast<int32_t>(map.rows());
  if (n == 0 || map.cols() != n || !MaskMatchesMap(map, visited)) return false;
  FrameBlock block;
  FindPeak(map, &visited, n, -1, n, block);
  if (block.b < 0) return false;  // no positive unvisited cell: no peak to grow from
  std::printf("x:%d,y:%d,value:%f\n", block.b, block.c, block.m);

  list_a.clear();
  list_b.clear();
  if (block.b == block.c) {
    // Two ranges around one frame cannot be told apart: use the cell up and offer no frames.
    block.si_l = block.si_r = block.sj_l = block.sj_r = block.b;
    TakeBlock(map, visited, block);
    if (block_out) *block_out = block;
    return true;
  }

  GrowBlock(map, static_cast<float>(threshold) * block.m, block);
  const int32_t reach = range * ((min_track_length - 1) / 2);
  block.si_l = std::max(block.si_l, block.b - reach);
  block.si_r = std::min(block.si_r, block.b + reach);
  block.sj_l = std::max(block.sj_l, block.c - reach);
  block.sj_r = std::min(block.sj_r, block.c + reach);
  PrintBlockRanges(block);
  SeparateBlockRanges(map, block);
  TakeBlock(map, visited, block);

  const int32_t window = std::max(1, (min_track_length - 1) / 2);
  const int32_t step_i = std::min(window, std::max(1, (block.si_r - block.si_l) / 3));
  const int32_t step_j = std::min(step_i, std::max(1, (block.sj_r - block.sj_l) / 3));
  list_a = SampleAroundPeak(block.b, block.si_l, block.si_r, step_i);
  list_b = SampleAroundPeak(block.c, block.sj_l, block.sj_r, step_j);
  if (block_out) *block_out = block;
  return true;
}

bool FindBestBlock(const SimilarityMap& map, std::vector<int32_t>& list_a,
                   std::vector<int32_t>& list_b, FrameBlock* block_out) {
  const int32_t n = static_cast<int32_t>(map.rows());
  if (map.cols() != n) return false;
  FrameBlock block;
  FindPeak(map, nullptr, n, -1, n, block);
  if (block.b < 0) return false;
  std::printf("i:%d,j:%d,value:%f\n", block.b, block.c, block.m);
  list_a.clear();
  list_b.clear();
  if (block.b == block.c) {
    block.si_l = block.si_r = block.sj_l = block.sj_r = block.b;
    if (block_out) *block_out = block;
    return true;
  }
  GrowBlock(map, 0.5f * block.m, block);
  PrintBlockRanges(block);
  SeparateBlockRanges(map, block);
  const int32_t step_i = std::max(1, (block.si_r - block.si_l) / 10);
  const int32_t step_j = std::max(1, (block.sj_r - block.sj_l) / 10);
  for (int32_t f = block.si_l; f <= block.si_r; f += step_i) list_a.push_back(f);
  for (int32_t f = block.sj_l; f <= block.sj_r; f += step_j) list_b.push_back(f);
  if (block_out) *block_out = block;
  return true;
}

bool FindSimilarBlockAcross(SimilarityMap& map, std::vector<int32_t>& list_a,
                            std::vector<int32_t>& list_b, int32_t na, int32_t nb,
                            int32_t min_length_a, int32_t min_length_b, VisitedMask& visited,
                            FrameBlock* block_out) {
  const int32_t n = static_cast<int32_t>(map.rows());
  if (na < 0 || nb < 0 || na + nb != n || map.cols() != n || !MaskMatchesMap(map, visited)) {
    return false;
  }
  FrameBlock block;
  FindPeak(map, &visited, na, na, na + nb, block);
  if (block.b < 0) return false;
  std::printf("x:%d,y:%d,value:%f\n", block.b, block.c, block.m);

  GrowBlock(map, 0.5f * block.m, block);
  block.si_l = std::max(block.si_l, block.b - 2 * min_length_a);
  block.si_r = std::min(block.si_r, block.b + 2 * min_length_a);
  block.sj_l = std::max(block.sj_l, block.c - 2 * min_length_b);
  block.sj_r = std::min(block.sj_r, block.c + 2 * min_length_b);
  PrintBlockRanges(block);
  TakeBlock(map, visited, block);

  int32_t step_i = std::max(1, (min_length_a - 1) / 2);
  int32_t step_j = std::max(1, (min_length_b - 1) / 2);
  // About six samples per range at most.
  if ((block.si_r - block.si_l) / step_i > 5) step_i = std::max(1, (block.si_r - block.si_l) / 5);
  if ((block.sj_r - block.sj_l) / step_j > 5) step_j = std::max(1, (block.sj_r - block.sj_l) / 5);
  std::printf("iStepI:%d,iStepJ:%d\n", step_i, step_j);

  list_a = SampleAroundPeak(block.b, block.si_l, block.si_r, step_i);
  list_b = SampleAroundPeak(block.c, block.sj_l, block.sj_r, step_j);
  for (int32_t& f : list_b) f -= na;
  for (int32_t f : list_a) std::printf("%d\t", f);
  for (int32_t f : list_b) std::printf("%d\t", f);
  if (block_out) *block_out = block;
  return true;
}

}  // namespace tirn
