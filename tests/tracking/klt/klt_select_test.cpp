// KLT feature selection: trackability, ordering, spacing, thresholds and replacement.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "klt_test_util.h"
#include "tracking/klt/klt_select.h"

using klt_test::QuietKlt;
using klt_test::StderrOf;
using tirn::KltCandidate;

namespace {

// Column and row of one pixel and its brightness. DotImage writes it without a bounds check, so x
// must be in 0 .. cols - 1 and y in 0 .. rows - 1.
struct Dot {
  int x, y;
  unsigned char value;
};

// A dark image with single bright pixels: each gives one isolated peak of trackability.
std::vector<unsigned char> DotImage(int cols, int rows, const std::vector<Dot>& dots) {
  std::vector<unsigned char> img(static_cast<size_t>(cols) * rows, 0);
  // Pixels are stored row by row, so in an 80-wide image the dot (40, 33) lands at index 33 * 80 +
  // 40 = 2680. Of two dots on one pixel, the later one wins.
  for (const Dot& d : dots) img[d.y * cols + d.x] = d.value;
  return img;
}

// The trackability at a dot's peak and at the best pixel next to it.
std::pair<int, int> PeakAndRunnerUp(const Dot& dot, int cols, int rows) {
  // With no spacing (mindist 0) and a list of two, the first slot gets the peak and the second the
  // next best pixel, which spacing would otherwise rule out. Callers set min_eigenvalue halfway
  // between the two values, so that a dot of this brightness offers just its peak pixel.
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->mindist = 0;
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(2));
  const auto img = DotImage(cols, rows, {dot});
  SelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get());
  EXPECT_EQ(fl->features[0]->x, dot.x);
  EXPECT_EQ(fl->features[0]->y, dot.y);
  EXPECT_GT(fl->features[0]->val, fl->features[1]->val);
  return {fl->features[0]->val, fl->features[1]->val};
}

// The pair at index i belongs to slot i, lost slots included, so results can be checked slot by
// slot.
std::vector<std::pair<float, float>> Positions(const KLTFeatureList* fl) {
  std::vector<std::pair<float, float>> p;
  for (int i = 0; i < fl->nFeatures; ++i) p.emplace_back(fl->features[i]->x, fl->features[i]->y);
  return p;
}

}  // namespace

TEST(KltSelection, MinimumEigenvalueMatchesEigenSolver) {
  // Each case is the xx, xy and yy entry of a symmetric matrix. {4, 1, 3} has the smaller
  // eigenvalue (7 - sqrt(5)) / 2, about 2.38; {1000, 0, 10} is diagonal and gives 10; {5, 5, 5} is
  // singular and gives 0, as does the zero matrix.
  const float cases[][3] = {{4.0f, 1.0f, 3.0f}, {1000.0f, 0.0f, 10.0f}, {5.0f, 5.0f, 5.0f},
                            {123.5f, -40.25f, 80.0f}, {0.0f, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    Eigen::Matrix2d m;
    m << c[0], c[1], c[1], c[2];
    // Eigen returns the eigenvalues in increasing order, so index 0 is the minimum.
    const double expected = Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d>(m).eigenvalues()(0);
    // The tolerance grows with the first entry because the function under test works on floats:
    // 0.0005 for an entry of 4, about 0.1 for 1000.
    EXPECT_NEAR(_minEigenvalue2x2(c[0], c[1], c[2]), expected, 1e-4 * (1 + std::fabs(c[0])));
  }
}

TEST(KltSelection, SortPutsLargestFirstWithFixedTieOrder) {
  // Hand-traced partitions: equal values come out in a definite order.
  KltCandidate three[] = {{1, 0, 5}, {2, 0, 5}, {3, 0, 5}};
  _sortPointsByValue(three, 3);
  EXPECT_EQ(three[0].x, 3);
  EXPECT_EQ(three[1].x, 2);
  EXPECT_EQ(three[2].x, 1);
  KltCandidate four[] = {{1, 0, 3}, {2, 0, 7}, {3, 0, 3}, {4, 0, 7}};
  // The sort is not stable: the two 7s come out as 4, 2 and the two 3s as 3, 1, the reverse of
  // their input order. Selection results depend on this arrangement, so a sort that is merely
  // correct by value would fail here.
  _sortPointsByValue(four, 4);
  const int order[] = {4, 2, 3, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four[i].x, order[i]) << i;

  std::mt19937 rng(4);
  std::uniform_int_distribution<int> value(0, 20);
  std::vector<KltCandidate> many(5000);
  // x carries the original index and so identifies the candidate after sorting. With 21 possible
  // values for 5000 entries, each value repeats a couple of hundred times on average.
  for (size_t i = 0; i < many.size(); ++i) many[i] = {static_cast<int>(i), 0, value(rng)};
  std::vector<KltCandidate> copy = many;
  _sortPointsByValue(many.data(), static_cast<int>(many.size()));
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(),
                             [](const auto& a, const auto& b) { return a.value > b.value; }));
  // Order alone would not reveal a lost or duplicated candidate. The copy's ids are already 0 ..
  // 4999 in order, so the sorted ids must match them exactly.
  std::vector<int> ids, copy_ids;
  for (size_t i = 0; i < many.size(); ++i) {
    ids.push_back(many[i].x);
    copy_ids.push_back(copy[i].x);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, copy_ids);
}

