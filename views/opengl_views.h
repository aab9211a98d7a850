// The 3D OpenGL view base C3DToolView (the 3D scene with its projection, trackball, object
// picking, virtual-object commands and the listener windows told about selections), on the
// OpenGL view COpenglView.
#pragma once

#include <qopengl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/command_target.h"
#include "views/opengl_surface_view.h"
#include "views/trackball.h"
#include "views/virtual_object_scene.h"

namespace ToolManagerNS {
class CToolManagerFrame;
}

// View settings shared by the passes, with their defaults until the settings store is applied.
struct ViewSettings {
  float near_plane = 0.1f;
  float far_plane = 100000.0f;
  float point_size = 1.5f;
  float line_size = 1.5f;
  int bg_red = 0;
  int bg_green = 0;
  int bg_blue = 0;
};

// Messages to the explorer trees about 3D primitives (0x9F9): wParam 0 select, 1 update, 2 add,
// 3 the view's selected primitive; lParam a plain index.
class C3DToolView : public COpenglView, public tirn::CommandTarget {
 public:
  explicit C3DToolView(QWidget* parent = nullptr);
  ~C3DToolView() override;

  VirtualObjectScene& scene() { return *scene_; }
  const VirtualObjectScene& scene() const { return *scene_; }
  Trackball& trackball() { return trackball_; }
  float field_of_view() const { return field_of_view_; }
  const ViewSettings& settings() const { return settings_; }
  int hit_count() const { return hit_count_; }

  // Selects the nearest object under the client position (x, y), or none (-1).
  virtual void PickObject(int x, int y);

  // What the object tools read of the view.
  virtual bool Is3DMode() const { return true; }
  virtual float PixelZoom() const { return 1.0f; }
  // The play control's frame, -1 without one.
  virtual int CurrentFrame() const { return -1; }

  // The tools' mouse capture between button down and up. Qt already delivers a pressed button's
  // moves to the widget; this keeps track of who holds it.
  void SetCapture() { has_capture_ = true; }
  void ReleaseCapture() { has_capture_ = false; }
  bool HasCapture() const { return has_capture_; }

  // The scene transform with the rotation as Z-Y-X angles.
  void GetSceneTransform(SceneTransform& out) const;
  void SetSceneTransform(const SceneTransform& transform);

  // The 3D size handling: viewport, perspective and look-down-minus-Z modelview for the client
  // size, trackball bounds.
  void OnSize3D(int cx, int cy);

  // Windows told about selections (the explorer trees), in the order added; not owned.
  void AddListener(QObject* window) { listeners_.push_back(window); }
  const std::vector<QObject*>& listeners() const { return listeners_; }
  void SendToListeners(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // The main frame's tool stack, null when the view has no main frame around it.
  ToolManagerNS::CToolManagerFrame* ToolFrame() const;

  // The virtual-object commands (also reachable through the command ids).
  void OnImportWavefrontObject();
  void OnAddVirtualCube();
  void OnOpenVirtualObjects();
  // True when the objects were written to the chosen file.
  bool OnSaveVirtualObjects();
  void OnDeleteObject();

 protected:
  void paintGL() override;
  void resizeGL(int width, int height) override;

  // Loads the view's perspective into the projection and the looking-down-minus-Z modelview for
  // the size of the last 3D size handling.
  void ApplyProjection3D();
  // One selection pass. `load_projection` multiplies its projection onto the pick region;
  // `draw_names` draws under selection names. The name of the nearest hit, or -1.
  int RunSelection(int x, int y, const int viewport[4],
                   const std::function<void()>& load_projection,
                   const std::function<void()>& draw_names);
  // A solved camera is needed to place objects; says so when there is none.
  bool CheckCamera() const;
  void SendObjectList();

  ViewSettings settings_;
  int projection_width_ = 100;
  int projection_height_ = 100;

 private:
  void MapObjectCommands();

  std::unique_ptr<VirtualObjectScene> scene_;
  float field_of_view_ = 45.0f;
  Trackball trackball_;
  uint32_t selection_buffer_[512] = {};
  int hit_count_ = 0;
  bool has_capture_ = false;
  std::vector<QObject*> listeners_;
};

// The name of the nearest record of a selection buffer: records of (name count, minimum depth,
// maximum depth, names...), nearest by minimum depth compared unsigned, the first of equals;
// the record's last name. -1 for no hit or an overflowed (negative) hit count.
int NearestSelectionName(const uint32_t* buffer, int buffer_size, int hits);
