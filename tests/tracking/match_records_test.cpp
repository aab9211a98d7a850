// Match records: weights and their order, best-n selection, ambiguity removal, key distances.
#include "tracking/match_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The dimension is read from the descriptor after the move, since values has been moved from by
// then.
SIFT::CKeypoint Key(std::vector<float> values) {
  SIFT::CKeypoint k;
  k.descriptor = std::move(values);
  k.dimension = static_cast<int32_t>(k.descriptor.size());
  return k;
}

// With both exponents 1 the weight is nearest / (second - nearest), so distances 2 and 10 give 2 /
// 8 = 0.25. Equal distances divide by zero: 3 / 0 is infinite and 0 / 0 is NaN.
TEST(MatchRecords, WeightRewardsCloseAndDistinctiveMatches) {
  const CMatchWeighter w(1.0, 1.0);
  SIFT::CKeypoint a, b;
  EXPECT_DOUBLE_EQ(w.Weight(CMatch(&a, &b, 2.0, 10.0)), 2.0 / 8.0);
  EXPECT_EQ(w.Weight(CMatch(&a, &b, 0.0, 5.0)), 0.0);
  EXPECT_TRUE(std::isinf(w.Weight(CMatch(&a, &b, 3.0, 3.0))));
  EXPECT_TRUE(std::isnan(w.Weight(CMatch(&a, &b, 0.0, 0.0))));
  // Exponents 2 and 0.5 act on the nearest distance and on the gap: 2 squared is 4, divided by the
  // root of 6 - 2.
  const CMatchWeighter squared(2.0, 0.5);
  EXPECT_DOUBLE_EQ(squared.Weight(CMatch(&a, &b, 2.0, 6.0)), 4.0 * 0.5);

  // The weights are 0, 1/8, infinity and NaN. NaN is neither less nor greater, so it compares as 0
  // in both directions.
  const CMatch exact(&a, &b, 0.0, 5.0), good(&a, &b, 1.0, 9.0), tie(&a, &b, 3.0, 3.0),
      undefined(&a, &b, 0.0, 0.0);
  EXPECT_EQ(w.CompareMatches(&exact, &good), -1);
  EXPECT_EQ(w.CompareMatches(&tie, &good), 1);
  EXPECT_EQ(w.CompareMatches(&good, &good), 0);
  EXPECT_EQ(w.CompareMatches(&undefined, &good), 0);
  EXPECT_EQ(w.CompareMatches(&good, &undefined), 0);
  EXPECT_TRUE(MatchWeightLess(&exact, &good));
  EXPECT_FALSE(MatchWeightLess(&good, &exact));
  EXPECT_EQ(w.CompareTo(&w), 0);
}

TEST(MatchRecords, KeepBestMatchesSortsAndDeletesTheRest) {
  SIFT::CKeypoint a, b;
  std::vector<CMatch*> matches = {new CMatch(&a, &b, 4.0, 5.0), new CMatch(&a, &b, 0.0, 5.0),
                                  new CMatch(&a, &b, 1.0, 5.0), new CMatch(&a, &b, 0.0, 0.0)};
  // The copy shares its pointers with matches, so it must not be dereferenced once the second call
  // has deleted two of them.
  std::vector<CMatch*> whole = matches;
  KeepBestMatches(whole, 10);  // n past the end: nothing deleted, all sorted
  ASSERT_EQ(whole.size(), 4u);
  KeepBestMatches(matches, 2);  // the sanitizer build sees the two deleted ones go
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0]->nearest_distance, 0.0);
  // Two entries have nearest distance 0, so the second distance shows that the 0 / 0 match did not
  // come first.
  EXPECT_EQ(matches[0]->second_distance, 5.0);
  tirn::DeleteMatches(matches);
  EXPECT_TRUE(matches.empty());
}

// One shared key is enough to drop a match: a2 and a3 each occur once, yet both of their matches
// go because of b2.
TEST(MatchRecords, AmbiguousKeysRemoveEveryMatchThatUsesThem) {
  SIFT::CKeypoint a1, a2, a3, b1, b2, b3;
  CMatch* unique = new CMatch(&a1, &b1, 1, 2);
  CMatch* shared1 = new CMatch(&a2, &b2, 1, 2);
  CMatch* shared2 = new CMatch(&a3, &b2, 1, 2);  // b2 found twice
  std::vector<CMatch*> kept = RemoveAmbiguousMatches({unique, shared1, shared2});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], unique);
  tirn::DeleteMatches(kept);

  CMatch* m1 = new CMatch(&a1, &b1, 1, 2);
  CMatch* m2 = new CMatch(&a2, &b2, 1, 2);
  CMatch* m3 = new CMatch(&a3, &b3, 1, 2);
  kept = RemoveAmbiguousMatches({m1, m2, m3});
  EXPECT_EQ(kept, (std::vector<CMatch*>{m1, m2, m3}));
  tirn::DeleteMatches(kept);
}

// The squares add up to 0 + 4 + 16 = 20; over the first two values alone they give 4.
TEST(MatchRecords, SquaredDistanceOverTheFirstKeysLength) {
  const SIFT::CKeypoint x = Key({1.0f, 2.0f, 3.0f}), y = Key({1.0f, 0.0f, 7.0f});
  EXPECT_EQ(KeypointDistanceSquared(x, y), 20.0f);
  std::unique_ptr<SIFT::CKeypoint> clone(x.Clone());
  EXPECT_EQ(KeypointDistanceSquared(x, *clone), 0.0f);
  const SIFT::CKeypoint shorter = Key({1.0f, 2.0f});
  EXPECT_EQ(KeypointDistanceSquared(shorter, y), 4.0f);
  EXPECT_EQ(KeypointDistanceSquared(y, shorter), 4.0f);  // never reads past the shorter one
}

}  // namespace
