// The camera parameter graph in the running window: its values against the kit's cameras, the
// parameter tree's selection clicks, the value axis, the flat and unsolved cases, and a picture.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <cmath>
#include <set>

#include "app/app_fixture.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "support/solve_scenes.h"
#include "views/graph_wnd.h"
#include "views/play_control.h"
#include "views/time_line_ctrl.h"
#include "views/track_graph_bar.h"
#include "views/track_graph_tree.h"

namespace {

using tirn::test::AppFixture;

constexpr int kGraphFrames = 24;

class CameraGraphTest : public AppFixture {
 protected:
  // The window with the kit's orbit loaded as solved cameras (their true poses) and the graph
  // bar shown.
  void StartOnKitPath(bool posed = true) {
    ASSERT_NO_FATAL_FAILURE(Start());
    tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(20, kGraphFrames, 40.0),
                                   {.true_intrinsics = true, .true_poses = posed},
                                   tirn::GlobalModel(), &truth_);
    tirn::SyncPlayControlFrameCount();
    frame()->graph_bar()->show();
    frame()->graph_bar()->raise();
    frame()->graph_bar()->resize(900, 220);
  }
  CTrackGraphBar* bar() const { return frame()->graph_bar(); }
  CTrackGraphTreeWnd* tree() const { return bar()->tree(); }
  QTreeWidgetItem* Item(std::vector<QString> path) const { return tree()->FindItem(path); }
  void Click(QTreeWidgetItem* item, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    tree()->scrollToItem(item);
    const QRect cell = tree()->visualItemRect(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, keys, QPoint(cell.left() + 30, cell.center().y()));
  }

  tirn::kit::ModelTruth truth_;
};

TEST_F(CameraGraphTest, CurveValuesAreTheKitCamerasParameters) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath());
  for (int f = 0; f < kGraphFrames; ++f) {
    SCOPED_TRACE(f);
    const tirn::kit::Camera& camera = truth_.cameras[f];
    const Eigen::Vector3d centre = camera.Centre();
    // Z-Y-X angles of the camera-to-world rotation, read straight off its entries.
    const Eigen::Matrix3d m = camera.R.transpose();
    const double expected[] = {centre.x(),
                               centre.y(),
                               centre.z(),
                               std::atan2(m(2, 1), m(2, 2)),
                               std::asin(-m(2, 0)),
                               std::atan2(m(1, 0), m(0, 0)),
                               camera.K(0, 0)};
    for (int k = 0; k < 7; ++k) {
      const float value = CGraphCtrl::GetParameterValue(f, 1 << k);
      EXPECT_NEAR(value, expected[k], 1e-5 * std::max(1.0, std::fabs(expected[k]))) << "bit " << (1 << k);
    }
  }
  EXPECT_EQ(CGraphCtrl::GetParameterValue(kGraphFrames, 1), 0.0f) << "past the frames";
  EXPECT_EQ(CGraphCtrl::GetParameterValue(0, 128), 0.0f) << "an unknown bit";
  EXPECT_NE(CGraphCtrl::GetParameterValue(3, 8), 0.0f) << "the orbit turns the camera";
}

TEST_F(CameraGraphTest, TreeClicksSelectLeavesAndRepaintTheRulerWithTheirRange) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath());
  EXPECT_EQ(tree()->root()->text(0), QStringLiteral("Camera Parameters"));
  ASSERT_EQ(tree()->root()->childCount(), 3);
  EXPECT_EQ(tree()->root()->child(0)->text(0), QStringLiteral("Translation"));
  EXPECT_EQ(tree()->root()->child(1)->text(0), QStringLiteral("Roration"));
  EXPECT_EQ(tree()->root()->child(2)->text(0), QStringLiteral("Focal"));
  EXPECT_EQ(tree()->GetSelectedFlags(), 1) << "the translation's X-Axis to start with";

  QTreeWidgetItem* rotation = Item({"Roration"});
  Click(rotation, Qt::ControlModifier);
  EXPECT_EQ(tree()->GetSelectedFlags(), 1 | 8 | 16 | 32);
  Click(rotation, Qt::ControlModifier);
  EXPECT_EQ(tree()->GetSelectedFlags(), 1 | 8 | 16 | 32) << "a group is never itself selected";
  Click(Item({"Roration", "Y-Axis"}), Qt::ControlModifier);
  EXPECT_EQ(tree()->GetSelectedFlags(), 1 | 8 | 32);
  Click(Item({"Focal"}), Qt::ShiftModifier);
  EXPECT_EQ(tree()->GetSelectedFlags(), 1 | 8 | 32) << "Shift alone changes nothing";
  Click(Item({"Translation", "Z-Axis"}));
  EXPECT_EQ(tree()->GetSelectedFlags(), 4);
  Click(tree()->root());
  EXPECT_EQ(tree()->GetSelectedFlags(), 4) << "the root is not selectable";

  // Painting the ruler hands it the selection's range: the axis holds the camera centres' z.
  // (grab paints it even while its tab lies behind the time line's.)
  (void)bar()->ruler()->grab();
  float lo = 1e30f, hi = -1e30f;
  for (int f = 0; f < kGraphFrames; ++f) {
    lo = std::min(lo, static_cast<float>(truth_.cameras[f].Centre().z()));
    hi = std::max(hi, static_cast<float>(truth_.cameras[f].Centre().z()));
  }
  EXPECT_EQ(bar()->axis()->minimum(), lo);
  EXPECT_EQ(bar()->axis()->maximum(), hi);
}

