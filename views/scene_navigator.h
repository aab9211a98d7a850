// The 3D view's own navigation while no tool is picked: a left drag turns the scene about its
// pivot, a middle drag (or Shift with the left button) moves it, the wheel zooms, as the rotate,
// translate and scale tools move the scene when no object is selected.
#pragma once

#include <cstdint>

class C3DToolView;

class CSceneNavigator {
 public:
  // Zoom per wheel notch (120 units): the scene grows by this factor towards the viewer.
  static constexpr double kZoomPerNotch = 1.15;

  // A window message of the view in 3D mode; true when the scene moved.
  bool OnMessage(C3DToolView& view, uint32_t message, uintptr_t wparam, intptr_t lparam);
  bool dragging() const { return drag_ != Drag::kNone; }

 private:
  enum class Drag { kNone, kTurn, kPan };
  Drag drag_ = Drag::kNone;
  int last_x_ = 0;
  int last_y_ = 0;
};
