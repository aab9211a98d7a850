// The 3D scene of the view: cameras, camera path, reconstructed points, world axes and the user's
// virtual objects, shown through a transform the user turns, moves and scales; and the
// virtual-object files.
#pragma once

#include <GL/gl.h>

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "views/virtual_object.h"

class CameraMotion;

// The scene transform as other windows exchange it: position, rotation angles about X, Y and Z in
// radians (R = Rz Ry Rx), pivot, scale.
struct SceneTransform {
  double position[3] = {0.0, 0.0, 0.0};
  double angles[3] = {0.0, 0.0, 0.0};
  double pivot[3] = {0.0, 0.0, 0.0};
  double scale = 1.0;
};

// What reading a virtual-object file found.
struct VirtualObjectFileResult {
  bool opened = false;
  // The file ended early or held an unknown object type; the objects read before that were kept.
  bool malformed = false;
  // Objects left out because their OBJ model could not be read, with the reason.
  std::vector<std::string> unreadable_models;
  // Why the file could not be opened, or where and why it is malformed.
  std::string problem;
};

// Transform M = T(position) R S(scale); a world point X is shown at
// position + R (scale (X - pivot)) in eye coordinates. Points, cameras and objects are drawn only
// when the model has a frame and an automatic track.
class VirtualObjectScene {
 public:
  VirtualObjectScene();
  ~VirtualObjectScene();
  VirtualObjectScene(const VirtualObjectScene&) = delete;
  VirtualObjectScene& operator=(const VirtualObjectScene&) = delete;

  // The render pass in the current context; reads the global project model.
  void Render(GLenum shade_model, GLenum polygon_mode);
  // The objects alone, object i under selection name i (the name stack holding one entry).
  void DrawForPick();
  // The frustum of one frame; nothing for an index outside the frames or a frame left unposed.
  void DrawCamera(int frame);

  void GetTransform(Eigen::Vector3d& position_out, double& scale_out, Eigen::Vector3d& pivot_out,
                    Eigen::Matrix3d& rotation_out) const;
  void SetTransform(const Eigen::Vector3d& new_position, double new_scale,
                    const Eigen::Vector3d& new_pivot, const Eigen::Matrix3d& new_rotation);
  // Identity rotation, scale 1 and the position at the pivot: the world shown untransformed.
  void ResetTransform();
  // Seen exactly as by the camera (R0, t0) when the scale is 1, turned about the pivot.
  void SetFromCamera(const Eigen::Matrix3d& K, const Eigen::Matrix3d& R0, const Eigen::Vector3d& t0);

  Eigen::Matrix3d Rotation() const;
  Eigen::Matrix3d StartRotation() const;
  // Sets the rotation and the transform's rotation part (whose scale is kept).
  void SetRotation(const Eigen::Matrix3d& r);
  void RememberStartRotation();
  // M as a double matrix.
  Eigen::Matrix4d TransformMatrix() const;

  // Takes ownership.
  void AddObject(CVirtualObject* object);
  // False for an index outside the list; otherwise the entry leaves the list (the caller deletes
  // the object).
  bool RemoveObject(int index);
  CVirtualObject* SelectedObject() const;
  // Object `index` in the selected-object colour and with its box when it is the selected one,
  // else in the object colour.
  void PrepareObject(int index);
  int ObjectCount() const { return static_cast<int>(objects.size()); }

  // Writes every object; false when the file could not be written (the previous file stays).
  bool SaveObjects(const std::string& path) const;
  // Appends the file's objects after those already in the scene.
  VirtualObjectFileResult LoadObjects(const std::string& path);
  // The text of a virtual-object file of the scene's objects.
  std::string ObjectsText() const;
  // True when the objects differ from what was last written to, or read from, a file (a scene
  // that was unchanged before a file was appended counts as read from it).
  bool ObjectsChanged() const;

  Eigen::Vector3d position{0.0, 0.0, 0.0};
  double scale = 1.0;
  Eigen::Vector3d pivot{0.0, 0.0, 0.0};
  Eigen::Vector3d point_colour{0.0, 1.0, 1.0};
  double point_size = 2.0;  // replaced by the view's setting before every pass
  double camera_size = 10.0;
  Eigen::Vector3d camera_colour{0.53, 0.8, 0.92};
  double line_width = 1.5;  // replaced by the view's setting before every pass
  Eigen::Vector3d selected_colour{0.75, 0.75, 1.0};
  Eigen::Vector3d path_colour{0.8, 0.4, 0.0};
  float transform[16];
  float rotation[9];
  float start_rotation[9];
  std::vector<CVirtualObject*> objects;  // owned
  int32_t selected_object = -1;
  Eigen::Vector3d object_colour{0.7, 1.0, 0.7};
  bool show_points = true;
  bool show_objects = true;
  bool show_cameras = true;
  bool show_camera_path = true;
  bool all_cameras = false;
  bool show_world_axes = true;
  bool show_object_axes = true;
  bool show_all_points = true;
  bool show_current_points = true;
  int32_t camera_frame = 0;
  // The play control's frame, set by the view before every pass.
  int32_t current_frame = -1;

 private:
  static uint64_t Digest(const std::string& text);
  VirtualObjectFileResult ReadObjects(const std::string& path);

  // The objects' text as last written or read.
  mutable uint64_t saved_objects_digest_ = 0;

  void DrawPoints(const CameraMotion& model) const;
  // Through the camera centres of the posed frames, broken where frames were left unposed.
  void DrawCameraPath(const CameraMotion& model) const;
};

// True when the model has a frame and an automatic track: what the scene needs to draw anything.
bool SceneHasContent(const CameraMotion* model);
