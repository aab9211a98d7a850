// The 3D pass, the scene placement from the first camera, the mode switches, object picking in
// both modes and the virtual-object commands, on a rendered sequence with its true cameras.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWheelEvent>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "platform/resource_ids.h"
#include "support/scratch_dir.h"
#include "view_scene_fixture.h"
#include "views/view_message.h"

namespace {

using tirn::test::SpyWindow;
using tirn::test::ViewSceneTest;
using Log = std::vector<SpyWindow::Entry>;

// The object commands go by number through tirn::ExecuteCommand, the same route as the mode
// switches, so the tests cover the view's command dispatch along with what each command does.
constexpr int kImportWavefront = 42780;
constexpr int kAddCube = 33025;
constexpr int kOpenObjects = 42771;
constexpr int kSaveObjects = 42772;
constexpr int kDeleteObject = 33023;
// In the logs expected below, the value after this message tells the reports apart: 0 carries a
// selection, 1 with -1 opens a rebuild of the list, 2 comes once per object, and 3 is the report
// made after a routed click.
constexpr uint32_t kPrimitive = tirn::kMsgPrimitiveItem;

// OBJ face indices count from 1, so "f 1 3 2" joins the origin, (0,1,0) and (1,0,0). Every face is
// wound to have its normal point outwards; this one gives (0,0,-1).
const char kTetrahedron[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// The limits are loose enough for a yellow dimmed by blending, yet pure green fails on red and
// white fails on blue.
bool IsYellow(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 100; }

// The helpers work out window positions from the cameras alone, so a test can compare the renderer
// with independent arithmetic. They read the view and the global state at the time of the call, so
// ShowAt has to come first.
class View3DTest : public ViewSceneTest {
 protected:
  // Where the 3D view, placed by ResetSceneView, shows a point that frame 0's camera sees at
  // camera coordinates xc: the view's 45 degree perspective over its own window.
  QPointF Shown3D(const Eigen::Vector3d& xc) const {
    // This is about 2.414. In a 1000 x 500 window the camera point (1, 0, 10) lands at x = 500 +
    // 250 * 2.414 * 0.1, about 560.4. Both axes scale by half the height because the 45 degrees
    // are vertical, and y keeps its sign because camera y and window y both run down.
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double w = view_->width(), h = view_->height();
    return {w / 2 + (h / 2) * f * xc.x() / xc.z(), h / 2 + (h / 2) * f * xc.y() / xc.z()};
  }
  Eigen::Vector3d InCamera0(const Eigen::Vector3d& x) const {
    return Frame(0).GetRotation() * x + Frame(0).GetTranslation();
  }
  // The world point at camera-0 coordinates p.
  Eigen::Vector3d FromCamera0(const Eigen::Vector3d& p) const {
    // The transpose of a rotation is its inverse, so this undoes InCamera0, provided the
    // translation is taken off before turning back.
    return Frame(0).GetRotation().transpose() * (p - Frame(0).GetTranslation());
  }
  // Where the 2D pass shows a world point through frame 0's camera.
  QPointF Shown2D(const Eigen::Vector3d& x) const {
    // The result is homogeneous: the pixel is u.x / u.z and u.y / u.z, which holds only for a
    // point in front of the camera.
    const Eigen::Vector3d u = Frame(0).GetIntrinsicMatrix() * InCamera0(x);
    // The fit follows the last drawing, so call Draw after a resize or a pan and before relying on
    // this position.
    const ImageFit& fit = view_->image_fit();
    // The viewport is measured from the window's bottom, so the picture row is turned to count
    // upwards: row 479 gives 0 and lands on viewport_bottom. The divisors 639 and 479 are the last
    // column and row of the 640 x 480 picture.
    const double up = 479 - u.y() / u.z();
    return {fit.viewport_left + (u.x() / u.z()) * fit.viewport_width / 639.0,
            view_->height() - (fit.viewport_bottom + up * fit.viewport_height / 479.0)};
  }
  // Two cubes of edge 0.8 side by side 6 units in front of frame 0's camera.
  void AddTwoCubes() {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(tirn::ExecuteCommand(*view_, kAddCube));
      // The command appends its cube, so back() is the new one. It starts at the scene's pivot and
      // is moved from there.
      CVirtualObject* cube = view_->scene().objects.back();
      cube->scale = 0.8;
      // The centres are 1.6 apart while half a cube's diagonal is about 0.69, so the cubes cannot
      // touch however they are turned, and a click on one centre is not also inside the other
      // cube.
      cube->position = FromCamera0(Eigen::Vector3d(i == 0 ? -0.8 : 0.8, 0.2, 6.0));
    }
  }
  // This repeats the rule the tests expect of ResetSceneView's pivot: the mean of the tracks that
  // have a point, leaving out far ones, and the origin when none is left.
  Eigen::Vector3d PointMean() const {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int n = 0;
    for (const MatchSet* track : Tracks()) {
      // One coordinate of 10000 or more in either direction is enough to leave the whole point
      // out.
      if (track->HasPoint() && (track->GetPoint().array().abs() < 10000).all()) {
        sum += track->GetPoint();
        ++n;
      }
    }
    // Testing n avoids dividing by zero, and the explicit Vector3d turns Eigen's unevaluated
    // quotient into a type that both branches can share.
    return n ? Eigen::Vector3d(sum / n) : Eigen::Vector3d::Zero();
  }
  void Click(QPointF at) { QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, at.toPoint()); }
};

