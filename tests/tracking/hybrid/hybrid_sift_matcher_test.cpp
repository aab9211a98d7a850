// The hybrid SIFT-KLT tracker: key generations, the KLT landing rules, the brightness gain of the
// aligned previous frame, the scaled epipolar filter with its key ownership, and whole runs.
#include "tracking/hybrid/hybrid_sift_matcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "image/image_helpers.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "support/stopping_frame_sink.h"
#include "tests/tracking/homography_sequence.h"
#include "tests/tracking/sift/sift_test_images.h"
#include "tests/tracking/two_view_fixture.h"
#include "tracking/hybrid/hybrid_match_helpers.h"
#include "tracking/matching/keypoint_matching.h"
#include "tracking/sift/sift_matcher.h"

namespace {

// Returns a bare heap key that the caller must hand to an owner, as a rule an OwnedKeyList. Only
// descriptor[0] is set, so the descriptor distance between two of these keys is simply the
// difference of their d0 values: 3.5 and 10 are 6.5 apart.
SIFT::CKeypoint* Key(float x, float y, float d0, int age = 0, int index = -1) {
  auto* k = new SIFT::CKeypoint();
  k->descriptor.assign(64, 0.0f);
  k->descriptor[0] = d0;
  k->dimension = 64;
  k->x = x;
  k->y = y;
  k->kltAge = age;
  k->index = index;
  return k;
}

// The limit is inclusive and the order is kept: of the ages 0, 5, 6 and 3, a limit of 5 drops only
// the 6. The fourth key therefore becomes feature 2, which is why (7, 8) is expected there.
TEST(HybridPieces, GenerationsAndFeatureLists) {
  tirn::OwnedKeyList keys;
  keys.keys = {Key(1, 2, 0, 0), Key(3, 4, 0, 5), Key(5, 6, 0, 6), Key(7, 8, 0, 3)};
  const auto young = HybridSIFTMatcher::SelectKeysByGeneration(keys.keys, 5);
  EXPECT_EQ(young, (std::vector<SIFT::CKeypoint*>{keys.keys[0], keys.keys[1], keys.keys[3]}));

  const tirn::KltFeatureListPtr list(HybridSIFTMatcher::KeysToKLTFeatureList(young));
  ASSERT_EQ(list->nFeatures, 3);
  const KLTFeature* f = list->features[2];
  EXPECT_EQ(f->x, 7.0f);
  EXPECT_EQ(f->y, 8.0f);
  // A positive value marks a feature as new rather than tracked. The fields below must also start
  // neutral: no prediction, no stored patch and an identity warp.
  EXPECT_EQ(f->val, 100);
  EXPECT_EQ(f->pred_x, -1.0f);
  EXPECT_EQ(f->patch_img, nullptr);
  EXPECT_EQ(f->warp_xx, 1.0f);
  EXPECT_EQ(f->warp_xy, 0.0f);
}

// The last argument is a radius, so a fill at (0, 4) with radius 1 would span x -1..1 and y 3..5;
// in this 6 x 5 image it is cut to x 0..1 and y 3..4.
TEST(HybridPieces, IntWindowsAreClippedSquares) {
  ZImage<int> image;
  image.Create(6, 5, 1, 0);
  FillIntImageWindow(image, 0, 4, 7, 1);
  EXPECT_EQ(image.At(0, 4), 7);
  EXPECT_EQ(image.At(1, 3), 7);
  EXPECT_EQ(image.At(2, 4), 0);
  MinIntImageWindow(image, 1, 4, 3, 0);
  EXPECT_EQ(image.At(1, 4), 3);
  EXPECT_EQ(image.At(0, 4), 7);
  // The minimum variant only ever lowers a cell, so 9 leaves the 3 from the call above in place.
  MinIntImageWindow(image, 1, 4, 9, 0);
  EXPECT_EQ(image.At(1, 4), 3);
}

// The kltMark of a match's second key ends up in the selected field of its feature, so a later
// reader of the model can tell KLT-made features (-2) from detected ones. The keys' index values
// pick the features to link and must match their positions in each frame.
TEST(HybridPieces, LinkFlagsTellHowTheKeyCameAbout) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(2);
  for (int i = 0; i < 3; ++i) {
    model->GetFrame(0)->AddFeature(FeaturePoint(i, i));
    model->GetFrame(1)->AddFeature(FeaturePoint(i, i));
  }
  tirn::OwnedKeyList a, b;
  a.keys = {Key(0, 0, 0, 0, 0), Key(1, 1, 0, 0, 1), Key(2, 2, 0, 0, 2)};
  b.keys = {Key(0, 0, 0, 0, 0), Key(1, 1, 0, 2, 1), Key(2, 2, 0, 0, 2)};
  b.keys[1]->kltMark = -2;  // made by KLT
  b.keys[2]->kltMark = -1;  // a detector key that KLT found
  std::vector<CMatch*> matches = {new CMatch(a.keys[0], b.keys[0], 0, 1), new CMatch(a.keys[1], b.keys[1], 0, 0),
                                  new CMatch(a.keys[2], b.keys[2], 0, 0)};
  HybridSIFTMatcher::LinkMatches(*model->GetFrame(0), *model->GetFrame(1), matches);
  const auto& features = model->GetFrame(1)->features;
  EXPECT_EQ(features[0].selected, 0);
  EXPECT_EQ(features[1].selected, -2);
  EXPECT_EQ(features[2].selected, -1);
  EXPECT_EQ(model->GetFrame(0)->features[1].next, 1);
  tirn::DeleteMatches(matches);
}

