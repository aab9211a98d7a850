// The 3D view's navigation without a tool: turn, move and zoom the scene.
#include "views/scene_navigator.h"

#include <cmath>

#include "views/object_tools.h"
#include "views/opengl_views.h"
#include "views/view_message.h"

bool CSceneNavigator::OnMessage(C3DToolView& view, uint32_t message, uintptr_t wparam,
                                intptr_t lparam) {
  const int x = tirn::PointX(lparam);
  const int y = tirn::PointY(lparam);
  switch (message) {
    case tirn::kMsgLButtonDown:
      if (wparam & tirn::kMouseShift) {
        drag_ = Drag::kPan;
      } else {
        drag_ = Drag::kTurn;
        C3DObjTransformNS::BeginSceneTurn(view, x, y);
      }
      last_x_ = x;
      last_y_ = y;
      view.SetCapture();
      return false;
    case tirn::kMsgMButtonDown:
      drag_ = Drag::kPan;
      last_x_ = x;
      last_y_ = y;
      view.SetCapture();
      return false;
    case tirn::kMsgLButtonUp:
    case tirn::kMsgMButtonUp:
      drag_ = Drag::kNone;
      view.ReleaseCapture();
      return false;
    case tirn::kMsgMouseMove: {
      if (drag_ == Drag::kNone) return false;
      if (drag_ == Drag::kTurn) {
        C3DObjTransformNS::TurnScene(view, x, y);
      } else {
        C3DObjTransformNS::PanScene(view, x - last_x_, y - last_y_);
      }
      last_x_ = x;
      last_y_ = y;
      return true;
    }
    case tirn::kMsgMouseWheel: {
      const int delta = tirn::WheelDelta(wparam);
      if (delta == 0) return false;
      // Scaling about the pivot keeps the pivot where it is on the screen, as the scale tool does.
      view.scene().scale *= std::pow(kZoomPerNotch, delta / 120.0);
      return true;
    }
    default:
      return false;
  }
}