TEST_F(View3DTest, AfterTheResetEachPointOfFrameZeroIsWhereThatCameraSeesIt) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 500));
  // The reset runs while the view is still in 2D, so the placement is only kept and the switch to
  // 3D on the next line has to apply it.
  view_->ResetSceneView();
  ASSERT_TRUE(tirn::ExecuteCommand(*view_, tirn::kIdView3D));
  const QImage drawn = Draw();
  int checked = 0;
  for (const FeaturePoint& feature : Frame(0).features) {
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    const Eigen::Vector3d xc = InCamera0(feature.track->GetPoint());
    const QPointF at = Shown3D(xc);
    // The margin of 3 keeps the 5 x 5 search inside the image: the furthest column is 997 + 2 =
    // 999, the last one.
    if (!QRectF(3, 3, 994, 494).contains(at)) continue;
    ++checked;
    bool yellow = false;
    for (int y = static_cast<int>(at.y()) - 2; y <= static_cast<int>(at.y()) + 2; ++y) {
      for (int x = static_cast<int>(at.x()) - 2; x <= static_cast<int>(at.x()) + 2; ++x) {
        // Adding 0.5 measures from the pixel's centre, so the yellow has to lie within 1.5 pixels
        // of the computed position, not just somewhere in the searched square.
        if (std::hypot(x + 0.5 - at.x(), y + 0.5 - at.y()) <= 1.5 &&
            IsYellow(drawn.pixelColor(x, y))) {
          yellow = true;
        }
      }
    }
    EXPECT_TRUE(yellow) << "point seen at " << at.x() << ", " << at.y();
  }
  // Without a lower limit the test would pass even if every point were skipped.
  EXPECT_GT(checked, 100);

  // Space turns the view to the untransformed world.
  QTest::keyClick(view_, Qt::Key_Space);
  Eigen::Vector3d position, pivot;
  double scale = 0.0;
  Eigen::Matrix3d rotation;
  view_->scene().GetTransform(position, scale, pivot, rotation);
  EXPECT_TRUE(pivot.isApprox(PointMean()));
  // A world point x is shown at position + rotation * scale * (x - pivot). With position equal to
  // the pivot, scale 1 and no rotation, that is x itself.
  EXPECT_EQ(position, pivot);
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(rotation, Eigen::Matrix3d::Identity());
}

