// KLT placement from the strongest candidates: whenever it answers, it places exactly what the
// full candidate sort places, and it declines whenever equal values compete for a place or the
// points it holds run out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_select_strongest.h"

namespace {

using tirn::KltPackedCandidate;
using tirn::KltPlacement;

struct Grid {
  int cols, rows;
  std::vector<int> values;            // one per pixel of rows first .. last of the grid
  std::vector<unsigned char> taken;   // one per pixel of the image
};

// Placement as selection made it before: the candidates through the on-demand sort, untaken
// ones placed best first while features are wanted.
std::vector<KltPlacement> PlacedBySort(const Grid& g, int threshold, int reach, int wanted) {
  std::vector<KltPackedCandidate> candidates;
  for (int i = 0; i < static_cast<int>(g.values.size()); ++i)
    candidates.push_back({g.values[i], i});
  std::vector<unsigned char> taken = g.taken;
  tirn::KltSortedCandidatesOf<KltPackedCandidate> sorted(
      candidates.data(), static_cast<int>(candidates.size()), threshold);
  std::vector<KltPlacement> placed;
  while (const KltPackedCandidate* c = sorted.NextUntaken(taken.data())) {
    if (static_cast<int>(placed.size()) >= wanted || c->value < threshold) break;
    if (taken[c->offset]) continue;
    const int x = c->offset % g.cols, y = c->offset / g.cols;
    placed.push_back({x, y, c->value});
    tirn::KltFlagNeighbourhood(taken, g.cols, g.rows, x, y, reach);
  }
  return placed;
}

bool SamePlacements(const std::vector<KltPlacement>& a, const std::vector<KltPlacement>& b) {
  auto same = [](const KltPlacement& p, const KltPlacement& q) {
    return p.x == q.x && p.y == q.y && p.value == q.value;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Values with a few strong peaks, each spreading to its neighbours, over a weak floor; `spread`
// sets how many distinct values there are (few: many ties).
Grid PeakGrid(std::mt19937& rng, int cols, int rows, int spread) {
  Grid g{cols, rows, std::vector<int>(static_cast<size_t>(cols) * rows),
         std::vector<unsigned char>(static_cast<size_t>(cols) * rows, 0)};
  std::uniform_int_distribution<int> floor(0, spread / 8 + 1), x(0, cols - 1), y(0, rows - 1);
  for (int& v : g.values) v = floor(rng);
  for (int p = 0; p < 12; ++p) {
    const int px = x(rng), py = y(rng);
    const int height = std::uniform_int_distribution<int>(spread / 2, spread)(rng);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const int qx = px + dx, qy = py + dy;
        if (qx < 0 || qy < 0 || qx >= cols || qy >= rows) continue;
        int& v = g.values[static_cast<size_t>(qy) * cols + qx];
        const int fall = (std::abs(dx) + std::abs(dy)) * (spread / 16 + 1);
        v = std::max(v, height - fall - std::uniform_int_distribution<int>(0, spread / 32)(rng));
      }
  }
  // Two live features' spots.
  for (int f = 0; f < 2; ++f) tirn::KltFlagNeighbourhood(g.taken, cols, rows, x(rng), y(rng), 4);
  return g;
}

TEST(KltStrongest, WheneverItPlacesItPlacesWhatTheSortPlaces) {
  std::mt19937 rng(7);
  int answered = 0, declined = 0;
  for (int spread : {40, 400, 1000000}) {
    for (size_t keep : {1u, 6u, 64u, 5000u}) {
      for (int round = 0; round < 12; ++round) {
        const Grid g = PeakGrid(rng, 48, 40, spread);
        const int threshold = round % 2 ? 1 : spread / 8;
        const int reach = round % 3 - 1;  // -1, 0 or 1: from no spacing to neighbours apart
        const int wanted = 1 + round % 5 * 4;
        SCOPED_TRACE(testing::Message() << "spread " << spread << ", keep " << keep << ", round "
                                        << round);
        std::vector<KltPackedCandidate> storage;
        tirn::KltStrongestCandidates strongest(g.taken.data(), threshold, keep, storage);
        // Offered row by row, as the values are made.
        for (int r = 0; r < g.rows; ++r)
          strongest.Offer(g.values.data() + static_cast<size_t>(r) * g.cols, g.cols, r * g.cols, 1);
        std::vector<unsigned char> taken = g.taken;
        std::vector<KltPlacement> placed;
        if (strongest.Place(taken, g.cols, g.rows, reach, wanted, &placed)) {
          ++answered;
          EXPECT_TRUE(SamePlacements(placed, PlacedBySort(g, threshold, reach, wanted)));
        } else {
          ++declined;
        }
      }
    }
  }
  // Both outcomes were seen often enough to mean something.
  EXPECT_GT(answered, 40) << declined << " declined";
  EXPECT_GT(declined, 20) << answered << " answered";
}

TEST(KltStrongest, DeclinesEqualValuesCompetingAndAThinStockAndAcceptsTheRest) {
  // A row of 20 pixels, of which 3 and 15 are peaks.
  const int cols = 20, rows = 1;
  std::vector<unsigned char> none(cols, 0);
  auto place = [&](std::vector<int> values, size_t keep, int wanted, int threshold,
                   std::vector<KltPlacement>* placed) {
    std::vector<KltPackedCandidate> storage(3, KltPackedCandidate{1, 1});  // emptied first
    tirn::KltStrongestCandidates strongest(none.data(), threshold, keep, storage);
    strongest.Offer(values.data(), cols, 0, 1);
    std::vector<unsigned char> taken = none;
    return strongest.Place(taken, cols, rows, 2, wanted, placed);
  };
  std::vector<int> values(cols, 5);
  values[3] = 90;
  values[15] = 80;
  std::vector<KltPlacement> placed;
  ASSERT_TRUE(place(values, 4, 2, 10, &placed));
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].x, 3);
  EXPECT_EQ(placed[1].x, 15);
  // Equal peaks far apart: which comes first is the sort's arrangement.
  values[15] = 90;
  EXPECT_FALSE(place(values, 4, 2, 10, &placed));
  // Equal values side by side also compete: either one's spot would cover the other.
  values[15] = 80;
  values[4] = 90;
  EXPECT_FALSE(place(values, 4, 1, 10, &placed));
  // Not when the other is taken already (a live feature's spot).
  none[4] = 1;
  ASSERT_TRUE(place(values, 4, 2, 10, &placed));
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].x, 3);
  none[4] = 0;
  values[4] = 5;
  // One point held, more wanted, and points above the threshold left below the cut-off.
  EXPECT_FALSE(place(values, 1, 3, 1, &placed));
  // Everything above the threshold was held: running out is the true end.
  ASSERT_TRUE(place(values, 2, 3, 50, &placed));
  EXPECT_EQ(placed.size(), 2u);
}

}  // namespace
