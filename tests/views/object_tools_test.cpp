// The 3D object tools on a view whose mode, pixel zoom and frame a test sets: trackball,
// scaling, translation in 3D and 2D, Z translation, rotation, the keys of the all-in-one tool and
// the selection click.
#include "views/object_tools.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QTest>
#include <cmath>
#include <memory>

#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "support/gui_test_app.h"
#include "views/opengl_views.h"
#include "views/view_message.h"

namespace {

using C3DObjTransformNS::CObjAllTool;
using C3DObjTransformNS::CObjRotateTool;
using C3DObjTransformNS::CObjScaleTool;
using C3DObjTransformNS::CObjSelectionTool;
using C3DObjTransformNS::CObjTranslateTool;
using C3DObjTransformNS::CObjZTranslateTool;

// A 3D tool view whose mode, pixel zoom and current frame the test chooses.
class StagedToolView : public C3DToolView {
 public:
  // The tools ask the view for these three values, so a test can switch mode, zoom or frame
  // between two drags without a real picture or play control.
  bool Is3DMode() const override { return mode_3d; }
  float PixelZoom() const override { return zoom; }
  int CurrentFrame() const override { return frame; }
  bool mode_3d = true;
  float zoom = 1.0f;
  int frame = 0;
};

// Keys the all-in-one tool sees as held.
class HeldKeys : public tirn::KeyStates {
 public:
  // Only one key can be held at a time. With the initial 0 none of the keys used below counts as
  // down.
  bool IsKeyDown(int key) const override { return key == held; }
  int held = 0;
};

// One frame with a camera: K with focal 500 and centre (200, 150), turned 0.2 rad about Y,
// 5 units in front of the origin.
class OneFrameModel {
 public:
  // The global model points at a member of this object, so the object has to outlive the tool
  // calls that use it. The destructor takes the pointer back.
  OneFrameModel() {
    model_.CreateFrames(1);
    VideoFrame* frame = model_.GetFrame(0);
    Eigen::Matrix3d k;
    k << 500, 0, 200, 0, 500, 150, 0, 0, 1;
    frame->SetIntrinsicMatrix(k);
    const Eigen::Matrix3d r = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Vector3d t(0.1, -0.2, 5.0);
    frame->SetPose(r, t);
    // Solving p = R x + t for x gives x = R^T p - R^T t, hence this rotation and translation. Both
    // poses must describe the same camera, or a point taken to the camera and back would drift.
    frame->SetInversePose(r.transpose(), -r.transpose() * t);
    tirn::SetGlobalModel(&model_);
  }
  ~OneFrameModel() { tirn::SetGlobalModel(nullptr); }
  const VideoFrame& frame() const { return *model_.GetFrame(0); }
  // Pixel position and camera depth of a world point.
  Eigen::Vector3d Project(const Eigen::Vector3d& x) const {
    // World to camera first, then K, then the division by depth. The third value is the camera
    // depth before K, so tests can check that a drag keeps it.
    const Eigen::Vector3d p = frame().GetRotation() * x + frame().GetTranslation();
    const Eigen::Vector3d u = frame().GetIntrinsicMatrix() * p;
    return {u.x() / u.z(), u.y() / u.z(), p.z()};
  }

 private:
  CameraMotion model_;
};

class ObjectToolsTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  ObjectToolsTest() {
    // Puts the centre at (200, 150), from which the distances in the tests below are counted. The
    // trackball gets the same bounds separately.
    view_.resize(400, 300);
    view_.trackball().SetBounds(400, 300);
    // The scene receives the pointer, and the fixture does not delete the cube. As the first
    // object it has index 0, the value passed to `Select`.
    cube_ = new CVirtualCube();
    view_.scene().AddObject(cube_);
  }
  // A test's `HeldKeys` is a local object and already gone here, so the global pointer to it must
  // not reach the next test.
  ~ObjectToolsTest() override { tirn::SetKeyStateService(nullptr); }