// The first camera sits at the viewer after a reset, so its own frustum is out of sight until the
// scene is made smaller.
TEST_F(View3DTest, FromFurtherAwayTheCameraFrustumAndPathShowInTheirColours) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 500));
  view_->ResetSceneView();
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  tirn::ExecuteCommand(*view_, tirn::kIdShowAllPredictions);
  view_->scene().scale = 0.3;  // shrinks the scene about its pivot, cameras into sight
  const QImage drawn = Draw();
  SaveScreenshot(drawn, "view-3d.png");
  int frustum = 0, path = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      // The comparison is exact and adds 0 or 1 per pixel. Blended edge pixels do not count, which
      // is why the limits below are low.
      frustum += c == QColor(135, 204, 235);
      path += c == QColor(204, 102, 0);
    }
  }
  EXPECT_GT(frustum, 50);
  EXPECT_GT(path, 5);

  // The capture holds the same picture, bottom row first, blue, green, red.
  tirn::Picture capture;
  ASSERT_TRUE(view_->CaptureImage(capture));
  ASSERT_EQ(capture.Width(), 1000);
  ASSERT_EQ(capture.Height(), 500);
  for (const QPoint p : {QPoint(0, 0), QPoint(500, 250), QPoint(999, 499), QPoint(123, 456)}) {
    // Capture rows count from the bottom, so window point (123, 456) is read from row 499 - 456 =
    // 43.
    const tirn::PictureColor c = capture.GetPixelColor(p.x(), 499 - p.y());
    EXPECT_EQ(QColor(c.red, c.green, c.blue), drawn.pixelColor(p)) << p.x() << ", " << p.y();
  }
}

// The view keeps one transform aside for 3D. Entering 3D restores it and leaving 3D stores it, and
// pressing the button of the mode already active must do neither.
TEST_F(View3DTest, TheSaved3DTransformComesBackOnceAndTheResetWaitsIn2D) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  VirtualObjectScene& scene = view_->scene();
  view_->ResetSceneView();  // in 2D: shown untransformed, the placement kept for 3D
  EXPECT_EQ(scene.Rotation(), Eigen::Matrix3d::Identity());
  // The camera looks along +Z with y down, the view along -Z with y up. Negating both axes is a
  // half turn about X, with determinant 1, so the product with the camera's rotation is still a
  // rotation.
  const Eigen::Matrix3d flip = Eigen::Vector3d(1, -1, -1).asDiagonal();
  const Eigen::Matrix3d placed = flip * Frame(0).GetRotation();
  EXPECT_TRUE(view_->saved_transform().rotation.isApprox(placed, 1e-6));
  // Multiplied out, this is flip * (R * mean + t): the mean point as camera 0 sees it, in the
  // view's axes. The pivot is shown there.
  EXPECT_TRUE(view_->saved_transform().position.isApprox(
      flip * Frame(0).GetTranslation() + placed * PointMean(), 1e-9));

  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  EXPECT_TRUE(scene.Rotation().isApprox(placed, 1e-6));
  // A turn that differs from the placed rotation makes a repeated restore visible, since that
  // would bring the placed one back.
  const Eigen::Matrix3d turned = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX()).toRotationMatrix();
  scene.SetRotation(turned);
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  EXPECT_TRUE(scene.Rotation().isApprox(turned, 1e-6)) << "a second press restores nothing";

  tirn::ExecuteCommand(*view_, tirn::kIdView2D);
  EXPECT_EQ(scene.Rotation(), Eigen::Matrix3d::Identity());
  // A second press that saved again would store the identity now showing over the user's turn, and
  // the checks below would fail.
  tirn::ExecuteCommand(*view_, tirn::kIdView2D);
  EXPECT_TRUE(view_->saved_transform().rotation.isApprox(turned, 1e-6));
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  EXPECT_TRUE(scene.Rotation().isApprox(turned, 1e-6));
}