// One source key and a tracked KLT feature for it at (x, y).
struct Landing {
  // Owners of the keys by role: detector keys of the current frame, keys carried over from the
  // previous one, and keys that AddKLTMatches created. A key may sit in only one of them, or it
  // would be freed twice.
  tirn::OwnedKeyList current, sources, made;
  tirn::KltFeatureListPtr list;
  std::vector<CMatch*> matches;
  std::string printed;

  // Stands in for the KLT tracker: it writes the wanted position and status into the first
  // feature, then lets AddKLTMatches decide what that feature matches. Only feature 0 is set, so
  // sources should hold a single key.
  void Run(const HybridSIFTMatcher& matcher, float x, float y, int status = kltTracked) {
    list.reset(HybridSIFTMatcher::KeysToKLTFeatureList(sources.keys));
    list->features[0]->x = x;
    list->features[0]->y = y;
    list->features[0]->val = status;
    testing::internal::CaptureStdout();
    matcher.AddKLTMatches(matches, current.keys, sources.keys, list.get());
    printed = testing::internal::GetCapturedStdout();
    // Only keys marked -2 are new. A match that landed on a detector key points into current,
    // which owns that key already.
    for (CMatch* m : matches) {
      if (m->second_key->kltMark == -2) made.keys.push_back(m->second_key);  // the test owns them
    }
  }
  // The destructor body runs before the members are destroyed, so the matches go while the keys
  // they point to still exist.
  ~Landing() { tirn::DeleteMatches(matches); }
};