  // Calls the tool directly, without Qt events. A result of 0 means that the tool took the
  // message, 1 that it did not keep it to itself.
  int Send(ToolManagerNS::CTool& tool, uint32_t message, int x, int y) {
    return tool.OnViewMessage(&view_, message, 0, tirn::PackPoint(x, y));
  }
  // Left button down at `from`, one move to `to`, button up there.
  void Drag(ToolManagerNS::CTool& tool, QPoint from, QPoint to) {
    Send(tool, tirn::kMsgLButtonDown, from.x(), from.y());
    EXPECT_EQ(Send(tool, tirn::kMsgMouseMove, to.x(), to.y()), 0);
    Send(tool, tirn::kMsgLButtonUp, to.x(), to.y());
  }
  // -1 stands for no selection; the tools then work on the whole scene.
  void Select(int index) { view_.scene().selected_object = index; }
  // Where the 3D view shows a world point: window pixel (y down) and eye depth.
  Eigen::Vector3d Shown(const Eigen::Vector3d& eye) const {
    // The field of view is in degrees over the full height, so pi / 360 turns it into half the
    // angle in radians. f is the focal length in pixels, and the eye looks along -Z, hence the
    // division by -z.
    const double f = (view_.height() / 2.0) / std::tan(view_.field_of_view() * M_PI / 360.0);
    return {view_.width() / 2.0 + f * eye.x() / -eye.z(), view_.height() / 2.0 - f * eye.y() / -eye.z(),
            eye.z()};
  }
  Eigen::Vector3d EyeOfObject() const {
    const VirtualObjectScene& s = view_.scene();
    // The pivot is taken off before scaling and rotating, so a point at the pivot lands exactly on
    // `s.position`.
    return s.position + s.Rotation() * s.scale * (cube_->position - s.pivot);
  }

  StagedToolView view_;
  CVirtualCube* cube_;
};

TEST(TrackballTest, TheDragRotationIsTheQuaternionsRotationAndAPointClickGivesNone) {
  Trackball ball;
  ball.SetBounds(400, 300);
  const int drags[][4] = {{200, 150, 260, 150}, {10, 20, 390, 280}, {200, 150, 200, 40},
                          {350, 40, 120, 260}};
  for (const auto& d : drags) {
    SCOPED_TRACE(::testing::Message() << d[0] << "," << d[1] << " -> " << d[2] << "," << d[3]);
    ball.Click(d[0], d[1]);
    // The quaternion is stored as x, y, z, w, while Eigen's constructor takes w first; that
    // explains the order 3, 0, 1, 2 in the comparison.
    const Eigen::Vector4f q = ball.Drag(d[2], d[3]);
    const Eigen::Matrix3d eigen =
        Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix();
    EXPECT_TRUE(Trackball::RotationFromQuaternion(q).isApprox(eigen, 1e-6));
    // The start point lies on the unit sphere even for a click near a corner of the window, such
    // as (10, 20).
    EXPECT_NEAR(std::abs(ball.start.norm() - 1.0f), 0.0f, 1e-6f);
  }
  ball.Click(200, 150);
  // A drag without movement gives four zeros and not the unit quaternion. The conversion must turn
  // that into the identity instead of dividing by a zero length.
  EXPECT_EQ(ball.Drag(200, 150), Eigen::Vector4f::Zero());
  EXPECT_EQ(Trackball::RotationFromQuaternion(Eigen::Vector4f::Zero()), Eigen::Matrix3d::Identity());
  // Dragging to the right from the centre turns about +Y.
  ball.Click(200, 150);
  const Eigen::Vector4f right = ball.Drag(230, 150);
  EXPECT_GT(right[1], 0.1f);
  EXPECT_LT(std::abs(right[0]) + std::abs(right[2]), 0.01f * right[1]);
}

TEST_F(ObjectToolsTest, ScaleDragsScaleByTheRatioOfDistancesFromTheCentreAndNeverToZero) {
  struct Row {
    const char* name;
    QPoint from, to;
    bool selected;
    double factor;
  };
  // The factor is the end distance over the start distance from (200, 150): 200 / 100 = 2 and 100
  // / 200 = 0.5. Starting at the centre would divide by zero and ending there would scale to zero,
  // so both leave the scale as it was.
  const Row rows[] = {
      {"100 to 200 px from the centre", {300, 150}, {400, 150}, true, 2.0},
      {"200 to 100 px, scene", {200, 350}, {200, 250}, false, 0.5},
      {"from the centre", {200, 150}, {300, 150}, true, 1.0},
      {"onto the centre", {300, 150}, {200, 150}, true, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cube_->scale = 100.0;
    view_.scene().scale = 1.0;
    Select(row.selected ? 0 : -1);
    CObjScaleTool tool;
    Drag(tool, row.from, row.to);
    EXPECT_DOUBLE_EQ(row.selected ? cube_->scale : view_.scene().scale,
                     (row.selected ? 100.0 : 1.0) * row.factor);
  }
  // After a drag onto the centre the object can still be moved.
  view_.scene().position = Eigen::Vector3d(0, 0, -500);
  CObjTranslateTool translate;
  Drag(translate, {200, 150}, {210, 150});
  EXPECT_TRUE(cube_->position.allFinite());
  EXPECT_NE(cube_->position, Eigen::Vector3d::Zero());
}

TEST_F(ObjectToolsTest, ATranslateDragIn3DKeepsTheObjectUnderTheMouseAtItsDepth) {
  VirtualObjectScene& s = view_.scene();
  // Rotation, scale, pivot and position all differ from their neutral values, so a tool that left
  // one of them out when converting the mouse movement would miss the target.
  s.SetRotation(Eigen::Matrix3d(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 0.5).normalized())));
  s.scale = 2.0;
  s.pivot = Eigen::Vector3d(1, 2, 3);
  s.position = Eigen::Vector3d(0.5, -1, -80);
  cube_->position = Eigen::Vector3d(4, -3, 2);
  Select(0);
  const Eigen::Vector3d before = Shown(EyeOfObject());
  CObjTranslateTool tool;
  Drag(tool, {150, 100}, {173, 91});
  const Eigen::Vector3d after = Shown(EyeOfObject());
  // The drag from (150, 100) to (173, 91) is 23 pixels right and 9 up, and the shown position must
  // move by just that.
  EXPECT_NEAR(after.x() - before.x(), 23.0, 1e-9);
  EXPECT_NEAR(after.y() - before.y(), -9.0, 1e-9);
  EXPECT_NEAR(after.z(), before.z(), 1e-9);

  // With nothing selected the scene moves: the pivot follows the mouse.
  Select(-1);
  // `s.position` is the place where the pivot appears, so it can be projected without looking at
  // the cube.
  const Eigen::Vector3d pivot_before = Shown(s.position);
  Drag(tool, {150, 100}, {140, 112});
  const Eigen::Vector3d pivot_after = Shown(s.position);
  EXPECT_NEAR(pivot_after.x() - pivot_before.x(), -10.0, 1e-9);
  EXPECT_NEAR(pivot_after.y() - pivot_before.y(), 12.0, 1e-9);
}

