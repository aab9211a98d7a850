// A frame the solve left unposed stays unposed when the window saves the project and loads it
// again, in both formats: the camera page still says "unposed" and shows none of its camera.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/app_fixture.h"
#include "app/camera_page.h"
#include "app/controls/control_painting.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "support/scratch_dir.h"
#include "support/solve_scenes.h"

namespace {

using tirn::test::AppFixture;

constexpr int kOrbitFrames = 24;
constexpr int kUnposedFrame = 9;

class UnposedFramesReloadTest : public AppFixture {
 protected:
  // The kit's orbit with its true cameras and points; frame 9 left unposed by its solve.
  void StartOnOrbitWithAnUnposedFrame() {
    ASSERT_NO_FATAL_FAILURE(Start());
    tirn::kit::ModelTruth truth;
    tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(20, kOrbitFrames, 40.0),
                                   {.true_intrinsics = true, .true_poses = true, .true_points = true},
                                   tirn::GlobalModel(), &truth);
    tirn::SyncPlayControlFrameCount();
    tirn::MarkFramesUnposed(tirn::GlobalModel(), {kUnposedFrame});
  }
  static std::string Text(QWidget* page, int id) {
    auto* box = tirn::controls::FindControl<QLineEdit>(page, id);
    return box ? box->text().toStdString() : std::string("<no box>");
  }

  tirn::test::ScratchDir files_;
  tirn::test::CurrentDirectoryGuard restore_;  // a load enters the project's folder
};

TEST_F(UnposedFramesReloadTest, SaveThenLoadInTheWindowKeepsTheFrameUnposed) {
  ASSERT_NO_FATAL_FAILURE(StartOnOrbitWithAnUnposedFrame());
  for (const char* name : {"orbit.tir", "orbit.tirb"}) {
    SCOPED_TRACE(name);
    CameraMotion& model = *tirn::GlobalModel();
    model.project_path = files_.File(name);
    ASSERT_TRUE(frame()->SaveProjectNow()) << model.SaveProblem();
    // Another project in between, so the load has something to replace.
    tirn::MarkFramesUnposed(&model, {});
    ASSERT_TRUE(frame()->LoadProject(files_.File(name), true)) << model.LoadProblem();
    CameraMotion& loaded = *tirn::GlobalModel();
    EXPECT_EQ(loaded.GetFrameCount(), kOrbitFrames);
    EXPECT_EQ(tirn::PosedFrames(loaded).size(), static_cast<size_t>(kOrbitFrames - 1));
    EXPECT_FALSE(tirn::IsFramePosed(*loaded.GetFrame(kUnposedFrame)));

    CCameraPage page;
    page.current_frame = kUnposedFrame;
    page.ShowCamera();
    EXPECT_EQ(Text(&page, CCameraPage::kIdFocal), "unposed");
    EXPECT_EQ(Text(&page, CCameraPage::kIdTranslationY), "");
    page.current_frame = kUnposedFrame + 1;
    page.ShowCamera();
    EXPECT_NE(Text(&page, CCameraPage::kIdFocal), "unposed");
  }
}

}  // namespace