// With no tool picked the 3D view navigates its scene: a drag turns it about the pivot (which
// stays where it is on the screen), a middle or Shift drag moves what lies at the pivot's depth
// with the mouse, and the wheel zooms about the pivot. A picked tool takes the mouse instead.
TEST_F(View3DTest, WithoutAToolDragsTurnAndMoveTheSceneAndTheWheelZooms) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  view_->ResetSceneView();
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  VirtualObjectScene& scene = view_->scene();
  // Where the eye-space point p appears in the window (the view looks down -Z, 45 degrees high).
  auto on_screen = [&](const Eigen::Vector3d& p) {
    // This is the focal length in pixels: for the 300 pixel high window 150 / 0.4142, about 362.
    const double f = (view_->height() / 2.0) / std::tan(22.5 * M_PI / 180.0);
    return Eigen::Vector2d(view_->width() / 2.0 + f * p.x() / -p.z(),
                           view_->height() / 2.0 - f * p.y() / -p.z());
  };
  auto eye_of = [&](const Eigen::Vector3d& world) {
    // The pivot is subtracted first, so it maps to scene.position whatever the rotation and scale.
    // That is why turning and zooming must leave it in place on the screen.
    return Eigen::Vector3d(scene.position + scene.Rotation() * (scene.scale * (world - scene.pivot)));
  };
  // This point is one unit from the pivot along camera 0's x axis. After the reset it has the
  // pivot's depth and lies to its side, so its distance on the screen measures the scale.
  const Eigen::Vector3d aside = scene.pivot + Frame(0).GetRotation().transpose() * Eigen::Vector3d(1, 0, 0);

  // Turn: the pivot stays, the scene turns, and dragging back undoes the turn.
  const Eigen::Matrix3d start = scene.Rotation();
  const Eigen::Vector2d pivot_before = on_screen(eye_of(scene.pivot));
  QTest::mousePress(view_, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  QTest::mouseMove(view_, QPoint(260, 150));
  // For a turn by angle a this norm is 2.83 * sin(a / 2), so 0.1 asks for a little over 4 degrees.
  EXPECT_GT((scene.Rotation() - start).norm(), 0.1);
  EXPECT_LT((on_screen(eye_of(scene.pivot)) - pivot_before).norm(), 1e-6);
  // The mouse returns to the press point before the button is released, so both moves belong to
  // one drag and must cancel out.
  QTest::mouseMove(view_, QPoint(200, 150));
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  EXPECT_TRUE(scene.Rotation().isApprox(start, 1e-6));

  // Move: the middle button, or Shift with the left one, carries the pivot with the mouse.
  struct Drag {
    Qt::MouseButton button;
    Qt::KeyboardModifiers keys;
  };
  for (const Drag& drag : {Drag{Qt::MiddleButton, Qt::NoModifier}, Drag{Qt::LeftButton, Qt::ShiftModifier}}) {
    // The position is taken anew for each drag because the first one leaves the scene moved.
    const Eigen::Vector2d before = on_screen(eye_of(scene.pivot));
    QTest::mousePress(view_, drag.button, drag.keys, QPoint(100, 100));
    QTest::mouseMove(view_, QPoint(130, 80));
    QTest::mouseRelease(view_, drag.button, drag.keys, QPoint(130, 80));
    // From (100, 100) to (130, 80) is 30 right and 20 up, and the pivot has to follow pixel for
    // pixel.
    EXPECT_LT((on_screen(eye_of(scene.pivot)) - before - Eigen::Vector2d(30, -20)).norm(), 1e-6);
    EXPECT_TRUE(scene.Rotation().isApprox(start, 1e-6)) << "moving does not turn";
  }

  // Zoom: one notch towards the viewer makes everything larger about the pivot, which stays.
  const Eigen::Vector2d pivot_at = on_screen(eye_of(scene.pivot));
  const double spread = (on_screen(eye_of(aside)) - pivot_at).norm();
  // An angle delta of 120 is one notch of a standard wheel. sendEvent delivers it before
  // returning, so the checks need no waiting.
  QWheelEvent wheel(QPointF(200, 150), view_->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_, &wheel);
  EXPECT_LT((on_screen(eye_of(scene.pivot)) - pivot_at).norm(), 1e-6);
  EXPECT_GT((on_screen(eye_of(aside)) - pivot_at).norm(), spread * 1.05);

  // A picked tool takes the drag: the translation tool with nothing selected moves, never turns.
  host_.OnToolCommand(2101);
  ASSERT_NE(host_.GetActiveTool(), nullptr);
  QTest::mousePress(view_, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  QTest::mouseMove(view_, QPoint(260, 150));
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::NoModifier, QPoint(260, 150));
  EXPECT_TRUE(scene.Rotation().isApprox(start, 1e-6));
  // Sending the same tool command again puts the tool down.
  host_.OnToolCommand(2101);
}