TEST_F(ObjectToolsTest, In2DTheObjectFollowsTheMouseOverThePictureAtConstantDepth) {
  OneFrameModel model;
  view_.mode_3d = false;
  view_.zoom = 0.5f;
  cube_->position = Eigen::Vector3d(0.3, 0.4, 1.0);
  Select(0);
  const Eigen::Vector3d before = model.Project(cube_->position);
  CObjTranslateTool translate;
  // 10 and 4 screen pixels divided by the zoom 0.5 are 20 and 8 picture pixels.
  Drag(translate, {100, 100}, {110, 104});
  const Eigen::Vector3d moved = model.Project(cube_->position);
  EXPECT_NEAR(moved.x() - before.x(), 20.0, 1e-9) << "10 screen pixels at zoom 0.5";
  EXPECT_NEAR(moved.y() - before.y(), 8.0, 1e-9);
  EXPECT_NEAR(moved.z(), before.z(), 1e-9);

  // Dragging down brings it closer to the camera, one unit per pixel, on the same ray.
  CObjZTranslateTool z;
  Drag(z, {100, 100}, {100, 103});
  const Eigen::Vector3d closer = model.Project(cube_->position);
  EXPECT_NEAR(closer.z(), moved.z() - 3.0, 1e-9);

  // Without a valid frame the object stays.
  view_.frame = 3;
  const Eigen::Vector3d kept = cube_->position;
  Drag(translate, {100, 100}, {150, 150});
  Drag(z, {100, 100}, {150, 150});
  EXPECT_EQ(cube_->position, kept);
}

TEST_F(ObjectToolsTest, RotatingWithoutASelectionTurnsTheSceneIn3DOnly) {
  VirtualObjectScene& s = view_.scene();
  Select(-1);
  CObjRotateTool tool;
  Drag(tool, {200, 150}, {260, 150});
  const Eigen::Matrix3d turned = s.Rotation();
  EXPECT_FALSE(turned.isApprox(Eigen::Matrix3d::Identity(), 1e-3));
  // R times its transpose must be the identity: the drag may turn the scene but not stretch or
  // skew it.
  EXPECT_TRUE((turned * turned.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-5));
  // A rotation about Y leaves the Y axis alone, so the middle element of the matrix stays 1.
  EXPECT_NEAR(turned(1, 1), 1.0, 1e-4) << "a horizontal drag turns about the vertical";

  view_.mode_3d = false;
  Drag(tool, {200, 150}, {200, 50});
  EXPECT_TRUE(s.Rotation().isApprox(turned, 1e-7)) << "the 2D view keeps the scene";

  // An object turns about its pivot; the scene stays.
  view_.mode_3d = true;
  Select(0);
  Drag(tool, {200, 150}, {200, 90});
  EXPECT_FALSE(cube_->Rotation().isApprox(Eigen::Matrix3d::Identity(), 1e-3));
  EXPECT_TRUE(s.Rotation().isApprox(turned, 1e-7));
}

