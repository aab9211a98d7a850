// The 3D view base: projection, picking, scene transform exchange and the virtual-object
// commands.
#include "views/opengl_views.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/math_types.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/startup.h"
#include "platform/frame_window.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "platform/win_app.h"
#include "views/tool_manager.h"

namespace {

// Drives a 3D scene view: it draws the scene, finds the object under a point and runs the commands
// that import, add, load, save and delete virtual objects. The commands change the one scene the
// view owns, ask for a redraw where the picture changes, and report to the registered listeners by
// private messages. Size, field of view and clip planes are kept as plain members, so they can be
// set before an OpenGL context exists and are loaded into OpenGL at the next paint. Picking draws
// the scene again in selection mode and stores the resulting name as the scene's selected object.
// OpenGL calls need the context current, so the paths that may run outside painting test isValid()
// first.
constexpr int kIdImportWavefrontObject = 42780;
constexpr int kIdAddVirtualCube = 33025;
constexpr int kIdOpenVirtualObjects = 42771;
constexpr int kIdSaveVirtualObjects = 42772;
constexpr int kIdDeleteObject = 33023;

// Pairs of description and pattern separated by bars, with a double bar closing the list.
const char* const kObjFilter = "Wavefront OBJ Files (*.obj)|*.obj|All Files (*.*)|*.*||";
const char* const kVofFilter = "VO Files (*.vof)|*.vof|All Files (*.*)|*.*||";

void ShowViewMessage(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

}  // namespace

// --- C3DToolView ---

C3DToolView::C3DToolView(QWidget* parent)
    : COpenglView(parent), scene_(std::make_unique<VirtualObjectScene>()) {
  // Matches the initial projection size of 100 by 100, which holds until the first size handling.
  trackball_.SetBounds(100, 100);
  // Only the planes are read here; the rest waits for the first ApplyViewSettings.
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetFloat("Near Plane", settings_.near_plane);
    params->GetFloat("Far Plane", settings_.far_plane);
  }
  MapObjectCommands();
}

C3DToolView::~C3DToolView() = default;

void C3DToolView::MapObjectCommands() {
  // Each handler captures this, so the table must not outlive the view.
  OnCommand(kIdImportWavefrontObject, [this] { OnImportWavefrontObject(); });
  OnCommand(kIdAddVirtualCube, [this] { OnAddVirtualCube(); });
  OnCommand(kIdOpenVirtualObjects, [this] { OnOpenVirtualObjects(); });
  OnCommand(kIdSaveVirtualObjects, [this] { OnSaveVirtualObjects(); });
  OnCommand(kIdDeleteObject, [this] { OnDeleteObject(); });
}

ToolManagerNS::CToolManagerFrame* C3DToolView::ToolFrame() const {
  QWidget* top = window();
  // window() returns the widget itself when it has no parent window, so a free-standing view has
  // no frame. The cast also gives null when the top window is of another type.
  return top == this ? nullptr : dynamic_cast<ToolManagerNS::CToolManagerFrame*>(top);
}

void C3DToolView::SendToListeners(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // A copy: a listener may add or remove listeners while it handles the message.
  const std::vector<QObject*> targets = listeners_;
  for (QObject* target : targets) tirn::SendPrivateMessage(target, message, wparam, lparam);
}

void C3DToolView::OnSize3D(int cx, int cy) {
  // The height is a divisor in the aspect ratio, so a collapsed view of height 0 is treated as 1.
  if (cy < 1) cy = 1;
  projection_width_ = cx;
  projection_height_ = cy;
  // Before the context exists only the size is stored; paintGL applies it later.
  if (isValid()) {
    makeCurrent();
    ApplyProjection3D();
  }
  trackball_.SetBounds(cx, cy);
}