// The stages share one model, so each change to a track is undone before the next stage relies on
// it.
TEST_F(View3DTest, ResetSceneViewRunsOnTheGuiThreadTurnsAboutTheMeanPointAndNeedsFrameZero) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  // A point far out does not pull the pivot.
  MatchSet* far = Tracks().front();
  const Eigen::Vector3d far_point = far->GetPoint();
  // 20000 is past the limit of 10000 in PointMean, so the expected mean leaves this track out too.
  far->X = 20000.0;
  std::atomic<bool> done{false};
  // The GUI thread keeps handling events until the worker is done. Joining at once would block it,
  // and a reset handed over to that thread could then never finish.
  std::thread worker([&] {
    view_->ResetSceneView();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_TRUE(view_->scene().pivot.isApprox(PointMean(), 1e-12));
  far->X = far_point.x();

  // Without any point the scene turns about the world origin.
  std::vector<int32_t> statuses;
  for (MatchSet* track : Tracks()) {
    statuses.push_back(track->status);
    track->status = -1;
  }
  view_->ResetSceneView();
  EXPECT_EQ(view_->scene().pivot, Eigen::Vector3d::Zero());
  // A mean taken over no points would be 0 / 0, and the resulting NaN would spread into the
  // position.
  EXPECT_TRUE(view_->scene().position.allFinite());
  for (size_t i = 0; i < statuses.size(); ++i) Tracks()[i]->status = statuses[i];

  // Without frames nothing moves.
  CameraMotion empty;
  tirn::SetGlobalModel(&empty);
  view_->scene().position = Eigen::Vector3d(1, 2, 3);
  view_->ResetSceneView();
  EXPECT_EQ(view_->scene().position, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(view_->scene().pivot, Eigen::Vector3d::Zero());
}

// A hand-made model fixes status and colour point by point. The points lie 36 pixels or more apart
// in the window, so the 3 x 3 search around one never meets another.
TEST_F(View3DTest, AllPointsTakeTheirTrackColoursAndOnlyAdjustedOrTriangulatedPointsShow) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  // One camera at the origin looking down +Z; five points 10 units ahead. Colours are listed
  // for the first two tracks only.
  CameraMotion model;
  model.CreateFrames(1);
  model.image_width = 400;
  model.image_height = 300;
  Eigen::Matrix3d k;
  // The focal length is 500 pixels and the principal point (200, 150) is the middle of the 400 x
  // 300 picture.
  k << 500, 0, 200, 0, 500, 150, 0, 0, 1;
  model.GetFrame(0)->SetIntrinsicMatrix(k);
  // One track: its world point, its status and the colour expected on the screen.
  struct Row {
    Eigen::Vector3d point;
    int32_t status;
    QColor shown;  // invalid: not drawn
  };
  const Row rows[] = {{{-1, 0, 10}, 1, QColor(255, 0, 0)},
                      {{0, 0, 10}, 2, QColor(0, 255, 0)},
                      {{1, 0, 10}, 3, QColor()},
                      {{0, 1, 10}, -1, QColor()},
                      {{0, -1, 10}, 1, QColor(0, 255, 0)}};
  for (const Row& row : rows) {
    auto* track = new SIFTMatchSet(&model);
    // The index is the track's place in the list, taken before it is appended, so the first track
    // gets 0 and the first listed colour.
    track->index = static_cast<int32_t>(model.linker->all_tracks.size());
    track->SetPoint(row.point, row.status);
    model.linker->all_tracks.push_back(track);
  }
  // The first entry has 255 in the third byte and so is red, as the first row expects. The fifth
  // track has no entry and is still expected to be drawn, in green.
  model.track_colors = {{0, 0, 255, 0}, {0, 255, 0, 0}};  // blue, green, red bytes
  tirn::SetGlobalModel(&model);
  view_->ResetSceneView();
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  tirn::ExecuteCommand(*view_, tirn::kIdShowAllPredictions);
  const QImage drawn = Draw();
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.point.transpose());
    // The camera stands at the origin unturned, so world coordinates serve as camera coordinates
    // here: (-1, 0, 10) appears near x = 200 - 36.2 = 163.8.
    const QPointF at = Shown3D(row.point);
    bool found = false, anything = false;
    for (int y = static_cast<int>(at.y()) - 1; y <= static_cast<int>(at.y()) + 1; ++y) {
      for (int x = static_cast<int>(at.x()) - 1; x <= static_cast<int>(at.x()) + 1; ++x) {
        const QColor c = drawn.pixelColor(x, y);
        // An invalid QColor equals no pixel's colour, so rows that must not be drawn rely on the
        // other flag, which any pixel that is not black sets.
        found = found || c == row.shown;
        anything = anything || c != QColor(0, 0, 0);
      }
    }
    if (row.shown.isValid()) {
      EXPECT_TRUE(found);
    } else {
      EXPECT_FALSE(anything);
    }
  }
}

