// The main view on a project whose cameras and points come from tirn-cli solve rather than from
// the scene's truth: after the reset the 3D pass shows each point frame 0 sees where that solved
// camera puts it.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <memory>

#include "cli/cli_test_run.h"
#include "platform/resource_ids.h"
#include "support/scene_tool.h"
#include "view_scene_fixture.h"

namespace tirn::test {
namespace {

bool IsYellowPixel(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 100; }

class SolvedProjectViewTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  // Sixteen 320 x 180 frames of the sample, tracked by the scene tool, solved by tirn-cli solve
  // and loaded once for the whole program.
  static void SetUpTestSuite() {
    folder_ = new tirn::test::ScratchDir("tirn-view-solved");
    const int drawn = tirn::kit::RunSceneToolQuietly(
        {"--frames", "16", "--size", "320x180", "--project", folder_->File("tracked.tir"), "sample",
         folder_->File("pictures")});
    ASSERT_EQ(drawn, 0);
    std::string output, errors;
    ASSERT_EQ(tirn::test::RunCliCommand("solve",
                                        {"--project", folder_->File("tracked.tir"), "--seed", "1",
                                         "--save", folder_->File("solved.tir")},
                                        &output, &errors),
              0)
        << errors;
    auto loaded = std::make_unique<CameraMotion>();
    tirn::test::CurrentDirectoryGuard keep_directory;
    ASSERT_TRUE(loaded->LoadProject(folder_->File("solved.tir"), false));
    ASSERT_TRUE(loaded->IsCameraSolved());
    model_ = loaded.release();
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  SolvedProjectViewTest() {
    SetGlobalModel(model_);
    SetPromptService(&prompts_);
    view_ = new CTirnView(&play_);
    host_.setCentralWidget(view_);
    view_->AddListener(&tree_);
    play_.SetFrameCount(model_ ? model_->GetFrameCount() : 0);
    play_.SetCurrentFrame(0);
  }
  ~SolvedProjectViewTest() override {
    SetGlobalModel(nullptr);
    SetPromptService(nullptr);
  }

  void ShowAt(int width, int height) {
    host_.resize(width, height);
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }
  QImage Draw() {
    view_->Render();
    return view_->grabFramebuffer();
  }
  const VideoFrame& Frame0() const { return *model_->GetFrame(0); }

  // Whether a yellow pixel lies within 1.5 px of `at`.
  static bool YellowNear(const QImage& image, QPointF at) {
    for (int y = static_cast<int>(at.y()) - 2; y <= static_cast<int>(at.y()) + 2; ++y) {
      for (int x = static_cast<int>(at.x()) - 2; x <= static_cast<int>(at.x()) + 2; ++x) {
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
            std::hypot(x + 0.5 - at.x(), y + 0.5 - at.y()) <= 1.5 &&
            IsYellowPixel(image.pixelColor(x, y))) {
          return true;
        }
      }
    }
    return false;
  }

  inline static tirn::test::ScratchDir* folder_ = nullptr;
  inline static CameraMotion* model_ = nullptr;
  RecordingPrompts prompts_;
  CPlayControl play_;
  SpyWindow tree_;
  ToolHostWindow host_;
  CTirnView* view_;  // owned by the host
};

TEST_F(SolvedProjectViewTest, TheSceneShowsTheSolvedPointsWhereTheSolvedFirstCameraSeesThem) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(800, 450));
  view_->ResetSceneView();
  ASSERT_TRUE(tirn::ExecuteCommand(*view_, tirn::kIdView3D));
  const QImage drawn = Draw();
  EXPECT_TRUE(drawn.save("view-solved-3d.png"));

  // The view's 45 degree perspective over its own window, placed at frame 0's solved camera.
  const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
  const double w = view_->width(), h = view_->height();
  int checked = 0, shown = 0;
  for (const FeaturePoint& feature : Frame0().features) {
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    const Eigen::Vector3d xc =
        Frame0().GetRotation() * feature.track->GetPoint() + Frame0().GetTranslation();
    if (!(xc.z() > 0)) continue;
    const QPointF at(w / 2 + (h / 2) * f * xc.x() / xc.z(), h / 2 + (h / 2) * f * xc.y() / xc.z());
    if (!QRectF(3, 3, w - 6, h - 6).contains(at)) continue;
    ++checked;
    if (YellowNear(drawn, at)) ++shown;
  }
  EXPECT_GT(checked, 50);
  // Points of other tracks may cover a few; nearly all must show.
  EXPECT_GE(shown, checked * 95 / 100) << shown << " of " << checked;
}

}  // namespace
}  // namespace tirn::test
