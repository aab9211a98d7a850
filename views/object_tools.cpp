// The 3D object tools: selection, rotation on the trackball, scaling, translation in the view
// plane and along the view axis, and the tool that picks one of them by the keys held.
#include "views/object_tools.h"

#include <cmath>
#include <limits>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "views/opengl_views.h"
#include "views/view_message.h"

namespace C3DObjTransformNS {

namespace {

const Eigen::Matrix3d kCameraFlip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();

// The current frame when the view shows one of the model's posed frames, else null.
const VideoFrame* ObjectToolFrame(const C3DToolView& view) {
  const CameraMotion* model = tirn::GlobalModel();
  const VideoFrame* frame = model ? model->GetFrame(view.CurrentFrame()) : nullptr;
  // A frame left unposed has no camera to move objects through (nor shows them).
  return frame != nullptr && tirn::IsFramePosed(*frame) ? frame : nullptr;
}

// Pixels per unit of eye-space length at unit depth.
double FocalPixels(const C3DToolView& view) {
  const double half_fov = view.field_of_view() * M_PI / 360.0;
  return (view.height() / 2.0) / std::tan(half_fov);
}

// The scene's rotation times its scale: how object offsets from the pivot reach the eye.
Eigen::Matrix3d SceneLinearPart(const VirtualObjectScene& scene) {
  return scene.Rotation() * scene.scale;
}

Eigen::Vector3d CameraToWorld(const VideoFrame& frame, const Eigen::Vector3d& p) {
  return (frame.inverse_pose * p.homogeneous()).head<3>();
}

}  // namespace

void BeginSceneTurn(C3DToolView& view, int x, int y) {
  view.scene().RememberStartRotation();
  view.trackball().Click(x, y);
}

void TurnScene(C3DToolView& view, int x, int y) {
  VirtualObjectScene& scene = view.scene();
  const Eigen::Matrix3d turn = Trackball::RotationFromQuaternion(view.trackball().Drag(x, y));
  scene.SetRotation(turn * scene.StartRotation());
}

void PanScene(C3DToolView& view, int dx, int dy) {
  VirtualObjectScene& scene = view.scene();
  const Eigen::Vector3d d(dx, -dy, 0.0);
  scene.position += -d * scene.position.z() / FocalPixels(view);
}

int CObjTool::OnViewMessage(QObject* view, unsigned message, uintptr_t, intptr_t lparam) {
  auto* tool_view = dynamic_cast<C3DToolView*>(view);
  if (tool_view == nullptr) return 1;
  if (message == tirn::kMsgLButtonDown) {
    tool_view->SetCapture();
  } else if (message == tirn::kMsgLButtonUp && tool_view->HasCapture()) {
    tool_view->ReleaseCapture();
  }
  return OnToolMessage(*tool_view, message, tirn::PointX(lparam), tirn::PointY(lparam));
}

int CObjDragTool::OnToolMessage(C3DToolView& view, unsigned message, int x, int y) {
  switch (message) {
    case tirn::kMsgLButtonDown:
      last_x = x;
      last_y = y;
      dragging = true;
      return 1;
    case tirn::kMsgLButtonUp:
      dragging = false;
      return 1;
    case tirn::kMsgMouseMove: {
      if (!dragging) return 1;
      const int result = OnDrag(view, x, y);
      last_x = x;
      last_y = y;
      view.update();
      return result;
    }
    default:
      return 1;
  }
}

int CObjSelectionTool::OnToolMessage(C3DToolView& view, unsigned message, int x, int y) {
  if (message != tirn::kMsgLButtonDown) return 1;
  view.PickObject(x, y);
  view.update();
  return 0;
}

namespace {

void StartRotationDrag(C3DToolView& view, int x, int y) {
  if (CVirtualObject* object = view.scene().SelectedObject()) {
    object->RememberStartRotation();
    view.trackball().Click(x, y);
  } else {
    BeginSceneTurn(view, x, y);
  }
}

}  // namespace

int CObjRotateTool::OnToolMessage(C3DToolView& view, unsigned message, int x, int y) {
  if (message == tirn::kMsgLButtonDown) StartRotationDrag(view, x, y);
  return CObjDragTool::OnToolMessage(view, message, x, y);
}

void CObjRotateTool::ContinueDrag(C3DToolView& view) { StartRotationDrag(view, last_x, last_y); }

int CObjRotateTool::OnDrag(C3DToolView& view, int x, int y) {
  VirtualObjectScene& scene = view.scene();
  CVirtualObject* object = scene.SelectedObject();
  if (object == nullptr) {
    // The whole scene turns in 3D only; the 2D view keeps it as the frame's camera sees it.
    if (view.Is3DMode()) TurnScene(view, x, y);
    return 0;
  }
  const Eigen::Matrix3d turn = Trackball::RotationFromQuaternion(view.trackball().Drag(x, y));
  Eigen::Matrix3d m1 = scene.Rotation();
  if (!view.Is3DMode()) {
    const VideoFrame* frame = ObjectToolFrame(view);
    if (frame == nullptr) return 0;
    m1 = m1 * frame->GetRotation() * kCameraFlip;
  }
  // The trackball turn is in eye coordinates; the object turns about its pivot by it.
  const Eigen::Matrix3d m2 = m1 * object->StartRotation();
  object->SetRotation(tirn::Inverse3(m1) * turn * m2);
  return 0;
}

int CObjScaleTool::OnDrag(C3DToolView& view, int x, int y) {
  const double cx = view.width() / 2;
  const double cy = view.height() / 2;
  const double r0 = std::hypot(last_x - cx, last_y - cy);
  const double r1 = std::hypot(x - cx, y - cy);
  // A move through the centre would scale to 0, from which nothing grows back and which a later
  // translation cannot invert.
  if (r0 > 0.0 && r1 > 0.0) {
    const double factor = r1 / r0;
    VirtualObjectScene& scene = view.scene();
    if (CVirtualObject* object = scene.SelectedObject()) {
      object->scale *= factor;
    } else {
      scene.scale *= factor;
    }
  }
  return 0;
}

int CObjTranslateTool::OnDrag(C3DToolView& view, int x, int y) {
  VirtualObjectScene& scene = view.scene();
  CVirtualObject* object = scene.SelectedObject();
  if (view.Is3DMode()) {
    const double f = FocalPixels(view);
    const Eigen::Vector3d d(x - last_x, last_y - y, 0.0);
    if (object == nullptr) {
      PanScene(view, x - last_x, y - last_y);
    } else {
      const Eigen::Matrix3d a = SceneLinearPart(scene);
      const Eigen::Vector3d eye = scene.position + a * (object->position - scene.pivot);
      object->position += tirn::Inverse3(a) * (-d * eye.z() / f);
    }
    return 0;
  }
  const VideoFrame* frame = ObjectToolFrame(view);
  if (frame == nullptr || object == nullptr) return 0;
  // The object keeps its depth and follows the mouse over the picture.
  const Eigen::Matrix3d k = frame->GetIntrinsicMatrix();
  const Eigen::Vector3d p = frame->GetRotation() * object->position + frame->GetTranslation();
  const double z = p.z();
  Eigen::Vector3d u = k * p;
  if (u.z() != 0.0) {
    u /= u.z();
  } else {
    u.setConstant(std::numeric_limits<double>::max());
  }
  const double zoom = view.PixelZoom();
  u.x() += (x - last_x) / zoom;
  u.y() += (y - last_y) / zoom;
  const double yn = (u.y() - k(1, 2)) / k(1, 1);
  const double xn = (u.x() - k(0, 2) - yn * k(0, 1)) / k(0, 0);
  object->position = CameraToWorld(*frame, Eigen::Vector3d(xn * z, yn * z, z));
  return 0;
}

int CObjZTranslateTool::OnDrag(C3DToolView& view, int x, int y) {
  VirtualObjectScene& scene = view.scene();
  CVirtualObject* object = scene.SelectedObject();
  const int dy = y - last_y;
  if (view.Is3DMode()) {
    if (object == nullptr) {
      scene.position.z() += dy;  // dragging down brings the scene closer
    } else {
      const double f = FocalPixels(view);
      const Eigen::Matrix3d a = SceneLinearPart(scene);
      const double depth = scene.position.z() + (a * (object->position - scene.pivot)).z();
      object->position += tirn::Inverse3(a) * Eigen::Vector3d(0.0, 0.0, -dy * depth / f);
    }
    return 0;
  }
  const VideoFrame* frame = ObjectToolFrame(view);
  if (frame == nullptr || object == nullptr) return 0;
  Eigen::Vector3d p = frame->GetRotation() * object->position + frame->GetTranslation();
  p.z() -= dy;  // dragging down brings the object closer to the camera
  object->position = CameraToWorld(*frame, p);
  return 0;
}

int CObjAllTool::OnViewMessage(QObject* view, unsigned message, uintptr_t wparam, intptr_t lparam) {
  const tirn::KeyStates& keys = tirn::KeyStateService();
  CTool* chosen = &selection;
  CObjDragTool* drag = nullptr;
  if (keys.IsKeyDown(tirn::kKeyShift)) {
    drag = &rotate;
  } else if (keys.IsKeyDown(tirn::kKeyControl)) {
    drag = &translate;
  } else if (keys.IsKeyDown(tirn::kKeyAlt)) {
    drag = &scale;
  } else if (keys.IsKeyDown(tirn::kKeyZ) || keys.IsKeyDown(tirn::kKeyF11)) {
    drag = &z_translate;
  }
  if (drag) chosen = drag;
  // A drag handed over to another tool goes on from where the previous one left it.
  auto* tool_view = dynamic_cast<C3DToolView*>(view);
  if (drag && drag != previous_ && drag->dragging && tool_view) drag->ContinueDrag(*tool_view);
  previous_ = drag;
  const int result = chosen->OnViewMessage(view, message, wparam, lparam);
  if (drag) {
    for (CObjDragTool* other : {static_cast<CObjDragTool*>(&z_translate),
                                static_cast<CObjDragTool*>(&rotate),
                                static_cast<CObjDragTool*>(&translate),
                                static_cast<CObjDragTool*>(&scale)}) {
      other->dragging = drag->dragging;
      other->last_x = drag->last_x;
      other->last_y = drag->last_y;
    }
  }
  return result;
}

}  // namespace C3DObjTransformNS
