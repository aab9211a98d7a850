// The 3D object tools: select a virtual object and move, turn and scale it with the mouse, or,
// with no object selected, turn, move and scale the whole scene.
#pragma once

#include <string>

#include "views/tool_manager.h"

class C3DToolView;

namespace C3DObjTransformNS {

// How the tools move the whole scene when no object is selected (3D mode), shared with the view's
// own navigation.
// A turn on the view's trackball begins at (x, y) from the rotation the scene has now.
void BeginSceneTurn(C3DToolView& view, int x, int y);
// The scene turns by the trackball's rotation from the turn's start to (x, y).
void TurnScene(C3DToolView& view, int x, int y);
// The scene moves in the view plane so that what lies at the pivot's depth follows the mouse
// (dx right, dy down, in pixels).
void PanScene(C3DToolView& view, int dx, int dy);

// What every object tool shares: it acts only on a C3DToolView; a left button down takes the
// view's mouse capture and a left button up gives it back.
class CObjTool : public ToolManagerNS::CTool {
 public:
  int OnViewMessage(QObject* view, unsigned message, uintptr_t wparam, intptr_t lparam) final;

 protected:
  // The message for a 3D view, after the capture handling; 0 when the scene or the selection
  // changed, 1 otherwise.
  virtual int OnToolMessage(C3DToolView& view, unsigned message, int x, int y) = 0;
};

// A tool that follows a left-button drag.
class CObjDragTool : public CObjTool {
 public:
  void Suspend() override { dragging = false; }
  bool Resume() override {
    dragging = false;
    return true;
  }

  // Takes over a drag another tool began, from where it got to.
  virtual void ContinueDrag(C3DToolView& view) {}

  bool dragging = false;
  int last_x = 0;
  int last_y = 0;

 protected:
  int OnToolMessage(C3DToolView& view, unsigned message, int x, int y) override;
  // A mouse move while dragging, before `last` moves on to (x, y); 0 when something changed.
  virtual int OnDrag(C3DToolView& view, int x, int y) = 0;
};

class CObjSelectionTool : public CObjTool {
 public:
  CTool* Clone() override { return new CObjSelectionTool; }
  std::string GetName() override { return "3D Object Selection"; }
  void Suspend() override { dragging_ = false; }
  bool Resume() override {
    dragging_ = false;
    return true;
  }

 protected:
  int OnToolMessage(C3DToolView& view, unsigned message, int x, int y) override;

 private:
  bool dragging_ = false;
};

class CObjRotateTool : public CObjDragTool {
 public:
  CTool* Clone() override { return new CObjRotateTool; }
  std::string GetName() override { return "3D Object Rotation"; }
  // The turn starts at the drag's last position and the rotation reached.
  void ContinueDrag(C3DToolView& view) override;

 protected:
  int OnToolMessage(C3DToolView& view, unsigned message, int x, int y) override;
  int OnDrag(C3DToolView& view, int x, int y) override;
};

class CObjScaleTool : public CObjDragTool {
 public:
  CTool* Clone() override { return new CObjScaleTool; }
  std::string GetName() override { return "3D Object Scaler"; }

 protected:
  int OnDrag(C3DToolView& view, int x, int y) override;
};

class CObjTranslateTool : public CObjDragTool {
 public:
  CTool* Clone() override { return new CObjTranslateTool; }
  std::string GetName() override { return "3D Object Translation"; }

 protected:
  int OnDrag(C3DToolView& view, int x, int y) override;
};

class CObjZTranslateTool : public CObjDragTool {
 public:
  CTool* Clone() override { return new CObjZTranslateTool; }
  std::string GetName() override { return "3D Object Z Translation"; }

 protected:
  int OnDrag(C3DToolView& view, int x, int y) override;
};

// Chooses a member tool by the keys held at each message: Shift rotates, Ctrl translates, Alt
// scales, Z or F11 moves along Z, none selects. A drag goes on when the keys change.
class CObjAllTool : public ToolManagerNS::CTool {
 public:
  CTool* Clone() override { return new CObjAllTool; }
  std::string GetName() override { return "3D Object All Tools"; }
  int OnViewMessage(QObject* view, unsigned message, uintptr_t wparam, intptr_t lparam) override;

  CObjZTranslateTool z_translate;
  CObjRotateTool rotate;
  CObjSelectionTool selection;
  CObjTranslateTool translate;
  CObjScaleTool scale;

 private:
  CObjDragTool* previous_ = nullptr;  // the drag tool chosen for the last message
};

}  // namespace C3DObjTransformNS