TEST(KltSelection, OnDemandOrderEqualsTheFullSort) {
  std::mt19937 rng(6);
  for (int n : {0, 1, 2, 7, 1000, 20000}) {
    SCOPED_TRACE(n);
    std::uniform_int_distribution<int> value(0, n / 10 + 1);  // many ties
    std::vector<KltCandidate> a(n);
    for (int i = 0; i < n; ++i) a[i] = {i, 0, value(rng)};
    // The copy is taken before the full sort, which works in place, so both orders start from the
    // same arrangement. Ties depend on that arrangement.
    std::vector<KltCandidate> b = a;
    _sortPointsByValue(a.data(), n);
    tirn::KltSortedCandidates sorted(b.data(), n);
    int k = 0;
    while (const KltCandidate* c = sorted.Next()) {
      // Stops the test before a[k] is read past the end if the walk yields too many candidates;
      // the count after the loop catches one that yields too few. For n = 0 the first Next must
      // already return null.
      ASSERT_LT(k, n);
      // Comparing x, the original index, rather than the value makes the order among equal values
      // part of the check.
      ASSERT_EQ(c->x, a[k].x) << k;
      ++k;
    }
    EXPECT_EQ(k, n);
  }
}

// The walk that skips marked places (selection's, where each feature taken marks its
// surroundings) meets the unmarked candidates in the order of the full sort, ties included,
// whether few or most places are marked, values repeat or not, and with or without a value that
// ends the walk.
TEST(KltSelection, OnDemandOrderPastMarkedPlacesEqualsTheFullSort) {
  // A stop_below of INT_MIN never ends the walk. 20000 candidates with 60 values give over 300 per
  // value, while a million values leave few ties. With marked at 1.0 nothing can be taken, so both
  // walks must come out empty.
  const struct {
    int n, values;
    double marked;
    int stop_below;
  } cases[] = {{20000, 1000000, 0.9, INT_MIN}, {20000, 60, 0.9, INT_MIN},
               {20000, 1000000, 0.0, INT_MIN}, {5000, 400, 0.5, 200},
               {5000, 1000000, 0.97, 500000},  {3000, 100000, 1.0, INT_MIN},
               {3000, 100000, 1.0, 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " candidates, values below " << c.values << ", "
                                    << c.marked << " marked, stop below " << c.stop_below);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(0, c.values - 1);
    std::bernoulli_distribution mark(c.marked);
    std::vector<KltCandidate> full(c.n);
    std::vector<tirn::KltPackedCandidate> packed(c.n);
    std::vector<unsigned char> marks(c.n);
    for (int i = 0; i < c.n; ++i) {
      full[i] = {i, 0, value(rng)};
      // The offset equals x in the full array, so both walks report places in the same numbering
      // and index the same marks.
      packed[i] = {full[i].value, i};
      marks[i] = mark(rng);
    }
    // What the caller does with each candidate met: stop, skip a marked one, or take it and mark
    // a few places (chosen from the candidate, so both walks mark the same).
    auto visit = [&](std::vector<unsigned char>& taken, int place, int v, std::vector<int>& out) {
      // The value is tested before the mark, so a marked candidate below the limit ends the walk
      // as well.
      if (v < c.stop_below) return false;
      if (taken[place]) return true;
      out.push_back(place);
      // The remainder keeps each place inside the array: place 0 of 20000 marks 4729, 9458 and
      // 14187. These may be candidates not met yet, so a walk that looked at the marks just once,
      // at its start, would go wrong.
      for (int k = 1; k <= 3; ++k) taken[(place * 7919 + k * 104729) % c.n] = 1;
      return true;
    };
    std::vector<int> want, got;
    std::vector<unsigned char> taken = marks;
    _sortPointsByValue(full.data(), c.n);
    for (const KltCandidate& k : full)
      if (!visit(taken, k.x, k.value, want)) break;
    // The first walk added marks of its own, so the second must start again from the original
    // ones.
    taken = marks;
    tirn::KltSortedCandidatesOf<tirn::KltPackedCandidate> sorted(packed.data(), c.n,
                                                                 c.stop_below);
    // The marks are passed on each call, so those visit has just set count for the next candidate.
    while (const tirn::KltPackedCandidate* k = sorted.NextUntaken(taken.data()))
      if (!visit(taken, k->offset, k->value, got)) break;
    EXPECT_EQ(got, want);
  }
}