// A tracked feature takes over a detector key only if that key is less than 2 px away and also
// among the three nearest to the source descriptor. Otherwise a new key is made at the landing
// point, and a feature lost by KLT gives no match at all.
TEST(HybridPieces, KltFeatureLandsOnANearbyKeyAmongTheThreeNearestInDescriptorSpace) {
  HybridSIFTMatcher matcher;
  matcher.SetImageSize(100, 80);
  struct Case {
    const char* name;
    float x, y;
    int status;
    bool near_keys_resemble_source;  // three other keys lie nearer to the source in descriptor space
    bool lands;
    int matches;
  };
  const Case cases[] = {
      {"1.5 px from the key", 51.5f, 40.0f, kltTracked, false, true, 1},
      {"exactly 2 px", 52.0f, 40.0f, kltTracked, false, false, 1},
      {"not among the three nearest", 51.0f, 40.0f, kltTracked, true, false, 1},
      {"outside every key's box", 10.0f, 70.0f, kltTracked, false, false, 1},
      {"lost by KLT", 51.0f, 40.0f, kltLargeResidue, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Landing l;
    l.current.keys = {Key(50, 40, 10.0f, 0, 0)};
    // The source has d0 3.5 and the key at (50, 40) has 10, a distance of 6.5. Others at 3, 4 and
    // 5 lie 0.5, 0.5 and 1.5 away and push that key to fourth place; others from 90 up leave it
    // nearest.
    const float others = c.near_keys_resemble_source ? 3.0f : 90.0f;
    // These keys sit at y = 10, some 30 px or more from each landing point, so they compete in
    // descriptor space but can never be landed on.
    for (int i = 0; i < 3; ++i) l.current.keys.push_back(Key(20.0f + 20 * i, 10, others + i, 0, i + 1));
    l.sources.keys = {Key(48, 38, 3.5f, 4)};
    l.Run(matcher, c.x, c.y, c.status);
    ASSERT_EQ(static_cast<int>(l.matches.size()), c.matches);
    EXPECT_THAT(l.printed, testing::HasSubstr("KDTtree pts:4\n"));
    EXPECT_THAT(l.printed, testing::HasSubstr("Add KLT Matches:" + std::to_string(c.matches) + "\n"));
    EXPECT_THAT(l.printed, testing::HasSubstr(std::string("iNonDistCount:") + (c.lands ? "1" : "0")));
    if (c.matches == 0) continue;
    const CMatch* m = l.matches[0];
    EXPECT_EQ(m->first_key, l.sources.keys[0]);
    EXPECT_EQ(m->nearest_distance, 0.0);
    if (c.lands) {
      EXPECT_EQ(m->second_key, l.current.keys[0]);
      // Landing on a detector key keeps that key's own age instead of passing on the source's 4
      // plus 1, so the count of KLT generations starts afresh.
      EXPECT_EQ(m->second_key->kltAge, 0);
      EXPECT_EQ(m->second_key->kltMark, -1);
      EXPECT_TRUE(l.made.keys.empty());
    } else {
      ASSERT_EQ(l.made.keys.size(), 1u);
      const SIFT::CKeypoint* k = l.made.keys[0];
      EXPECT_EQ(k->kltAge, 5);  // one generation older than its source
      EXPECT_EQ(k->kltMark, -2);
      // No feature stands for this key yet; AppendKLTKeysToFrame gives it an index once its match
      // has passed the epipolar filter.
      EXPECT_EQ(k->index, -1);
      EXPECT_EQ(k->x, c.x);
      EXPECT_EQ(k->y, c.y);
      // The descriptor is copied from the source, not measured at the new position.
      EXPECT_EQ(k->descriptor, l.sources.keys[0]->descriptor);
      EXPECT_EQ(l.current.keys[0]->kltMark, 0);
    }
  }
}

// The search for three neighbours must cope with one key or none. With one, a landing about 0.7 px
// away still takes it; with none, a new key is made.
TEST(HybridPieces, LandingWorksWithFewerThanThreeKeys) {
  HybridSIFTMatcher matcher;
  matcher.SetImageSize(100, 80);
  Landing l;
  l.current.keys = {Key(50, 40, 1.0f, 0, 0)};
  l.sources.keys = {Key(48, 38, 1.0f, 0)};
  l.Run(matcher, 50.5f, 40.5f);
  ASSERT_EQ(l.matches.size(), 1u);
  EXPECT_EQ(l.matches[0]->second_key, l.current.keys[0]);

  Landing none;  // no key in the current frame at all
  none.sources.keys = {Key(48, 38, 1.0f, 0)};
  none.Run(matcher, 50.5f, 40.5f);
  EXPECT_THAT(none.printed, testing::HasSubstr("KDTtree pts:0\n"));
  ASSERT_EQ(none.made.keys.size(), 1u);
}

TEST(HybridPieces, ScaledFilterDeletesRejectedKltKeysAndFramesTakeTheAcceptedOnes) {
  // True matches pass, wild ones are rejected. Half of each kind end on KLT-made keys, which
  // nobody else owns: the sanitizer build checks that the rejected ones are deleted exactly once
  // and the accepted ones reach the frame's key list.
  HybridSIFTMatcher matcher;
  matcher.SetImageSize(320, 240);
  tirn::OwnedKeyList previous, current;
  std::vector<CMatch*> matches;
  int i = 0;
  for (const auto& [a, b] : sift_test::TwoViewPairs(40, 8)) {
    previous.keys.push_back(Key(static_cast<float>(a.x()), static_cast<float>(a.y()), 0, 0, i));
    // Even pairs end on detector keys, which current owns and indexes. Odd ones end on KLT-made
    // keys that no list holds, so the filter has to settle their fate.
    SIFT::CKeypoint* target = Key(static_cast<float>(b.x()), static_cast<float>(b.y()), 0, i % 2 ? 1 : 0);
    if (i % 2) {
      target->kltMark = -2;
    } else {
      target->index = static_cast<int32_t>(current.keys.size());
      current.keys.push_back(target);
    }
    matches.push_back(new CMatch(previous.keys.back(), target, 0, 0));
    ++i;
  }
  // The KLT-made keys of rejected matches are gone after this call, so the test reads keys only
  // through good. The true pairs come first in the input, and the filter keeps their order.
  const std::vector<CMatch*> good = matcher.FilterMatchesByFundamentalScaled("", matches, 1.5, 0.95);
  ASSERT_EQ(good.size(), 40u);
  for (size_t i = 0; i < good.size(); ++i) EXPECT_EQ(good[i], matches[i]);

  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(1);
  VideoFrame& frame = *model->GetFrame(0);
  // The detector keys go in first so that feature i stands for key i; the KLT keys are then
  // appended behind them.
  SIFTMatcher::AddKeysToFrame(frame, current.keys);
  const size_t detector_keys = current.keys.size();
  // Moves the accepted KLT-made keys into current, which frees them from then on. Of the 40
  // accepted matches the 20 odd ones carry such a key, hence the growth by 20.
  HybridSIFTMatcher::AppendKLTKeysToFrame(frame, good, current);
  EXPECT_EQ(current.keys.size(), detector_keys + 20);
  EXPECT_EQ(frame.features.size(), current.keys.size());
  for (size_t i = 0; i < current.keys.size(); ++i) {
    EXPECT_EQ(current.keys[i]->index, static_cast<int32_t>(i));
    EXPECT_EQ(frame.features[i].x, current.keys[i]->x);
  }
  tirn::DeleteMatches(matches);
}

TEST(HybridPieces, BrightnessGainOfTheAlignedPreviousFrame) {
  sift_test::SettingsGuard guard;
  // Set through a temporary matcher: the parameters live in shared settings, not in the object,
  // and the key generation below reads them.
  SIFTMatcher().SetParameters(70, 1000, 9, 1);
  SiftSettings().showtimings = false;
  sift_test::TempFolder folder("tirn-hybrid-gain");
  // The second frame is drawn 1.2 times as bright. Mid-grey becomes 128 in the first and 153 in
  // the second, a ratio of 1.195, so rounding alone calls for a tolerance on the gain.
  const auto seq = sift_test::WriteHomographySequence(folder.path(), 2, {}, {1.0, 1.2});
  tirn::Picture p0, p1;
  ASSERT_TRUE(p0.Load(seq.files[0]));
  ASSERT_TRUE(p1.Load(seq.files[1]));
  FloatGrayImage g0, g1;
  ConvertImageToFloatGray(p0, g0);
  ConvertImageToFloatGray(p1, g1);
  tirn::OwnedKeyList k0, k1;
  tirn::GenerateFrameKeys(g0, k0);
  tirn::GenerateFrameKeys(g1, k1);
  std::vector<CMatch*> matches = MatchKeypoints(k0.keys, k1.keys, nullptr);
  ASSERT_GT(matches.size(), 30u);

  HybridSIFTMatcher matcher;
  matcher.SetImageSize(seq.width, seq.height);
  const std::vector<uint8_t> previous = ImageToNewGrayBuffer(p0), current = ImageToNewGrayBuffer(p1);
  tirn::OwnedKeyList probe;
  probe.keys = {Key(100.0f, 80.0f, 0), Key(250.5f, 30.25f, 0)};
  const tirn::KltFeatureListPtr list(HybridSIFTMatcher::KeysToKLTFeatureList(probe.keys));
  testing::internal::CaptureStdout();
  // Besides returning the warped picture, this moves the features in the list by the estimated
  // homography.
  const std::vector<uint8_t> warped = matcher.WarpPreviousByHomography(matches, previous, current, list.get());
  const std::string out = testing::internal::GetCapturedStdout();

  double gain = 0.0;
  // The gain is not returned, so it is read back from the printed text.
  const size_t at = out.find("color scale");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "color scale%lf", &gain), 1);
  EXPECT_NEAR(gain, 1.2, 0.02);
  EXPECT_THAT(out, testing::ContainsRegex("colorScaleList size:[1-9][0-9]*\n"));

  // The warped, rescaled previous frame looks like the current one where both show the plane.
  double diff = 0.0;
  int n = 0;
  // The drift between the two frames is only a few pixels, so a margin of 20 leaves out the strips
  // the previous frame cannot fill.
  for (int y = 20; y < seq.height - 20; ++y)
    for (int x = 20; x < seq.width - 20; ++x) {
      diff += std::abs(warped[y * seq.width + x] - current[y * seq.width + x]);
      ++n;
    }
  // Without the gain, mid-grey alone would differ by about 25 levels, so this bound fails if the
  // rescaling is skipped.
  EXPECT_LT(diff / n, 3.0);
  // Features move to where the true homography takes them.
  for (int i = 0; i < 2; ++i) {
    const Eigen::Vector2d truth = seq.Map(0, 1, probe.keys[i]->x, probe.keys[i]->y);
    EXPECT_NEAR(list->features[i]->x, truth.x(), 0.3);
    EXPECT_NEAR(list->features[i]->y, truth.y(), 0.3);
    EXPECT_EQ(list->features[i]->pred_x, list->features[i]->x);
  }
  tirn::DeleteMatches(matches);
}

