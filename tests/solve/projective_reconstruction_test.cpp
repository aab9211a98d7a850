// Projective reconstruction of key frames: the growth in both directions and where it stops, the
// order in which the key frames then enter the solve, the acceptance test, the reference tracks,
// and the clean refusals.
#include "solve/projective_reconstruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/solve_scenes.h"
#include "support/spoiled_frames.h"

namespace {

using tirn::kit::ModelOptions;
using tirn::kit::PointCloudModel;

// `frames` frames of an orbit over 40 degrees, 120 points seen in every frame with 0.3 px noise,
// the true intrinsics, every frame a key frame.
PointCloudModel ProjectiveOrbit(int frames) {
  return PointCloudModel(tirn::kit::OrbitPointCloud(120, frames, 40.0, 0.3), ModelOptions{});
}

double ProjectiveFrameRmse(const CameraMotion& model, int32_t frame) {
  int32_t count = 0;
  const std::vector<MatchSet*> reference = CollectReferenceTracks(model);
  double rmse = 0.0;
  tirn::test::CaptureStdout(
      [&] { rmse = ReportReferenceTrackError(model, reference, frame, &count); });
  return count > 0 ? rmse : NAN;
}

TEST(ReconstructKeyFramesProjective, FromTheFirstTripleTheRunGrowsRightToTheEnd) {
  PointCloudModel scene = ProjectiveOrbit(5);
  CameraMotion& model = *scene.model;
  const std::vector<int32_t> keys = {0, 1, 2, 3, 4};
  std::vector<int32_t> reconstructed, entry;
  bool ok = false;
  const std::string out = tirn::test::CaptureStdout(
      [&] { ok = ReconstructKeyFramesProjective(&model, keys, 1, &reconstructed, &entry); });
  ASSERT_TRUE(ok) << out;
  // The first left step runs off the list at once; the right side grows to the end, and its step
  // past the last key frame only announces itself.
  EXPECT_NE(out.find("Enter Lefto Go!\nleftIndex:-1\nleft go stop!\nEnter Right Go!\n"),
            std::string::npos);
  EXPECT_NE(out.find("leftIndex:-1, rightIndex:3\n"), std::string::npos);
  EXPECT_NE(out.find("Enter Right Go!\nleftIndex:-1, rightIndex:5\n"), std::string::npos);
  EXPECT_EQ(out.find("left go continue!\n"), std::string::npos);
  const size_t final_ba = out.find("Final Projective BA!\n");
  ASSERT_NE(final_ba, std::string::npos);
  EXPECT_NE(out.find("Projective reconstruction finished!\n", final_ba), std::string::npos);
  EXPECT_NE(out.find("\nFrame:3, Refrence Tracks RMSE: "), std::string::npos);

  EXPECT_EQ(reconstructed, keys);
  EXPECT_EQ(entry, keys);
  EXPECT_EQ(model.GetFrame(0)->pose, tirn::Mat4::Identity());
  // Every camera explains the points it sees: the reconstruction is a real one.
  for (int32_t k : keys) EXPECT_LT(ProjectiveFrameRmse(model, k), 1.0) << k;
}

TEST(ReconstructKeyFramesProjective, BadFramesStopEachSideAndTheRestEnterNearestFirst) {
  // Nine key frames from the middle triple; key 2 disagrees with the others by several pixels
  // and key 6 has no point a resection could use, so the run stops at L = 3 and R = 5.
  PointCloudModel scene = ProjectiveOrbit(9);
  CameraMotion& model = *scene.model;
  tirn::kit::JitterFrameFeatures(model.GetFrame(2), 4.0, 7);
  tirn::kit::UnlinkFrameFeatures(model.GetFrame(6));
  const std::vector<int32_t> keys = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<int32_t> reconstructed, entry;
  bool ok = false;
  const std::string out = tirn::test::CaptureStdout(
      [&] { ok = ReconstructKeyFramesProjective(&model, keys, 4, &reconstructed, &entry); });
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(reconstructed, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(entry, (std::vector<int32_t>{3, 4, 5, 2, 6, 1, 7, 0, 8}));
  EXPECT_NE(out.find("leftIndex:3, rightIndex:5\n"), std::string::npos);
  EXPECT_NE(out.find("Insufficient error!\n"), std::string::npos);  // key 6's resection
  EXPECT_GT(ProjectiveFrameRmse(model, 2), 2.5);
  EXPECT_EQ(model.GetFrame(3)->pose, tirn::Mat4::Identity());
  EXPECT_EQ(model.GetFrame(6)->pose, tirn::Mat4::Identity());  // never resected
}

TEST(ReconstructKeyFramesProjective, WithoutAStartTripleNothingChanges) {
  PointCloudModel scene = ProjectiveOrbit(3);
  CameraMotion& model = *scene.model;
  struct Case {
    std::vector<int32_t> keys;
    int32_t s;
  };
  const Case cases[] = {{{0, 1, 2}, 0}, {{0, 1, 2}, 2}, {{0, 2}, 1}, {{}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys.size() << " keys, s = " << c.s);
    std::vector<int32_t> reconstructed = {7}, entry = {8};
    bool ok = true;
    const std::string out = tirn::test::CaptureStdout(
        [&] { ok = ReconstructKeyFramesProjective(&model, c.keys, c.s, &reconstructed, &entry); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("needs a start triple"), std::string::npos) << out;
    EXPECT_EQ(reconstructed, std::vector<int32_t>{7});
    EXPECT_EQ(entry, std::vector<int32_t>{8});
  }
  for (const VideoFrame* frame : model.frames) EXPECT_EQ(frame->pose, tirn::Mat4::Identity());
}

TEST(InitTwoViewProjective, PairsWithoutAFundamentalMatrixGiveNoStart) {
  // Two frames that share fewer than eight tracks.
  PointCloudModel scene = ProjectiveOrbit(3);
  CameraMotion& model = *scene.model;
  std::vector<FeaturePoint>& features = model.GetFrame(0)->features;
  for (size_t i = 5; i < features.size(); ++i) features[i].track = nullptr;
  bool ok = true;
  const std::string out =
      tirn::test::CaptureStdout([&] { ok = InitTwoViewProjective(&model, 0, 1); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("pair size:5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("give no fundamental matrix"), std::string::npos) << out;
  for (int f : {0, 1}) EXPECT_EQ(model.GetFrame(f)->pose, tirn::Mat4::Identity());
  for (const MatchSet* track : model.linker->all_tracks) EXPECT_FALSE(track->HasPoint());
}

TEST(AcceptsGrownKeyFrame, TheRmseLimitAndTheCountAreBothInclusive) {
  struct Case {
    double rmse;
    int32_t count;
    bool accepted;
  };
  const Case cases[] = {{2.5, 30, true},        {0.0, 30, true},   {2.5000001, 30, false},
                        {2.5, 29, false},       {0.0, 0, false},   {NAN, 100, false},
                        {1.0, 1000, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(tirn::AcceptsGrownKeyFrame(c.rmse, c.count), c.accepted) << c.rmse << " " << c.count;
  }
}

TEST(AppendUnacceptedKeyFrames, AlternatesSidesNearestFirstUntilBothAreDone) {
  const std::vector<int32_t> keys = {10, 11, 12, 13, 14, 15, 16, 17, 18};
  struct Case {
    int32_t left, right;
    std::vector<int32_t> appended;
  };
  const Case cases[] = {
      {3, 5, {12, 16, 11, 17, 10, 18}},
      {-1, 9, {}},                   // both sides ran off the list
      {0, 2, {13, 14, 15, 16, 17, 18}},  // only later frames are left
      {5, 8, {14, 13, 12, 11, 10}},      // only earlier frames
      {2, 7, {11, 18, 10}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> entry = {99};
    tirn::AppendUnacceptedKeyFrames(keys, c.left, c.right, &entry);
    std::vector<int32_t> expected = {99};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(entry, expected) << c.left << " " << c.right;
  }
}

TEST(ReferenceTracks, OnlySelectedTracksWithAPointCountAndAFrameWithoutAnyHasCountZero) {
  PointCloudModel scene = ProjectiveOrbit(3);
  CameraMotion& model = *scene.model;
  std::vector<MatchSet*>& selected = model.linker->selected_tracks;
  ASSERT_GE(selected.size(), 10u);
  for (size_t i = 0; i < selected.size(); ++i) {
    selected[i]->SetPoint(scene.truth.points[scene.truth.track_points[selected[i]->index]],
                          i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 3));
  }
  const std::vector<MatchSet*> reference = CollectReferenceTracks(model);
  EXPECT_EQ(reference.size(), selected.size() - selected.size() / 3);
  for (const MatchSet* track : reference) EXPECT_TRUE(track->HasPoint());

  // Frame 0 at its true pose: the reference tracks reproject within the noise.
  const tirn::kit::Camera& truth0 = scene.truth.cameras[0];
  model.GetFrame(0)->SetPose(truth0.R, truth0.t);
  int32_t count = -1;
  std::string out = tirn::test::CaptureStdout(
      [&] { ReportReferenceTrackError(model, reference, 0, &count); });
  EXPECT_EQ(count, static_cast<int32_t>(reference.size()));
  EXPECT_NE(out.find("begin compute reference tracks error!\n\nFrame:0, Refrence Tracks RMSE: 0."),
            std::string::npos)
      << out;

  // A track that lost its point since it was collected no longer counts.
  for (MatchSet* track : reference) track->status = -1;
  double rmse = -1.0;
  out = tirn::test::CaptureStdout(
      [&] { rmse = ReportReferenceTrackError(model, reference, 0, &count); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rmse, 0.0);
  EXPECT_NE(out.find("\nFrame:0, Refrence Tracks RMSE: 0.000000, count: 0\n"), std::string::npos);
}

TEST(ReorderKeyListFromThird, PutsPositionsTwoToFourFirst) {
  std::vector<int32_t> keys = {0, 5, 10, 15, 20, 25, 30};
  std::string out = tirn::test::CaptureStdout([&] { ReorderKeyListFromThird(&keys); });
  EXPECT_EQ(keys, (std::vector<int32_t>{10, 15, 20, 0, 5, 25, 30}));
  EXPECT_EQ(out, "keylist:\t10\t15\t20\t0\t5\t25\t30\t\n");
  std::vector<int32_t> short_list = {1, 2, 3, 4};
  out = tirn::test::CaptureStdout([&] { ReorderKeyListFromThird(&short_list); });
  EXPECT_EQ(short_list, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(out, "keylist:\t1\t2\t3\t4\t\n");
}

}  // namespace
