// A frame pair tracked ahead, while the list still changes, ends exactly as tracking the pair
// when its turn comes: features rejected, refilled or moved in between are followed from where
// they stand, and the messages are the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "klt_test_util.h"
#include "tracking/klt/klt.h"
#include "tracking/klt/klt_track.h"
#include "tracking/klt/klt_track_ahead.h"

namespace {

// Position bit for bit and status of every entry.
void ExpectSameLists(const KLTFeatureList& a, const KLTFeatureList& b) {
  ASSERT_EQ(a.nFeatures, b.nFeatures);
  for (int i = 0; i < a.nFeatures; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&a.features[i]->x, &b.features[i]->x, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&a.features[i]->y, &b.features[i]->y, sizeof(float)), 0);
    EXPECT_EQ(a.features[i]->val, b.features[i]->val);
  }
}

void CopyList(const KLTFeatureList& from, KLTFeatureList* to) {
  for (int i = 0; i < from.nFeatures; ++i) {
    to->features[i]->x = from.features[i]->x;
    to->features[i]->y = from.features[i]->y;
    to->features[i]->val = from.features[i]->val;
  }
}

// The changes the tracking thread makes between the start and the turn of a pair: the epipolar
// filter rejects, the refill places new features in lost entries, and here one survivor is also
// moved so that its copy no longer matches.
void ChangeAsTheFrameStepsDo(KLTFeatureList* fl) {
  for (int i = 0; i < fl->nFeatures; i += 5) fl->features[i]->val = kltLargeResidue;
  for (int i = 0; i < fl->nFeatures; i += 10) {
    tirn::ResetKltFeature(fl->features[i], 500);
    fl->features[i]->x = 40.0f + i;
    fl->features[i]->y = 50.0f + i / 2;
  }
  fl->features[3]->x += 0.25f;
}

TEST(KltTrackAhead, APairStartedAheadEndsAsTrackingItAtItsTurn) {
  const int cols = 200, rows = 150;
  const klt_test::WaveTexture texture = klt_test::RichTexture(4);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  ASSERT_TRUE(tirn::KltPyramidsShareable(tc.get()));
  ASSERT_TRUE(tirn::KltTrackAhead::Possible(tc.get()));
  const tirn::KltPyramidRecipe recipe = tirn::KltPyramidRecipeOf(tc.get());
  std::vector<tirn::KltImagePyramids> frames;
  for (int k = 0; k < 3; ++k) {
    const std::vector<unsigned char> bytes = texture.Render(cols, rows, 1.3 * k, 0.7 * k);
    frames.push_back(tirn::BuildKltImagePyramids(recipe, bytes.data(), cols, rows));
  }
  tirn::KltFeatureListPtr ahead_list(CreateKLTFeatureList(120));
  tirn::KltFeatureListPtr turn_list(CreateKLTFeatureList(120));
  {
    const klt_test::QuietKlt quiet;
    tirn::KltSelectGoodFeaturesOn(tc.get(), frames[0], ahead_list.get());
    tirn::KltTrackFeaturesOnPyramids(tc.get(), frames[0], frames[1], ahead_list.get());
  }
  ASSERT_GT(CountLiveKLTFeatures(ahead_list.get()), 80);
  CopyList(*ahead_list, turn_list.get());

  tirn::KltTrackAhead ahead;
  ahead.Start(tc.get(), frames[1], frames[2], *ahead_list);
  EXPECT_TRUE(ahead.Started());
  ChangeAsTheFrameStepsDo(ahead_list.get());
  ChangeAsTheFrameStepsDo(turn_list.get());
  const int verbosity = kltVerbosity.load();
  SetKLTVerbosity(1);
  const std::string ahead_said = klt_test::StderrOf(
      [&] { ahead.Finish(tc.get(), frames[1], frames[2], ahead_list.get()); });
  const std::string turn_said = klt_test::StderrOf(
      [&] { tirn::KltTrackFeaturesOnPyramids(tc.get(), frames[1], frames[2], turn_list.get()); });
  SetKLTVerbosity(verbosity);
  EXPECT_FALSE(ahead.Started());
  EXPECT_EQ(ahead_said, turn_said);
  EXPECT_NE(turn_said.find("features successfully tracked"), std::string::npos);
  ExpectSameLists(*ahead_list, *turn_list);
  // Refilled entries were followed at the turn, not left as placed.
  EXPECT_NE(ahead_list->features[10]->x, 50.0f);

  // A turn with other pyramids than the start's, or after a discard, tracks the pair itself.
  const klt_test::QuietKlt quiet;
  ahead.Start(tc.get(), frames[1], frames[2], *ahead_list);
  ahead.Finish(tc.get(), frames[0], frames[1], ahead_list.get());
  tirn::KltTrackFeaturesOnPyramids(tc.get(), frames[0], frames[1], turn_list.get());
  ExpectSameLists(*ahead_list, *turn_list);
  ahead.Start(tc.get(), frames[1], frames[2], *ahead_list);
  ahead.Discard();
  ahead.Finish(tc.get(), frames[1], frames[2], ahead_list.get());
  tirn::KltTrackFeaturesOnPyramids(tc.get(), frames[1], frames[2], turn_list.get());
  ExpectSameLists(*ahead_list, *turn_list);
}

TEST(KltTrackAhead, OnlyContextsWithoutConsistencyPatchesAreTrackedAhead) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  EXPECT_TRUE(tirn::KltTrackAhead::Possible(tc.get()));
  tc->consistency_mode = 0;
  EXPECT_FALSE(tirn::KltTrackAhead::Possible(tc.get()));
}

}  // namespace