// With no window to measure, the gain falls back to the neutral 1.0, and a homography without an
// inverse yields a black picture of full size.
TEST(HybridPieces, GainWithoutUsableWindowsIsOneAndSingularWarpsReadNothing) {
  const std::vector<uint8_t> image(40 * 30, 100);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tirn::EstimateBrightnessGain({}, image, image, 40, 30), 1.0);
  // Every target within 5 pixels of the border.
  EXPECT_EQ(tirn::EstimateBrightnessGain({{2.0, 15.0}, {36.0, 3.0}}, image, image, 40, 30), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "colorScaleList size:0\ncolorScaleList size:0\n");

  const std::vector<uint8_t> warped = tirn::WarpGreyByHomography(image, tirn::Mat3::Zero(), 40, 30);
  EXPECT_EQ(warped, std::vector<uint8_t>(40 * 30, 0));
  std::vector<uint8_t> bright = {0, 100, 200, 250};
  // 100 and 200 scale to 120 and 240; 250 would become 300 and saturates at 255 instead of
  // wrapping round.
  tirn::ApplyBrightnessGain(bright, 1.2);
  EXPECT_EQ(bright, (std::vector<uint8_t>{0, 120, 240, 255}));
}

// Whole runs of the tracker over pictures drawn once for the suite. The tests share the sequences
// and only read them; each builds its own model.
class HybridRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new sift_test::TempFolder("tirn-hybrid-seq");
    // Both sequences use the same file names, frame0000.png onwards, so each needs a folder of its
    // own.
    std::filesystem::create_directories(folder_->path() / "a");
    std::filesystem::create_directories(folder_->path() / "b");
    // A slow brightness ramp, so the gain stage has something to correct.
    plain_ = new sift_test::HomographySequence(sift_test::WriteHomographySequence(
        folder_->path() / "a", 8, {}, {1.0, 1.03, 1.06, 1.09, 1.12, 1.15, 1.18, 1.21}));
    blank_ = new sift_test::HomographySequence(sift_test::WriteHomographySequence(folder_->path() / "b", 5, {2}));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete blank_;
    // Deleting the folder object also removes the pictures from disk.
    delete folder_;
  }
  void SetUp() override { HybridSIFTMatcher().SetParameters(70, 1000, 9, 1); }

  // Runs the tracker over frames first to last, both included, and returns what it printed to
  // stdout; the stderr text is dropped.
  static std::string Run(CameraMotion& model, int first, int last) {
    HybridSIFTMatcher matcher;
    model.SetRunning();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();  // the KLT context dump
    matcher.TrackFeatures(&model, first, last);
    testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }

  // As a member it is built before SetUp changes the shared settings and destroyed after the test
  // has finished.
  sift_test::SettingsGuard guard_;
  static sift_test::TempFolder* folder_;
  static sift_test::HomographySequence* plain_;
  static sift_test::HomographySequence* blank_;
};