// A feature's value is its window's gradient matrix summed pixel by pixel (rows outer, columns
// inner, single precision) and its minimum eigenvalue truncated.
TEST(KltSelection, TrackabilityIsTheWindowSumInOrder) {
  QuietKlt quiet;
  const int cols = 90, rows = 70;
  const auto bytes = klt_test::RichTexture(15).Render(cols, rows);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  // Without spacing the 300 features may sit side by side, which gives many windows to compare.
  tc->mindist = 0;
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(300));
  SelectGoodFeatures(tc.get(), bytes.data(), cols, rows, fl.get());
  tirn::KltImagePtr raw(_KLTCreateFloatImage(cols, rows)), img(_KLTCreateFloatImage(cols, rows)),
      gx(_KLTCreateFloatImage(cols, rows)), gy(_KLTCreateFloatImage(cols, rows));
  // Rebuilds the gradients by the steps selection itself takes. The widths 0.7 and 1.0 have to
  // agree with those of a default context, because the values below are compared exactly.
  CopyBytesToFloatImage(bytes.data(), cols, rows, raw.get());
  _smoothImage(raw.get(), 0.7f, img.get());
  _gradientImages(img.get(), 1.0f, gx.get(), gy.get());
  // Must stop the test when it fails: an unfilled slot holds -1 for x and y, and the window around
  // it would be read outside the image.
  ASSERT_EQ(CountLiveKLTFeatures(fl.get()), 300);
  for (int n = 0; n < 300; ++n) {
    const int x = static_cast<int>(fl->features[n]->x), y = static_cast<int>(fl->features[n]->y);
    // Float addition rounds at each step, so another order of summing can change the last bits.
    // Truncation can turn that into a whole unit, 4 instead of 5, so the loops must run in the
    // order selection uses.
    float xx = 0, xy = 0, yy = 0;
    for (int i = -3; i <= 3; ++i)
      for (int j = -3; j <= 3; ++j) {
        const float a = gx->data[(y + i) * cols + x + j], b = gy->data[(y + i) * cols + x + j];
        xx += a * a;
        xy += a * b;
        yy += b * b;
      }
    ASSERT_EQ(fl->features[n]->val, static_cast<int>(_minEigenvalue2x2(xx, xy, yy))) << n;
    if (n > 0) {
      EXPECT_LE(fl->features[n]->val, fl->features[n - 1]->val);
    }
  }
}

TEST(KltSelection, FlatImageFindsNothing) {
  const int cols = 64, rows = 48;
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(5));
  for (int i = 0; i < 5; ++i) fl->features[i]->val = 7;  // stale entries are rewritten
  const std::vector<unsigned char> flat(cols * rows, 90);
  const std::string out =
      StderrOf([&] { SelectGoodFeatures(tc.get(), flat.data(), cols, rows, fl.get()); });
  EXPECT_EQ(out,
            "(KLT) Selecting the 5 best features from a 64 by 48 image...  \n\t0 features "
            "found.\n");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fl->features[i]->val, kltNotFound);
    EXPECT_EQ(fl->features[i]->x, -1.0f);
    EXPECT_EQ(fl->features[i]->y, -1.0f);
  }
}

TEST(KltSelection, ZeroMinimumEigenvalueStillRequiresOne) {
  QuietKlt quiet;
  const int cols = 64, rows = 64;
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->min_eigenvalue = 0;
  tc->mindist = 0;
  const auto img = DotImage(cols, rows, {{32, 32, 255}});
  // Selection keeps 24 pixels clear on each side, so a 64-pixel side leaves 24 .. 39, which is 16
  // positions.
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(16 * 16));  // every evaluated pixel
  SelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get());
  const int live = CountLiveKLTFeatures(fl.get());
  EXPECT_GT(live, 0);
  EXPECT_LT(live, 16 * 16);  // pixels of trackability 0 are never taken
  for (int i = 0; i < fl->nFeatures; ++i)
    EXPECT_TRUE(fl->features[i]->val >= 1 || fl->features[i]->val == kltNotFound);
}

