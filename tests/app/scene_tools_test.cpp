// The developer commands of the scene's own frame, the segment solve and the key-camera dialog,
// run in the application: points chosen from selected tracks and a fitted floor applied to the
// scene, the segment solve's refusal, and a generated fly-through played and captured in the view.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/animation_dialog.h"
#include "app/controls/combo_list_ctrl.h"
#include "app_fixture.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/key_camera_animation.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "model/scene_coord_manager.h"
#include "platform/resource_ids.h"
#include "support/scratch_dir.h"
#include "views/opengl_views.h"
#include "views/tirn_view.h"

namespace {

class SceneToolsTest : public tirn::test::AppFixture {
 protected:
  SceneToolsTest() { std::filesystem::current_path(dir_.path()); }
  ~SceneToolsTest() override {
    Stop();
    tirn::SceneCoordManager() = SysManger::CSceneCoordManager();
    tirn::Animation().keys.clear();
  }

  tirn::test::ScratchDir dir_{"tirn-scene-tools"};
  tirn::test::CurrentDirectoryGuard restore_;
};

TEST_F(SceneToolsTest, ChosenTrackPointsBecomeTheFloorOfTheScene) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  CameraMotion& model = *tirn::GlobalModel();
  model.CreateFrames(2);
  // Four manual tracks on the tilted plane y = 0.5 x + 2 (the first has no point).
  const tirn::Vec3 points[] = {{0, 0, 0}, {0, 2, 0}, {2, 3, 0}, {0, 2, 4}, {2, 3, 4}};
  for (int k = 0; k < 5; ++k) {
    auto* track = new ManualMatchSet(&model);
    if (k > 0) track->SetPoint(points[k], 1);
    model.manual_tracks.push_back(track);
  }
  SelectedTrackWord() = 0;
  EXPECT_TRUE(frame()->Execute(tirn::kIdAddSceneCoordPoint));
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_NE(prompts_.Messages()[0].text.find("Select a track first"), std::string::npos);
  SelectedTrackWord() = 0 | kSelectedManualTrack;
  EXPECT_TRUE(frame()->Execute(tirn::kIdAddSceneCoordPoint));
  EXPECT_EQ(prompts_.Messages().back().text, "The selected track has no 3D point.");
  for (uint32_t k = 1; k < 5; ++k) {
    SelectedTrackWord() = k | kSelectedManualTrack;
    EXPECT_TRUE(frame()->Execute(tirn::kIdAddSceneCoordPoint));
  }
  EXPECT_EQ(tirn::SceneCoordManager().selected_points.size(), 4u);
  tirn::SceneCoordManager().plane_mesh_path = dir_.File("plane.tm");
  EXPECT_TRUE(frame()->Execute(33001));  // Fit XZ-Plane
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plane.tm")));
  EXPECT_TRUE(frame()->Execute(32999));  // Update Coordinate System
  // The plane is the XZ plane now: every chosen point has y = 0, and distances are kept.
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(model.manual_tracks[k]->Y, 0.0, 1e-9) << k;
  const auto at = [&](int k) {
    return tirn::Vec3(model.manual_tracks[k]->X, model.manual_tracks[k]->Y, model.manual_tracks[k]->Z);
  };
  EXPECT_NEAR((at(4) - at(1)).norm(), (points[4] - points[1]).norm(), 1e-9);
  EXPECT_TRUE(tirn::SceneCoordManager().selected_points.empty());
}

TEST_F(SceneToolsTest, SegmentSolveWithoutThreeManualTracksSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  EXPECT_TRUE(frame()->Execute(33011));
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_NE(prompts_.Messages()[0].text.find("0 manual tracks"), std::string::npos);
  EXPECT_TRUE(prompts_.FileRequests().empty());
}