sift_test::TempFolder* HybridRun::folder_ = nullptr;
sift_test::HomographySequence* HybridRun::plain_ = nullptr;
sift_test::HomographySequence* HybridRun::blank_ = nullptr;

// Six follows from the generation rule tested above: with a limit of 5, a key of age 5 is still
// carried and yields one of age 6, which is not carried again.
TEST_F(HybridRun, TracksFollowTheTrueHomographiesAndKltCarriesKeysAtMostSixFrames) {
  auto model = sift_test::ModelForSequence(*plain_);
  const std::string out = Run(*model, 0, 7);
  ASSERT_GT(model->linker->all_tracks.size(), 60u);
  EXPECT_TRUE(sift_test::TracksAreConsistent(*model));
  const double median = sift_test::Median(sift_test::TrackErrors(*model, *plain_));
  // The median keeps a few wrong tracks from deciding the result.
  EXPECT_LT(median, 0.5);
  RecordProperty("median_error_px", std::to_string(median));

  // Runs of consecutive KLT-made features along a track never exceed six.
  int klt_made = 0, longest_run = 0;
  for (const MatchSet* t : model->linker->all_tracks) {
    int run = 0;
    for (int32_t k = 0; k < t->GetObservationCount(); ++k) {
      const TrackObservation* o = t->GetObservation(k);
      // Any feature not made by KLT ends the run, including a detector key that KLT found (-1),
      // because landing there starts the age afresh.
      if (model->GetFrame(o->frame)->features[o->feature_index].selected == -2) {
        ++klt_made;
        longest_run = std::max(longest_run, ++run);
      } else {
        run = 0;
      }
    }
  }
  EXPECT_GT(klt_made, 0) << "KLT added nothing: the test would not see its rules";
  EXPECT_LE(longest_run, 6);
  EXPECT_THAT(out, testing::HasSubstr("SIFT Matches:"));
  EXPECT_THAT(out, testing::ContainsRegex("Match Count:[0-9]+, Good Count:[0-9]+\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Parameters of CSiftFeaturePoint")));
  RecordProperty("klt_made_observations", klt_made);
}