void C3DToolView::ApplyProjection3D() {
  glViewport(0, 0, projection_width_, projection_height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The cast keeps the division from being done in integers: 800 by 600 gives 1.333, not 1.
  gluPerspective(field_of_view_, static_cast<double>(projection_width_) / projection_height_,
                 settings_.near_plane, settings_.far_plane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 1.0, 0.0);
}

void C3DToolView::resizeGL(int width, int height) { OnSize3D(width, height); }

void C3DToolView::paintGL() {
  // The picture stays as it was while the processing worker holds the model.
  const tirn::ModelGate::TryRead reading;
  // The read hold lasts until the function returns, so it covers the whole drawing of the scene.
  if (!reading) return;
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Loaded at every paint, so changed clip planes or a size stored earlier take effect without a
  // resize.
  ApplyProjection3D();
  scene_->Render(GL_SMOOTH, GL_FILL);
  glFinish();
}

// Walks the variable-length records one by one. With {1, 500, 600, 7, 2, 300, 400, 4, 9} and 2
// hits, the first record gives name 7 at depth 500; the second starts at index 4, is nearer at
// 300, and its last name at index 8 makes the result 9.
int NearestSelectionName(const uint32_t* buffer, int buffer_size, int hits) {
  if (hits <= 0) return -1;
  int best = -1;
  uint32_t best_depth = 0;
  int at = 0;
  for (int record = 0; record < hits; ++record) {
    if (at + 3 > buffer_size) break;
    const int names = static_cast<int>(buffer[at]);
    // A record without names, or one running past the buffer, ends the walk, and the best name
    // found so far is returned.
    if (names < 1 || at + 3 + names > buffer_size) break;
    const uint32_t depth = buffer[at + 1];
    if (best < 0 || depth < best_depth) {
      best = static_cast<int>(buffer[at + 2 + names]);
      best_depth = depth;
    }
    at += 3 + names;
  }
  return best;
}

int C3DToolView::RunSelection(int x, int y, const int viewport[4],
                              const std::function<void()>& load_projection,
                              const std::function<void()>& draw_names) {
  // Cleared so that nothing of an earlier pass remains; a zero name count stops the walk in
  // NearestSelectionName.
  std::fill(std::begin(selection_buffer_), std::end(selection_buffer_), 0u);
  // OpenGL requires the buffer to be set before selection mode is entered.
  glSelectBuffer(512, selection_buffer_);
  glRenderMode(GL_SELECT);
  glInitNames();
  // Loading a name needs a non-empty name stack, so one entry is pushed first. Geometry drawn
  // without replacing it is reported as name 0.
  glPushName(0);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // gluPickMatrix takes a non-const pointer, hence the copy.
  GLint pick_viewport[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
  // The pick region must be multiplied in before the perspective, so load_projection must not
  // reset the matrix. Only geometry within the one-pixel region then counts as a hit.
  gluPickMatrix(x, y, 1.0, 1.0, pick_viewport);
  load_projection();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  draw_names();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  // Leaving selection mode is what returns the hit count, negative when the records overflowed the
  // buffer. It has to follow the drawing.
  hit_count_ = glRenderMode(GL_RENDER);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  return NearestSelectionName(selection_buffer_, 512, hit_count_);
}

void C3DToolView::PickObject(int x, int y) {
  if (!isValid()) return;
  makeCurrent();
  const int viewport[4] = {0, 0, width(), height()};
  const double aspect = height() > 0 ? static_cast<double>(width()) / height() : 1.0;
  // Widget y runs down from the top while OpenGL's runs up from the bottom, so y is flipped: at
  // height 480, y 100 becomes 380.
  const int picked = RunSelection(
      x, viewport[3] - y, viewport,
      [&] { gluPerspective(field_of_view_, aspect, settings_.near_plane, settings_.far_plane); },
      [&] {
        glLoadIdentity();
        scene_->DrawForPick();
      });
  // A miss stores -1, which clears the earlier selection.
  scene_->selected_object = picked;
  doneCurrent();
}

void C3DToolView::GetSceneTransform(SceneTransform& out) const {
  Eigen::Vector3d position, pivot;
  double scale = 1.0;
  Eigen::Matrix3d rotation;
  scene_->GetTransform(position, scale, pivot, rotation);
  // The scene keeps a rotation matrix, while SceneTransform carries angles; SetSceneTransform
  // converts the other way with the matching Z-Y-X function.
  const Eigen::Vector3d angles = tirn::EulerZYXFromRotation(rotation);
  for (int i = 0; i < 3; ++i) {
    out.position[i] = position[i];
    out.angles[i] = angles[i];
    out.pivot[i] = pivot[i];
  }
  out.scale = scale;
}

void C3DToolView::SetSceneTransform(const SceneTransform& transform) {
  const Eigen::Matrix3d rotation =
      tirn::RotationFromEulerZYX(transform.angles[0], transform.angles[1], transform.angles[2]);
  scene_->SetTransform(Eigen::Vector3d(transform.position), transform.scale,
                       Eigen::Vector3d(transform.pivot), rotation);
}

// --- virtual-object commands ---

bool C3DToolView::CheckCamera() const {
  const CameraMotion* model = tirn::GlobalModel();
  // A missing model and an unsolved camera are treated alike.
  if (model != nullptr && model->IsCameraSolved()) return true;
  ShowViewMessage("Error: No camera!");
  return false;
}

void C3DToolView::SendObjectList() {
  // One update message with index -1 goes first, then one add message per object, so a scene of
  // three objects sends four messages.
  SendToListeners(tirn::kMsgPrimitiveItem, 1, -1);
  for (int i = 0; i < scene_->ObjectCount(); ++i) SendToListeners(tirn::kMsgPrimitiveItem, 2, 0);
}

void C3DToolView::OnImportWavefrontObject() {
  if (!CheckCamera()) return;
  tirn::FileRequest request;
  request.default_extension = "obj";
  request.filter = kObjFilter;
  request.title = "Open Wavefront OBJ File";
  if (const auto chosen = tirn::PromptService().ChooseFile(request)) {
    auto object = std::make_unique<CWavefrontObject>(chosen->path);
    if (object->HasModel()) {
      // New objects start at the scene's pivot.
      object->position = scene_->pivot;
      // release() gives up the unique_ptr's hold once the model is known to be readable; on
      // failure the unique_ptr deletes the object.
      scene_->AddObject(object.release());
      update();
    } else {
      ShowViewMessage("Cannot read the Wavefront OBJ file \"" + chosen->path +
                      "\": " + object->LoadError() + ".");
    }
  }
  // Runs after a cancelled or failed import too. The selection follows the list, so its index
  // arrives after the entries it refers to.
  SendObjectList();
  SendToListeners(tirn::kMsgPrimitiveItem, 0, scene_->selected_object);
}

void C3DToolView::OnAddVirtualCube() {
  if (!CheckCamera()) return;
  auto* cube = new CVirtualCube();
  cube->position = scene_->pivot;
  scene_->AddObject(cube);
  update();
  // The other objects are unchanged, so a single add message replaces the full list.
  SendToListeners(tirn::kMsgPrimitiveItem, 2, 0);
  const int count = scene_->ObjectCount();
  tirn::ShowStatusMessage("Added a virtual cube; the scene holds " + std::to_string(count) +
                          (count == 1 ? " virtual object." : " virtual objects."));
}

void C3DToolView::OnOpenVirtualObjects() {
  if (!CheckCamera()) return;
  tirn::FileRequest request;
  request.default_extension = "vof";
  request.filter = kVofFilter;
  request.title = "Open Virtual Object File";
  if (const auto chosen = tirn::PromptService().ChooseFile(request)) {
    const VirtualObjectFileResult result = scene_->LoadObjects(chosen->path);
    // Comes before the result is examined, because a malformed file can still have added objects.
    update();
    if (!result.opened) {
      ShowViewMessage("Cannot open the virtual object file \"" + chosen->path + "\": " + result.problem + ".");
    } else {
      std::string text;
      if (result.malformed) {
        text = "The virtual object file \"" + chosen->path + "\" is malformed (" + result.problem +
               "); only the objects before the fault were loaded.";
      }
      if (!result.unreadable_models.empty()) {
        // Both problems can occur in one load; they are joined into a single message.
        if (!text.empty()) text += "\n";
        text += "These objects were left out, their models cannot be read:";
        for (const std::string& model : result.unreadable_models) text += "\n" + model;
      }
      if (!text.empty()) ShowViewMessage(text);
    }
  }
  SendObjectList();
}

bool C3DToolView::OnSaveVirtualObjects() {
  tirn::FileRequest request;
  request.save = true;
  request.default_extension = "vof";
  request.filter = kVofFilter;
  request.title = "Save Virtual Object File";
  const auto chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling returns false silently, whereas a failed write also shows a message.
  if (!chosen) return false;
  if (!scene_->SaveObjects(chosen->path)) {
    ShowViewMessage("Cannot write the virtual object file \"" + chosen->path + "\".");
    return false;
  }
  return true;
}

void C3DToolView::OnDeleteObject() {
  const int selected = scene_->selected_object;
  if (CVirtualObject* object = scene_->SelectedObject()) {
    // The object is taken out of the scene before it is deleted, and the selection is then reset
    // so it no longer names the removed entry.
    scene_->RemoveObject(selected);
    delete object;
    scene_->selected_object = -1;
    update();
  }
  // Sent even when nothing was selected and the scene is unchanged.
  SendObjectList();
}