TEST_F(SceneToolsTest, SegmentSolveWritesOnePointFilePerFrame) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  CameraMotion& model = *tirn::GlobalModel();
  constexpr int kFrames = 19;
  model.CreateFrames(kFrames);
  Eigen::Matrix3d K;
  K << 500, 0, 320, 0, 500, 240, 0, 0, 1;
  // Cameras at the origin looking down +z: camera and world coordinates agree.
  for (int f = 0; f < kFrames; ++f) model.GetFrame(f)->SetIntrinsicMatrix(K);
  for (int k = 0; k < 3; ++k) {
    auto* track = new ManualMatchSet(&model);
    for (int f = 0; f < kFrames; ++f) {
      const float x = k == 0 ? 320.0f + 2.0f * f : 400.0f;
      const float y = k == 0 ? 240.0f : 250.0f + 1.5f * f;
      track->AddObservation({f, -1, x, y, 0});
    }
    model.manual_tracks.push_back(track);
  }
  tirn::FileAnswer answer;
  answer.path = dir_.File("segment000.txt");
  prompts_.QueueFile(answer);
  EXPECT_TRUE(frame()->Execute(33011));
  EXPECT_TRUE(prompts_.Messages().empty());
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  EXPECT_EQ(prompts_.FileRequests()[0].title, "Output Points");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("segment018.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("segment019.txt")));
  // The first frame's file: both ends, A held at its anchored depth on its ray through the centre.
  std::ifstream first(dir_.File("segment000.txt"));
  int points = 0, segments = 0;
  tirn::Vec3 a, b;
  first >> points >> segments >> a.x() >> a.y() >> a.z() >> b.x() >> b.y() >> b.z();
  EXPECT_EQ(points, 2);
  EXPECT_EQ(segments, 1);
  EXPECT_NEAR(a.z(), 130.6178, 0.05);
  EXPECT_NEAR(a.x() / a.z(), 0.0, 1e-4);
  EXPECT_NEAR(b.x() / b.z(), 80.0 / 500.0, 1e-4);
}

TEST_F(SceneToolsTest, KeyCameraDialogGeneratesPlaysAndCapturesAFlyThrough) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  EXPECT_TRUE(frame()->Execute(tirn::kIdKeyCameraAnimation));
  CAnimationDialog* dialog = frame()->animation_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  CTirnView* view = frame()->view();
  SceneTransform start;
  start.position[0] = 1.0;
  start.scale = 2.0;
  view->SetSceneTransform(start);
  dialog->OnAppend();
  SceneTransform end = start;
  end.position[0] = -3.0;
  end.angles[2] = 0.5;
  view->SetSceneTransform(end);
  dialog->OnAppend();
  ASSERT_EQ(dialog->key_list()->rowCount(), 2);
  EXPECT_EQ(dialog->key_list()->CellText(1, 3), QStringLiteral("-3.0000000"));
  dialog->key_list()->item(1, 1)->setText(QStringLiteral("4"));
  dialog->OnGenerateAnimation();
  ASSERT_EQ(tirn::Animation().keys.size(), 5u);

  view->SetSceneTransform(start);
  dialog->OnPlay();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsPlaying(); }, 5000));
  SceneTransform shown;
  view->GetSceneTransform(shown);
  EXPECT_NEAR(shown.position[0], -3.0, 1e-9);
  EXPECT_NEAR(shown.angles[2], 0.5, 1e-6);  // the view keeps its turn in single precision
  EXPECT_EQ(dialog->next_index(), 0);

  tirn::FileAnswer answer;
  answer.path = dir_.File("fly000.png");
  prompts_.QueueFile(answer);
  dialog->OnCaptureAnimation();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsCapturing(); }, 10000));
  for (const char* name : {"fly000.png", "fly004.png"}) EXPECT_TRUE(std::filesystem::exists(dir_.File(name))) << name;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("fly005.png")));

  // The camera file of the view reads back as a row.
  answer.path = dir_.File("camera.txt");
  prompts_.QueueFile(answer);
  dialog->OnExportCamera();
  prompts_.QueueFile(answer);
  dialog->OnImportCamera();
  ASSERT_EQ(dialog->key_list()->rowCount(), 3);
  EXPECT_EQ(dialog->key_list()->CellText(2, 3), QStringLiteral("-3.0000000"));
}

}  // namespace