TEST(KltSelection, MinimumDistanceKeepsTheStrongerOfTwoClosePeaks) {
  QuietKlt quiet;
  const int cols = 80, rows = 80;
  const Dot strong{30, 30, 255};
  // Measured with the weak dot alone in the image, so the strong dot's values do not enter the
  // threshold.
  const auto [peak, runner_up] = PeakAndRunnerUp({40, 33, 180}, cols, rows);
  for (int dx : {9, 10}) {
    SCOPED_TRACE(dx);
    const Dot weak{30 + dx, 33, 180};
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    // Without this threshold the case of 9 would not leave the second slot empty: the pixel at x =
    // 40, next to the weak dot at 39, is already 10 columns from the strong one and could be
    // taken.
    tc->min_eigenvalue = (peak + runner_up) / 2;  // only the weak dot's own peak qualifies
    tirn::KltFeatureListPtr fl(CreateKLTFeatureList(2));
    const auto img = DotImage(cols, rows, {strong, weak});
    SelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get());
    EXPECT_EQ(fl->features[0]->x, strong.x);
    EXPECT_EQ(fl->features[0]->y, strong.y);
    // Distance is the larger of the column and row gaps, and the context's default minimum is 10.
    // The dots are 3 rows apart, so the column gap decides: 9 is too close, 10 is just enough.
    if (dx == 9) {
      EXPECT_EQ(fl->features[1]->val, kltNotFound);
    } else {
      EXPECT_EQ(fl->features[1]->x, weak.x);
      EXPECT_EQ(fl->features[1]->y, weak.y);
    }
  }
}