TEST_F(CameraGraphTest, EmptySelectionLabelsTheSentinelsAndAFlatCurveLiesAtMidHeight) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath());
  CGraphCtrl* ruler = bar()->ruler();
  tree()->ClearSelection();
  (void)ruler->grab();
  EXPECT_EQ(bar()->axis()->maximum(), 3.4028235e38f);
  EXPECT_EQ(bar()->axis()->minimum(), -3.4028235e38f);
  EXPECT_EQ(bar()->axis()->TickLabel(0), QStringLiteral("340282346"));
  EXPECT_EQ(bar()->axis()->TickLabel(5), QStringLiteral("-34028234"));

  // The focal length is the same in every frame: one horizontal line at mid height.
  tree()->SelectItem(Item({"Focal"}));
  (void)ruler->grab();
  EXPECT_EQ(bar()->axis()->minimum(), bar()->axis()->maximum());
  const QImage shot = ruler->grab().toImage();
  const int bottom = shot.height() - 20;
  const int middle = bottom - (bottom - 20) / 2;
  auto curve_pixels = [&](int y) {
    int n = 0;
    for (int x = 0; x < shot.width(); ++x) n += shot.pixelColor(x, y) == QColor(50, 50, 50);
    return n;
  };
  EXPECT_GT(curve_pixels(middle), shot.width() / 2);
  EXPECT_LT(curve_pixels(middle - 5), 10);

  // Its axis reads as a scale around the value, not six equal labels: the value between the two
  // middle ticks, where the curve lies.
  const double focal = truth_.cameras[0].K(0, 0);
  std::set<QString> labels;
  for (int i = 0; i <= 5; ++i) labels.insert(bar()->axis()->TickLabel(i));
  EXPECT_EQ(labels.size(), 6u);
  EXPECT_GT(bar()->axis()->TickLabel(0).toDouble(), focal * 1.05);
  EXPECT_LT(bar()->axis()->TickLabel(5).toDouble(), focal * 0.95);
  EXPECT_NEAR((bar()->axis()->TickLabel(2).toDouble() + bar()->axis()->TickLabel(3).toDouble()) / 2,
              focal, 1e-3 * focal);
}

TEST_F(CameraGraphTest, EveryAxisLabelFitsBesideTheTicks) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath());
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(12);
  const QFontMetrics metrics(font);
  // The sentinels of an empty selection give the longest labels; the focal length a usual one.
  for (const bool empty : {true, false}) {
    tree()->ClearSelection();
    if (!empty) tree()->SelectItem(Item({"Focal"}));
    (void)bar()->ruler()->grab();
    for (int i = 0; i <= 5; ++i) {
      const QString label = bar()->axis()->TickLabel(i);
      EXPECT_LE(metrics.horizontalAdvance(label), bar()->axis()->width() - 7) << label.toStdString();
    }
  }
  EXPECT_GE(bar()->ruler()->x(), bar()->axis()->geometry().right()) << "the ruler beside the axis";
}

TEST_F(CameraGraphTest, UnsolvedCamerasDrawNoCurveButTheAxisShowsTheirRange) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath(false));
  ASSERT_FALSE(tirn::GlobalModel()->IsCameraSolved());
  tree()->SelectItem(Item({"Focal"}));
  tree()->SelectItem(Item({"Translation", "Y-Axis"}));
  (void)bar()->ruler()->grab();
  // Centres at the origin and the kit's focal length.
  EXPECT_EQ(bar()->axis()->minimum(), 0.0f);
  EXPECT_EQ(bar()->axis()->maximum(), static_cast<float>(truth_.cameras[0].K(0, 0)));
  const QImage shot = bar()->ruler()->grab().toImage();
  for (int y = 25; y < shot.height() - 25; ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      ASSERT_NE(shot.pixelColor(x, y), QColor(50, 230, 0)) << x << "," << y;
    }
  }
}

TEST_F(CameraGraphTest, FollowsTheCurrentFrameAndPicturesTheSolvedPath) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitPath());
  play()->SetCurrentFrame(7);
  EXPECT_EQ(bar()->ruler()->current_frame(), 7);
  tree()->SelectItem(Item({"Translation"}));
  tree()->SelectItem(Item({"Roration", "Z-Axis"}));
  (void)bar()->ruler()->grab();
  EXPECT_TRUE(bar()->grab().save(QStringLiteral("camera-graph.png")));
}

}  // namespace