TEST_F(ObjectToolsTest, TheAllToolChoosesByTheKeysHeldAndCarriesADragAcrossThem) {
  HeldKeys keys;
  tirn::SetKeyStateService(&keys);
  view_.scene().position = Eigen::Vector3d(0, 0, -500);
  Select(0);
  CObjAllTool tool;
  keys.held = tirn::kKeyControl;
  Send(tool, tirn::kMsgLButtonDown, 200, 150);
  // Control translates: the object moves right with the mouse, and its rotation must stay
  // untouched.
  EXPECT_EQ(Send(tool, tirn::kMsgMouseMove, 220, 150), 0);
  const Eigen::Vector3d translated = cube_->position;
  EXPECT_GT(translated.x(), 0.0);
  EXPECT_TRUE(cube_->Rotation().isApprox(Eigen::Matrix3d::Identity()));

  keys.held = tirn::kKeyShift;  // the drag goes on as a rotation from where it got to
  // The rotation starts at (220, 150), where the translation stopped. Changing the key must
  // neither undo the movement made so far nor add to it.
  EXPECT_EQ(Send(tool, tirn::kMsgMouseMove, 220, 100), 0);
  EXPECT_EQ(cube_->position, translated);
  EXPECT_FALSE(cube_->Rotation().isApprox(Eigen::Matrix3d::Identity(), 1e-3));
  Send(tool, tirn::kMsgLButtonUp, 220, 100);
  // Button up has to end the drags of the inner tools too, whichever of them was in use last;
  // otherwise the next mouse move would carry on an old drag.
  EXPECT_FALSE(tool.translate.dragging);
  EXPECT_FALSE(tool.z_translate.dragging);

  // Alt scales, Z and F11 move along the view axis.
  struct Row {
    int key;
    QPoint to;
    double scale;
    bool moved;
  };
  // For Alt the distance from the centre grows from 100 to 200 pixels, so the scale 100 becomes
  // 200. Z and F11 drag 20 pixels down and change only the position.
  const Row rows[] = {{tirn::kKeyAlt, {400, 150}, 200.0, false},
                      {tirn::kKeyZ, {300, 170}, 100.0, true},
                      {tirn::kKeyF11, {300, 170}, 100.0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // Scale and position go back to the same start each round, so one key's result cannot hide
    // another's.
    cube_->scale = 100.0;
    cube_->position = translated;
    keys.held = row.key;
    Drag(tool, {300, 150}, row.to);
    EXPECT_DOUBLE_EQ(cube_->scale, row.scale);
    EXPECT_EQ(cube_->position != translated, row.moved);
  }
}

TEST_F(ObjectToolsTest, TheSceneTransformIsExchangedWithZYXAngles) {
  SceneTransform set;
  // The order is position, angles about X, Y and Z, pivot, then scale. The values all differ, so a
  // mixed-up field would show.
  const double values[10] = {1, -2, 3, 0.3, -0.4, 1.1, 4, 5, -6, 2.5};
  std::copy(values, values + 3, set.position);
  std::copy(values + 3, values + 6, set.angles);
  std::copy(values + 6, values + 9, set.pivot);
  set.scale = values[9];
  view_.SetSceneTransform(set);
  const VirtualObjectScene& s = view_.scene();
  // The X rotation is applied first and the Z rotation last. Reversing the product would give
  // another matrix for the same three angles.
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  EXPECT_TRUE(s.Rotation().isApprox(expected, 1e-6));
  // The start rotation is set along with the current one, so a later drag builds on the new
  // orientation and not on the old.
  EXPECT_TRUE(s.StartRotation().isApprox(expected, 1e-6));
  EXPECT_EQ(s.position, Eigen::Vector3d(1, -2, 3));
  EXPECT_EQ(s.pivot, Eigen::Vector3d(4, 5, -6));
  SceneTransform got;
  view_.GetSceneTransform(got);
  // The way back is unique because the Y angle, -0.4, lies within a quarter turn; beyond that
  // other angles would describe the same matrix.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.angles[i], set.angles[i], 1e-6);
  EXPECT_EQ(got.scale, 2.5);
}

TEST_F(ObjectToolsTest, ASelectionClickOnEmptySpaceDeselectsAndOnlyA3DViewIsServed) {
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  Select(0);
  CObjSelectionTool tool;
  // The corner (5, 5) shows no object, so the click clears the selection made above.
  EXPECT_EQ(Send(tool, tirn::kMsgLButtonDown, 5, 5), 0);
  EXPECT_EQ(view_.scene().selected_object, -1);
  // The press takes the mouse capture and the release must give it back, or the view would keep
  // receiving the mouse afterwards.
  EXPECT_TRUE(view_.HasCapture());
  EXPECT_EQ(Send(tool, tirn::kMsgLButtonUp, 5, 5), 1);
  EXPECT_FALSE(view_.HasCapture());

  QObject plain;
  CObjScaleTool scale;
  // An object that is not a 3D tool view is turned away with 1 before a drag begins, so no state
  // is left behind in the tool.
  EXPECT_EQ(scale.OnViewMessage(&plain, tirn::kMsgLButtonDown, 0, 0), 1);
  EXPECT_FALSE(scale.dragging);
}

}  // namespace
