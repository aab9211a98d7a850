// A frame the solve left unposed in the window: the camera page says so instead of showing its
// camera, and the parameter graph leaves its values out of the curves and their range.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/app_fixture.h"
#include "app/camera_page.h"
#include "app/controls/control_painting.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/posed_frames.h"
#include "model/current_frame.h"
#include "model/video_frame.h"
#include "support/solve_scenes.h"
#include "views/graph_wnd.h"
#include "views/time_line_ctrl.h"
#include "views/track_graph_bar.h"
#include "views/track_graph_tree.h"

namespace {

using tirn::test::AppFixture;

constexpr int kFrames = 24;
constexpr int kSpoiled = 9;

class UnposedFramesWindowTest : public AppFixture {
 protected:
  // The kit's orbit with its true cameras and points, frame 9's camera a thousand units above
  // its place, as a solve might leave a frame whose tracks jumped.
  void StartOnSpoiledOrbit() {
    ASSERT_NO_FATAL_FAILURE(Start());
    tirn::kit::ModelTruth truth;
    tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(20, kFrames, 40.0),
                                   {.true_intrinsics = true, .true_poses = true, .true_points = true},
                                   tirn::GlobalModel(), &truth);
    tirn::SyncPlayControlFrameCount();
    VideoFrame& frame = *tirn::GlobalModel()->GetFrame(kSpoiled);
    const Eigen::Matrix3d r = frame.GetInverseRotation();
    const Eigen::Vector3d centre = frame.GetCameraCenter() + Eigen::Vector3d(0, 1000, 0);
    frame.SetInversePose(r, centre);
    frame.SetPose(r.transpose(), -(r.transpose() * centre));
  }
  static std::string Text(QWidget* page, int id) {
    auto* box = tirn::controls::FindControl<QLineEdit>(page, id);
    return box ? box->text().toStdString() : std::string("<no box>");
  }
};

TEST_F(UnposedFramesWindowTest, TheCameraPageAndTheGraphLeaveTheUnposedFrameOut) {
  ASSERT_NO_FATAL_FAILURE(StartOnSpoiledOrbit());
  CTrackGraphBar& bar = *frame()->graph_bar();
  bar.show();
  bar.resize(900, 220);
  bar.tree()->SelectItem(bar.tree()->FindItem({"Translation", "Y-Axis"}));
  (void)bar.ruler()->grab();
  ASSERT_GT(bar.axis()->maximum(), 900.0f) << "frame 9 is posed: its centre is in the range";

  tirn::MarkFramesUnposed(tirn::GlobalModel(), {kSpoiled});
  (void)bar.ruler()->grab();
  EXPECT_LT(bar.axis()->maximum(), 100.0f) << "the range of the posed frames only";

  CCameraPage page;
  page.current_frame = kSpoiled;
  page.ShowCamera();
  EXPECT_EQ(Text(&page, CCameraPage::kIdFocal), "unposed");
  EXPECT_EQ(Text(&page, CCameraPage::kIdTranslationY), "");
  EXPECT_EQ(Text(&page, CCameraPage::kIdRotationX), "");
  page.current_frame = kSpoiled + 1;
  page.ShowCamera();
  EXPECT_NE(Text(&page, CCameraPage::kIdFocal), "unposed");
  EXPECT_NE(Text(&page, CCameraPage::kIdTranslationY), "");
}

}  // namespace