// The same clicks are made in both modes, each aimed by the projection of that mode, and must pick
// the same object indices.
TEST_F(View3DTest, TwoCubesPickAsZeroAndOneInBothModesAndTheTreesHearOfIt) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 500));
  AddTwoCubes();
  host_.OnToolCommand(2002);
  ASSERT_NE(host_.GetActiveTool(), nullptr);

  for (const bool mode_3d : {false, true}) {
    SCOPED_TRACE(mode_3d ? "3D" : "2D");
    if (mode_3d) {
      view_->ResetSceneView();
      tirn::ExecuteCommand(*view_, tirn::kIdView3D);
    }
    Draw();
    for (int i = 0; i < 2; ++i) {
      const Eigen::Vector3d centre = view_->scene().objects[i]->position;
      // Clearing just before the click leaves only that click's messages in the log: the selection
      // first, then the routing's report.
      tree_.log.clear();
      Click(mode_3d ? Shown3D(InCamera0(centre)) : Shown2D(centre));
      EXPECT_EQ(view_->scene().selected_object, i);
      EXPECT_EQ(tree_.log, (Log{{kPrimitive, 0, i}, {kPrimitive, 3, i}}));
    }
    if (!mode_3d) SaveScreenshot(Draw(), "view-objects.png");  // the second cube selected
    tree_.log.clear();
    // Both places are clear of the cubes, near the top edge in 3D and near the bottom edge in 2D,
    // so the click hits nothing and -1 stands for no selection.
    Click(mode_3d ? QPointF(500, 30) : QPointF(500, 480));
    EXPECT_EQ(view_->scene().selected_object, -1);
    EXPECT_EQ(tree_.log, (Log{{kPrimitive, 3, -1}})) << "only the routing's report";
    // The timeline tree's log is not cleared between clicks, so only its last entry is compared.
    EXPECT_EQ(timeline_tree_.log.back(), (SpyWindow::Entry{kPrimitive, 3, -1}));
  }
}

// A view with predictions off must equal, pixel for pixel, one whose scene holds no objects. The
// last comparison proves that the cubes did show, or equality would mean nothing.
TEST_F(View3DTest, ObjectsShowIn2DOnlyWithPredictionsOn) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(500, 375));
  AddTwoCubes();
  const QImage with_cubes = Draw();
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);
  const QImage no_predictions = Draw();
  VirtualObjectScene& scene = view_->scene();
  // The copy keeps the object pointers while the scene's list is empty, and they are put back at
  // the end.
  std::vector<CVirtualObject*> kept = scene.objects;
  scene.objects.clear();
  const QImage no_cubes = Draw();
  EXPECT_EQ(no_predictions, no_cubes);
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);
  EXPECT_NE(with_cubes, Draw());
  scene.objects = kept;
}

