// Projective adjustment: accuracy from a projective start on a noisy kit scene, which cameras and
// tracks take part in each member, the printed texts, the problem without terms and the
// per-frame outlier marking.
#include "bundle/projective_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/projective_scenes.h"
#include "tiny_scene.h"

namespace {

using tirn::Mat4;
using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::Joined;
using tirn::test::TinyScene;

// A kit orbit of `frames` frames with 1 px noise in the projective form a projective solve could
// have found: every camera after the first times G, scaled by +-[0.5, 3] and each entry perturbed
// by up to 1%; the points by G^-1.
tirn::kit::PerturbedScene ProjectiveKitScene(int frames, int tracks, double outlier_fraction) {
  tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
  options.frames = frames;
  options.tracks = tracks;
  options.outlier_fraction = outlier_fraction;
  tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
  tirn::kit::ProjectiveStartOptions start;
  start.scales = tirn::kit::SpreadProjectiveScales();
  start.perturbation = 0.01;
  tirn::kit::MakeProjectiveStart(scene.model.get(), scene.keys, start, nullptr);
  return scene;
}

// The floor of a projective adjustment: 12 entries per variable camera and 3 per point, less the
// freedoms the observations cannot see (a scale per camera and the plane at infinity).
double ProjectiveNoiseFloor(const StructureMotion& model, const std::vector<int32_t>& keys) {
  const tirn::kit::ProblemSize size = tirn::kit::GlobalProblemSize(model, keys, 0);
  const int n = static_cast<int>(keys.size());
  const int parameters = 12 * (n - 1) + 3 * size.tracks - (n + 3);
  return tirn::kit::NoiseFloorRmse(1.0, parameters, size.observations);
}

TEST(ProjectiveGlobalAdjustment, ReachesTheNoiseFloorFromAProjectiveStart) {
  tirn::kit::PerturbedScene scene = ProjectiveKitScene(8, 150, 0.0);
  CameraMotion& model = *scene.model;
  const Mat4 first_pose = model.GetFrame(0)->pose;
  const double floor = ProjectiveNoiseFloor(model, scene.keys);
  double after = 0.0;
  const std::string out =
      CaptureStdout([&] { after = ProjectiveGlobalBundleAdjust(&model, scene.keys, 20); });
  EXPECT_EQ(out.rfind("Projective GBA\npointNumber:", 0), 0u) << out;
  EXPECT_LT(std::fabs(after - floor), 0.05 * floor) << "after " << after << ", floor " << floor;
  EXPECT_LT(std::fabs(tirn::kit::KeyReprojectionRmse(model, scene.keys) - after), 1e-6 * after);
  EXPECT_EQ(model.GetFrame(0)->pose, first_pose);
  // The other cameras are stored in the scale of the parameter vector, whose entries summed to
  // 10 in absolute value before the solve moved them.
  for (size_t i = 1; i < scene.keys.size(); ++i) {
    const double sum = model.GetFrame(scene.keys[i])->pose.topRows<3>().cwiseAbs().sum();
    EXPECT_NEAR(sum, 10.0, 0.5) << i;
  }
}

TEST(ProjectiveGlobalAdjustment, WithoutIterationsStoresEveryCameraScaledToTen) {
  // The undamped final step still moves the cameras a little; the scale is what is checked.
  tirn::kit::PerturbedScene scene = ProjectiveKitScene(4, 60, 0.0);
  CameraMotion& model = *scene.model;
  const Mat4 second = model.GetFrame(1)->pose;
  CaptureStdout([&] { ProjectiveGlobalBundleAdjust(&model, scene.keys, 0); });
  const Mat4 stored = model.GetFrame(1)->pose;
  const double scale = tirn::ProjectiveCameraScale(second);
  EXPECT_LT((stored.topRows<3>() - scale * second.topRows<3>()).cwiseAbs().maxCoeff(), 0.05);
  EXPECT_EQ(stored.row(3), second.row(3));  // the fourth row is never touched
}

// Five frames; tracks seen in {0, 1}, {1, 2}, {3, 4} and all five, plus a track of status 3, one
// of status -1 and one seen in a single key (those three never enter) and a manual track seen in
// {1, 2}.
struct ChainedFrames {
  TinyScene scene{5};
  std::vector<int32_t> keys{0, 1, 2, 3, 4};
  std::vector<MatchSet*> left_out;
  MatchSet* manual = nullptr;
  ChainedFrames() {
    for (int i = 0; i < 6; ++i) {
      scene.AddTrack({0, 1});
      scene.AddTrack({1, 2});
      scene.AddTrack({3, 4});
    }
    for (int i = 0; i < 4; ++i) scene.AddTrack({0, 1, 2, 3, 4});
    left_out.push_back(scene.AddTrack({1, 2}, scene.NextPoint(), 3));
    left_out.push_back(scene.AddTrack({1, 2}, scene.NextPoint(), -1));
    left_out.push_back(scene.AddTrack({2}, scene.NextPoint(), 2));
    manual = scene.AddManualTrack({1, 2}, scene.NextPoint());
    scene.Finish();
    scene.Disturb(0.01, 0.02);
  }
};

TEST(ProjectiveHierarchyAdjustment, WidensToTheReachedKeysInKeyOrderWithoutTheFirst) {
  ChainedFrames s;
  // Keep only the tracks that the variable frames see: drop the ones seen by every frame.
  for (MatchSet* track : s.scene.model.linker->selected_tracks)
    if (track->CountObservedFrames(s.keys) == 5) track->status = 3;
  std::vector<tirn::Vec3> left_out_points;
  for (const MatchSet* track : s.left_out) left_out_points.push_back(track->GetPoint());
  const Mat4 fixed3 = s.scene.model.GetFrame(3)->pose;

  std::vector<int32_t> variables = {2, 1};
  double after = 0.0;
  const std::string out = CaptureStdout([&] {
    after = ProjectiveHierarchyBundleAdjust(&s.scene.model, s.keys, variables, 20);
  });
  // 6 tracks {0, 1}, 6 tracks {1, 2} and the manual track, two observations each.
  EXPECT_EQ(out.rfind("Projective Local BA\nVariable Key Frames:\t2\t1\t\npointNumber:26\n", 0), 0u)
      << out;
  EXPECT_EQ(s.manual->status, 1);
  EXPECT_EQ(variables, (std::vector<int32_t>{1, 2}));
  EXPECT_LT(after, 1e-4);
  EXPECT_EQ(s.scene.model.GetFrame(3)->pose, fixed3);
  for (size_t i = 0; i < s.left_out.size(); ++i) {
    EXPECT_EQ(s.left_out[i]->GetPoint(), left_out_points[i]) << i;
  }
}

TEST(ProjectiveLocalAdjustment, MovesOnlyTheLastKeyAndItsTracks) {
  ChainedFrames s;
  std::vector<Mat4> poses;
  for (int f = 0; f < 5; ++f) poses.push_back(s.scene.model.GetFrame(f)->pose);
  const MatchSet* unseen_by_last = s.scene.model.linker->selected_tracks[0];  // {0, 1}
  const tirn::Vec3 unseen_point = unseen_by_last->GetPoint();
  double after = 0.0;
  const std::string out =
      CaptureStdout([&] { after = ProjectiveLocalBundleAdjust(&s.scene.model, s.keys, 20); });
  EXPECT_EQ(out.rfind("Projective LBA\npointNumber:32\n", 0), 0u) << out;  // 6x{3,4} + 4x5 obs
  for (int f = 0; f < 4; ++f) EXPECT_EQ(s.scene.model.GetFrame(f)->pose, poses[f]) << f;
  EXPECT_NE(s.scene.model.GetFrame(4)->pose, poses[4]);
  EXPECT_EQ(unseen_by_last->GetPoint(), unseen_point);
  EXPECT_EQ(unseen_by_last->status, 2);
}

TEST(ProjectiveAdjustment, WithoutTermsSkipsTheSolveAndReportsNotANumber) {
  TinyScene scene(3);
  scene.AddTrack({0}, scene.NextPoint(), 2);
  scene.AddTrack({1, 2}, scene.NextPoint(), 3);
  scene.Finish();
  const Mat4 pose = scene.model.GetFrame(1)->pose;
  const std::vector<int32_t> keys = {0, 1, 2};
  double after = 0.0;
  const std::string out =
      CaptureStdout([&] { after = ProjectiveGlobalBundleAdjust(&scene.model, keys, 20); });
  EXPECT_TRUE(std::isnan(after));
  EXPECT_EQ(Joined(DriverLines(out)), "Projective GBA\npointNumber:0\nbefore:nan\nafter:nan\n");
  EXPECT_EQ(scene.model.GetFrame(1)->pose, pose);
  std::vector<int32_t> variables = {1};
  CaptureStdout([&] { ProjectiveHierarchyBundleAdjust(&scene.model, keys, variables, 20); });
  EXPECT_TRUE(variables.empty());
}

TEST(RemoveOutlierPointsProjective, FlagsPlantedObservationsAfterTheGlobalAdjustment) {
  // 1% of the observations moved 60 to 100 px.
  tirn::kit::PerturbedScene scene = ProjectiveKitScene(8, 150, 0.01);
  CameraMotion& model = *scene.model;
  std::string out = CaptureStdout([&] {
    ProjectiveGlobalBundleAdjust(&model, scene.keys, 20);
    for (int32_t key : scene.keys) RemoveOutlierPointsProjective(&model, key, 4.0);
  });
  const tirn::kit::OutlierFlags flags = tirn::kit::CountOutlierFlags(model, scene.truth);
  ASSERT_GT(flags.planted, 0);
  EXPECT_EQ(flags.planted_marked, flags.planted);
  EXPECT_LE(flags.clean_marked, flags.clean / 100);
  EXPECT_NE(out.find("no:0 f:560.000000 count="), std::string::npos) << out;
}

TEST(RemoveOutlierPointsProjective, CountsALockedTrackWithoutMarkingIt) {
  TinyScene scene(2);
  std::vector<MatchSet*> tracks;
  for (int i = 0; i < 100; ++i) tracks.push_back(scene.AddTrack({0, 1}));
  MatchSet* far_off = scene.AddTrack({0, 1}, scene.NextPoint(), 2, 30.0);
  MatchSet* locked = scene.AddTrack({0, 1}, scene.NextPoint(), 2, 30.0);
  locked->locked = 1;
  scene.Finish();
  int32_t removed = 0;
  const std::string out =
      CaptureStdout([&] { removed = RemoveOutlierPointsProjective(&scene.model, 1, 4.0); });
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(far_off->status, 3);
  EXPECT_EQ(locked->status, 2);
  for (const MatchSet* track : tracks) EXPECT_EQ(track->status, 2);
  EXPECT_EQ(out.rfind("no:1 f:500.000000 count=102, RMSE=", 0), 0u) << out;
  EXPECT_NE(out.find("  remove 2 point\n"), std::string::npos) << out;
}

TEST(RemoveOutlierPointsProjective, AFrameWithoutReconstructedTracksChangesNothing) {
  TinyScene scene(2);
  MatchSet* track = scene.AddTrack({0, 1}, scene.NextPoint(), 3);
  scene.Finish();
  const std::string out =
      CaptureStdout([&] { RemoveOutlierPointsProjective(&scene.model, 1, 4.0); });
  EXPECT_EQ(out, "no:1 f:500.000000 count=0, RMSE=-nan, threshold=-nan  remove 0 point\n");
  EXPECT_EQ(track->status, 3);
}

}  // namespace