// Frame 2 is black and gives no keys, so there are no matches from which to estimate a homography.
// The run must go on regardless and build tracks again from frame 3.
TEST_F(HybridRun, BlankFrameSkipsTheWarpInsteadOfFailing) {
  auto model = sift_test::ModelForSequence(*blank_);
  const std::string out = Run(*model, 0, 4);
  EXPECT_TRUE(model->GetFrame(2)->features.empty());
  EXPECT_THAT(out, testing::HasSubstr("SIFT Matches:0\n"));
  EXPECT_TRUE(sift_test::TracksAreConsistent(*model));
  for (const MatchSet* t : model->linker->all_tracks) {
    const int32_t a = t->GetObservation(0)->frame;
    const int32_t b = t->GetObservation(t->GetObservationCount() - 1)->frame;
    // Observations are consecutive, so no track can bridge the black frame: each ends by frame 1
    // or starts at frame 3 or later.
    EXPECT_TRUE(b < 2 || a > 2);
  }
  EXPECT_LT(sift_test::Median(sift_test::TrackErrors(*model, *blank_)), 0.5);
}

// The sink stops the run at frame 2. Frames already filled must be emptied again, so a stopped run
// leaves no partial result in the model.
TEST_F(HybridRun, StopEmptiesEveryFrameAndDeletesTheTracks) {
  auto model = sift_test::ModelForSequence(*plain_);
  tirn::test::StoppingFrameSink sink(model.get(), 2);
  sink.SetFrameCount(8);
  tirn::SetCurrentFrameService(&sink);
  Run(*model, 0, 7);
  // The service is a global pointer to a local object, so it has to be cleared before the sink
  // goes out of scope.
  tirn::SetCurrentFrameService(nullptr);
  EXPECT_EQ(sink.History(), (std::vector<int32_t>{0, 1, 2}));
  for (int f = 0; f < 8; ++f) EXPECT_TRUE(model->GetFrame(f)->features.empty());
  EXPECT_TRUE(model->linker->all_tracks.empty());
}

// With first equal to last there is no pair to match: the frame still gets its features and
// progress still reaches 1.0, but no gain is estimated and no track is made.
TEST_F(HybridRun, OneFrameWarpsNothing) {
  auto model = sift_test::ModelForSequence(*plain_);
  const std::string out = Run(*model, 3, 3);
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("color scale")));
  EXPECT_TRUE(model->linker->all_tracks.empty());
  EXPECT_FALSE(model->GetFrame(3)->features.empty());
  EXPECT_EQ(model->progress->GetPos(), 1.0);
}

}  // namespace