TEST_F(View3DTest, ObjectCommandsNeedASolvedCameraAndAlwaysRefreshTheTrees) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  tirn::test::ScratchDir dir;
  const std::string good = dir.File("tetra.obj");
  tirn::test::WriteFileBytes(good, kTetrahedron);
  VirtualObjectScene& scene = view_->scene();

  {
    CameraMotion unsolved;
    tirn::SetGlobalModel(&unsolved);
    for (const int id : {kImportWavefront, kAddCube, kOpenObjects}) tirn::ExecuteCommand(*view_, id);
    // The fixture's model goes back before the local one is destroyed at the closing brace, so the
    // global pointer is not left dangling.
    tirn::SetGlobalModel(model_);
  }
  ASSERT_EQ(prompts_.Messages().size(), 3u);
  for (const auto& message : prompts_.Messages()) EXPECT_EQ(message.text, "Error: No camera!");
  // The refusal comes before any file dialog: three messages, no file request, and no word to the
  // trees.
  EXPECT_TRUE(prompts_.FileRequests().empty());
  EXPECT_TRUE(tree_.log.empty());
  EXPECT_EQ(scene.ObjectCount(), 0);

  // The steps run in order and build on each other. Object and message counts are running totals,
  // messages starting from the three above, while the log is that of the step alone.
  struct Step {
    const char* name;
    int command;
    std::optional<std::string> file;  // the file chosen; none: cancelled
    int objects_after;
    Log told;
    size_t messages_after;
  };
  // A refresh is one 1 followed by a 2 for each object. Opening the file saved with two objects
  // adds them to the two present, so four 2s follow; a failed or cancelled command repeats the
  // list unchanged.
  const Step steps[] = {
      {"add a cube", kAddCube, std::nullopt, 1, {{kPrimitive, 2, 0}}, 3},
      {"import cancelled", kImportWavefront, std::nullopt, 1,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 0, -1}}, 3},
      {"import an unreadable model", kImportWavefront, dir.File("missing.obj"), 1,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 0, -1}}, 4},
      {"import a model", kImportWavefront, good, 2,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0}, {kPrimitive, 0, -1}}, 4},
      {"delete with nothing selected", kDeleteObject, std::nullopt, 2,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0}}, 4},
      {"save", kSaveObjects, dir.File("scene.vof"), 2, {}, 4},
      {"open appends", kOpenObjects, dir.File("scene.vof"), 4,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0},
        {kPrimitive, 2, 0}},
       4},
      {"open a missing file", kOpenObjects, dir.File("none.vof"), 4,
       {{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0},
        {kPrimitive, 2, 0}},
       5},
      {"save where no folder is", kSaveObjects, dir.File("no/such/scene.vof"), 4, {}, 6},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    tree_.log.clear();
    // With no answer queued the file request counts as cancelled.
    if (step.file) prompts_.QueueFile(tirn::FileAnswer{*step.file, true});
    EXPECT_TRUE(tirn::ExecuteCommand(*view_, step.command));
    EXPECT_EQ(scene.ObjectCount(), step.objects_after);
    EXPECT_EQ(tree_.log, step.told);
    EXPECT_EQ(prompts_.Messages().size(), step.messages_after);
  }
  EXPECT_EQ(scene.objects[0]->position, scene.pivot) << "new objects sit at the pivot";
  // Requests are numbered in step order, cancelled and failed ones included: three imports take 0
  // to 2, so the save is number 3.
  const tirn::FileRequest import_request = prompts_.FileRequests()[0];
  EXPECT_EQ(import_request.filter, "Wavefront OBJ Files (*.obj)|*.obj|All Files (*.*)|*.*||");
  EXPECT_EQ(import_request.title, "Open Wavefront OBJ File");
  EXPECT_EQ(prompts_.FileRequests()[3].title, "Save Virtual Object File");
  EXPECT_TRUE(prompts_.FileRequests()[3].save);

  // Deleting the selected object takes it out and clears the selection.
  scene.selected_object = 1;
  tree_.log.clear();
  tirn::ExecuteCommand(*view_, kDeleteObject);
  EXPECT_EQ(scene.ObjectCount(), 3);
  EXPECT_EQ(scene.selected_object, -1);
  // Three objects remain, so the rebuild lists three.
  EXPECT_EQ(tree_.log, (Log{{kPrimitive, 1, -1}, {kPrimitive, 2, 0}, {kPrimitive, 2, 0},
                            {kPrimitive, 2, 0}}));
}

}  // namespace
