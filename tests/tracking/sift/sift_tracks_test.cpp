// Linking matched features and growing tracks with their robust mean descriptors.
#include "tracking/sift/sift_tracks.h"

#include <gtest/gtest.h>

#include "model/camera_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "tracking/sift/sift_matcher.h"

namespace {

SIFT::CKeypoint* Key(float value, int index, float x = 0.0f) {
  auto* k = new SIFT::CKeypoint();
  k->descriptor.assign(64, value);
  k->dimension = 64;
  k->index = index;
  k->x = x;
  return k;
}

void AddFeatures(VideoFrame& frame, int count) {
  for (int i = 0; i < count; ++i) frame.AddFeature(FeaturePoint(10.0 * i, 5.0));
}

TEST(SiftTracks, LinkingKeepsTheFirstMatchOfACurrentKey) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(2);
  VideoFrame& p = *model->GetFrame(0);
  VideoFrame& c = *model->GetFrame(1);
  AddFeatures(p, 3);
  AddFeatures(c, 3);
  tirn::OwnedKeyList kp, kc;
  for (int i = 0; i < 3; ++i) {
    kp.keys.push_back(Key(0.0f, i));
    kc.keys.push_back(Key(0.0f, i));
  }
  std::vector<CMatch*> matches = {new CMatch(kp.keys[0], kc.keys[2], 0, 1),
                                  new CMatch(kp.keys[1], kc.keys[2], 0, 1),
                                  new CMatch(kp.keys[2], kc.keys[0], 0, 1)};
  SIFTMatcher::LinkMatches(p, c, matches);
  EXPECT_EQ(p.features[0].next, 2);
  EXPECT_EQ(c.features[2].previous, 0);
  EXPECT_EQ(p.features[1].next, -1);  // key 2 of the current frame was already taken
  EXPECT_EQ(p.features[2].next, 0);
  EXPECT_EQ(c.features[0].previous, 2);
  EXPECT_EQ(c.features[1].previous, -1);
  tirn::DeleteMatches(matches);
}

// A model of `values.size()` frames with one feature each, chained frame to frame, key i of
// frame i having all descriptor values values[i].
struct Chain {
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  std::vector<tirn::OwnedKeyList> keys;

  explicit Chain(const std::vector<float>& values) : keys(values.size()) {
    const int n = static_cast<int>(values.size());
    model->CreateFrames(n);
    for (int f = 0; f < n; ++f) {
      VideoFrame& frame = *model->GetFrame(f);
      AddFeatures(frame, 1);
      if (f > 0) frame.features[0].previous = 0;
      if (f + 1 < n) frame.features[0].next = 0;
      keys[f].keys.push_back(Key(values[f], 0));
    }
  }
  // Extends and finishes frame by frame, as the trackers do.
  void Grow() {
    for (int f = 0; f < model->GetFrameCount(); ++f) {
      ExtendTracksWithFrame(model.get(), *model->GetFrame(f), keys[f].keys);
      FinishEndingTrackDescriptors(*model->GetFrame(f));
    }
  }
  SIFTMatchSet* Track() const { return dynamic_cast<SIFTMatchSet*>(model->linker->all_tracks.at(0)); }
};

TEST(SiftTracks, ChainBecomesOneTrackWithARobustMeanDescriptor) {
  // Eight distinct keys: seven agree, one is far off and falls outside three mean deviations.
  Chain chain({10.0f, 10.5f, 9.5f, 10.25f, 100.0f, 9.75f, 10.0f, 10.1f});
  chain.Grow();
  ASSERT_EQ(chain.model->linker->all_tracks.size(), 1u);
  SIFTMatchSet* track = chain.Track();
  ASSERT_EQ(track->GetObservationCount(), 8);
  for (int f = 0; f < 8; ++f) {
    EXPECT_EQ(track->GetObservation(f)->frame, f);
    EXPECT_EQ(chain.model->GetFrame(f)->features[0].track, track);
  }
  ASSERT_NE(track->GetDescriptor(), nullptr);
  EXPECT_FLOAT_EQ(track->GetDescriptor()->descriptor[5], 70.1f / 7.0f);
  EXPECT_TRUE(track->keypoints.empty());

  // With fewer observations the same outlier lies within three deviations and counts.
  Chain short_chain({10, 11, 100});
  short_chain.Grow();
  EXPECT_FLOAT_EQ(short_chain.Track()->GetDescriptor()->descriptor[0], 121.0f / 3.0f);
}

TEST(SiftTracks, IdenticalKeysAreStoredOnce) {
  Chain chain({7, 7, 7});
  for (int f = 0; f < 3; ++f) ExtendTracksWithFrame(chain.model.get(), *chain.model->GetFrame(f), chain.keys[f].keys);
  EXPECT_EQ(chain.Track()->keypoints.size(), 1u);
  FinishEndingTrackDescriptors(*chain.model->GetFrame(2));
  // The only key becomes the descriptor itself.
  ASSERT_NE(chain.Track()->GetDescriptor(), nullptr);
  EXPECT_EQ(chain.Track()->GetDescriptor()->descriptor[0], 7.0f);
  EXPECT_TRUE(chain.Track()->keypoints.empty());
}

TEST(SiftTracks, UnlinkedFeaturesStartNoTrackAndMissingPredecessorsAreSafe) {
  Chain chain({1, 2});
  chain.model->GetFrame(1)->features[0].previous = 5;  // no such feature in frame 0
  chain.model->GetFrame(1)->AddFeature(FeaturePoint(3, 3));  // no key for it
  chain.Grow();
  ASSERT_EQ(chain.model->linker->all_tracks.size(), 1u);
  EXPECT_EQ(chain.model->GetFrame(1)->features[0].track, nullptr);
  EXPECT_EQ(chain.model->GetFrame(1)->features[1].track, nullptr);

  // A track that ends where it starts has no descriptor; the run says so.
  Chain lone({3, 4});
  ExtendTracksWithFrame(lone.model.get(), *lone.model->GetFrame(0), lone.keys[0].keys);
  lone.model->GetFrame(0)->features[0].next = -1;
  testing::internal::CaptureStdout();
  FinishEndingTrackDescriptors(*lone.model->GetFrame(0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error");
  EXPECT_EQ(lone.Track()->GetDescriptor(), nullptr);
  EXPECT_TRUE(lone.Track()->keypoints.empty());
}

}  // namespace