TEST(KltSelection, SmallAndNegativeDistancesAllowNeighbours) {
  QuietKlt quiet;
  const int cols = 64, rows = 64;
  const auto img = DotImage(cols, rows, {{32, 32, 255}});
  for (int mindist : {0, 1, 2, -3}) {
    SCOPED_TRACE(mindist);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->mindist = mindist;
    tirn::KltFeatureListPtr fl(CreateKLTFeatureList(2));
    // Warnings need a verbosity above 0. The inner function is called directly because
    // SelectGoodFeatures would add its own progress lines to the captured text.
    SetKLTVerbosity(1);
    const std::string out =
        StderrOf([&] { _KLTSelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get(),
                                              tirn::KltSelectionMode::kSelectAll); });
    SetKLTVerbosity(0);
    const float gap = std::max(std::fabs(fl->features[0]->x - fl->features[1]->x),
                               std::fabs(fl->features[0]->y - fl->features[1]->y));
    // Distances 0, 1 and the corrected -3 all allow direct neighbours, since two different pixels
    // are at least 1 apart; 2 is the first to force a gap.
    EXPECT_EQ(gap, mindist == 2 ? 2.0f : 1.0f);
    if (mindist < 0) {
      EXPECT_EQ(out,
                "KLT Warning: (_KLTSelectGoodFeatures) Tracking context field tc->mindist is "
                "negative (-3); setting to zero\n");
      // The correction is written back to the caller's context, not just applied to this call.
      EXPECT_EQ(tc->mindist, 0);
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(KltSelection, BordersAndSkippedPixelsLimitTheGrid) {
  QuietKlt quiet;
  const int cols = 120, rows = 90;
  const auto img = klt_test::RichTexture(2).Render(cols, rows);
  for (int skipped : {0, 1}) {
    SCOPED_TRACE(skipped);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->nSkippedPixels = skipped;
    tc->mindist = 3;
    tirn::KltFeatureListPtr fl(CreateKLTFeatureList(60));
    SelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get());
    // Makes sure the checks below run on plenty of real features, as unfilled slots are skipped.
    ASSERT_GT(CountLiveKLTFeatures(fl.get()), 40);
    for (int i = 0; i < fl->nFeatures; ++i) {
      const KLTFeature* f = fl->features[i];
      if (f->val < 0) continue;
      // For 120 by 90 pixels the allowed range is 24 .. 95 in x and 24 .. 65 in y. With one pixel
      // skipped the grid starts at 24 and steps by 2, hence the even offsets below.
      EXPECT_GE(f->x, 24);
      EXPECT_LE(f->x, cols - 25);
      EXPECT_GE(f->y, 24);
      EXPECT_LE(f->y, rows - 25);
      if (skipped == 1) {
        EXPECT_EQ(static_cast<int>(f->x - 24) % 2, 0);
        EXPECT_EQ(static_cast<int>(f->y - 24) % 2, 0);
      }
    }
  }
}

TEST(KltSelection, ReplaceFillsOnlyLostSlotsInListOrder) {
  const int cols = 100, rows = 100;
  const auto [peak, runner_up] = PeakAndRunnerUp({40, 40, 200}, cols, rows);
  const auto img = DotImage(cols, rows, {{40, 40, 200}, {70, 60, 200}});
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  // Both dots have the measured brightness, so two pixels in the whole image qualify. Five slots
  // are lost, which leaves three that cannot be filled.
  tc->min_eigenvalue = (peak + runner_up) / 2;
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(8));
  // The live features lie in row 75, at least 15 rows from either dot, so their surroundings do
  // not block the two peaks.
  const int live_slots[] = {0, 3, 6};
  for (int i : live_slots) {
    fl->features[i]->x = 30.0f + i;
    fl->features[i]->y = 75.0f;
    fl->features[i]->val = kltTracked;
  }
  // A slot lost for another reason than kltNotFound must be refilled just the same.
  fl->features[2]->val = kltOutOfBounds;
  const std::string out =
      StderrOf([&] { ReplaceLostFeatures(tc.get(), img.data(), cols, rows, fl.get()); });
  EXPECT_EQ(out,
            "(KLT) Attempting to replace 5 features in a 100 by 100 image...  \n\t2 features "
            "replaced.\n");
  for (int i : live_slots) {
    EXPECT_EQ(fl->features[i]->x, 30.0f + i);
    EXPECT_EQ(fl->features[i]->val, kltTracked);
  }
  // Both peaks are equally strong; the sort decides which comes first.
  const auto p = Positions(fl.get());
  EXPECT_TRUE((p[1] == std::make_pair(40.0f, 40.0f) && p[2] == std::make_pair(70.0f, 60.0f)) ||
              (p[2] == std::make_pair(40.0f, 40.0f) && p[1] == std::make_pair(70.0f, 60.0f)));
  // Lost slots left over once the candidates run out are reset to not found.
  for (int i : {4, 5, 7}) {
    EXPECT_EQ(fl->features[i]->val, kltNotFound);
    EXPECT_EQ(fl->features[i]->x, -1.0f);
  }
  // Nothing lost: no selection runs.
  EXPECT_EQ(StderrOf([&] {
              // A value of 0 counts as live, since lost slots are the negative ones. Slot 4 keeps
              // its x of -1 from before, which shows that nothing was written.
              for (int i = 0; i < 8; ++i) fl->features[i]->val = 0;
              ReplaceLostFeatures(tc.get(), img.data(), cols, rows, fl.get());
            }),
            "(KLT) Attempting to replace 0 features in a 100 by 100 image...  \n\t0 features "
            "replaced.\n");
  EXPECT_EQ(fl->features[4]->x, -1.0f);
}

TEST(KltSelection, EveryPairOfFeaturesKeepsTheMinimumDistance) {
  QuietKlt quiet;
  const int cols = 160, rows = 120;
  const auto img = klt_test::RichTexture(8).Render(cols, rows);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(40));
  // Live features at arbitrary (fractional) places protect their surroundings, truncated.
  const float live[][2] = {{60.7f, 50.2f}, {100.0f, 70.9f}, {30.5f, 90.5f}};
  // Slots 0, 10 and 20 are live and the other 37 are to be filled around them.
  for (int i = 0; i < 3; ++i) {
    fl->features[10 * i]->x = live[i][0];
    fl->features[10 * i]->y = live[i][1];
    fl->features[10 * i]->val = 0;
  }
  ReplaceLostFeatures(tc.get(), img.data(), cols, rows, fl.get());
  ASSERT_GT(CountLiveKLTFeatures(fl.get()), 20);
  for (int a = 0; a < 40; ++a)
    for (int b = a + 1; b < 40; ++b) {
      const KLTFeature* fa = fl->features[a];
      const KLTFeature* fb = fl->features[b];
      if (fa->val < 0 || fb->val < 0) continue;
      // Truncating mirrors how a live feature's place is turned into a pixel. A new feature at x =
      // 70 beside the live one at 60.7 is 10 away by this measure and allowed, though the raw gap
      // is just 9.3.
      const float gap = std::max(std::fabs(std::trunc(fa->x) - std::trunc(fb->x)),
                                 std::fabs(std::trunc(fa->y) - std::trunc(fb->y)));
      EXPECT_GE(gap, 10.0f) << a << " " << b;
    }
}
