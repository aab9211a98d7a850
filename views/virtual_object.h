// Virtual objects placed into the solved scene to check a track: the cube and Wavefront models,
// their placement, drawing and their records in virtual-object files.
#pragma once

#include <GL/gl.h>

#include <Eigen/Core>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "views/wavefront_model.h"

// A placed object. A model-space point v is shown at position + R (scale (v - pivot)), R the
// rotation part of `transform`. Owned by the scene, deleted through this class.
class CVirtualObject {
 public:
  enum Type : int32_t { kCube = 0, kWavefront = 1 };

  CVirtualObject() { CVirtualObject::Reset(); }
  virtual ~CVirtualObject() = default;
  CVirtualObject(const CVirtualObject&) = delete;
  CVirtualObject& operator=(const CVirtualObject&) = delete;

  virtual void DrawGeometry() = 0;
  virtual void Reset();
  // Lines 3 to 9 of the object's record: position, scale, rotation rows, pivot, bounding box.
  virtual std::ostream& Write(std::ostream& out) const;
  // Reads what Write writes; false when the stream ended or held a non-number first (the fields
  // not read keep their values).
  virtual bool Read(std::istream& in);
  // Why the fields read cannot place the object, or empty: a value that is not finite (or too
  // large for the single-precision drawing), a scale that is not above 0, a rotation that is not
  // one.
  virtual std::string ValueProblem() const;

  // Draws in the current modelview with the given shade model and polygon mode.
  void Draw(GLenum shade_model, GLenum polygon_mode);
  // T(position) R S(scale).
  Eigen::Matrix4d GetModelMatrix() const;
  void DrawBoundingBox() const;

  Eigen::Matrix3d Rotation() const;
  Eigen::Matrix3d StartRotation() const;
  // Sets the rotation and the transform's rotation part (whose scale is kept).
  void SetRotation(const Eigen::Matrix3d& r);
  // The drag start: start rotation := rotation.
  void RememberStartRotation();

  int32_t type;
  Eigen::Vector3d position;
  double scale;
  Eigen::Vector3d pivot;
  float transform[16];       // column-major; only the upper-left 3 x 3 ever changes
  float rotation[9];         // column-major 3 x 3
  float start_rotation[9];   // column-major 3 x 3
  Eigen::Vector3d colour;
  bool show_axes;
  bool show_box;
  double box[6];  // x min, x max, y min, y max, z min, z max (model space)
};

class CVirtualCube : public CVirtualObject {
 public:
  CVirtualCube() { CVirtualCube::Reset(); }
  void DrawGeometry() override;
  void Reset() override;
  std::ostream& Write(std::ostream& out) const override;
  bool Read(std::istream& in) override;
  std::string ValueProblem() const override;

  double half_size;
};

class CWavefrontObject : public CVirtualObject {
 public:
  CWavefrontObject() { CWavefrontObject::Reset(); }
  // Loads the model at once; see HasModel.
  explicit CWavefrontObject(const std::string& path);

  void DrawGeometry() override;
  void Reset() override;
  std::ostream& Write(std::ostream& out) const override;
  // The path is the rest of the type's line or, when that is blank, the whole next line (trimmed),
  // so a path with blanks survives a save and load. Loads the model, then reads the base fields.
  bool Read(std::istream& in) override;

  // Reads, unitizes and gives normals to the model; its pivot and box come from the vertices.
  // False, with the reason in LoadError, when the file cannot be read or has no vertex; the
  // object then has no model, its pivot and box stay as they were, and it must not be shown.
  bool Load(const std::string& path);
  bool HasModel() const { return model_ != nullptr; }
  const std::string& LoadError() const { return load_error_; }

  std::string path;

 private:
  std::unique_ptr<tirn::WavefrontModel> model_;
  std::string load_error_;
};

// The four elements of a column-major 3 x 3 array and a 4 x 4 transform that hold R(i, j).
inline int Element3(int i, int j) { return 3 * j + i; }
inline int Element4(int i, int j) { return 4 * j + i; }
// The axes at the origin: X red, Y green, Z blue, each a solid cylinder of radius L/100 up to L
// and a cone of base radius L/40 and height L/10 beyond it, and a yellow ball of radius L/70 at
// the origin. Lit; the lighting switch is restored afterwards.
void DrawAxes(double length);
// Rotation parts as double matrices and back.
Eigen::Matrix3d Matrix3FromColumnMajor(const float* values);
void Matrix3ToColumnMajor(const Eigen::Matrix3d& m, float* values);
// The placement matrix T(position) R S(scale), R the rotation part of the transform.
Eigen::Matrix4d PlacementMatrix(const Eigen::Vector3d& position, const float* transform, double scale);
// Identity into a transform, a rotation and a start rotation.
void ResetRotationArrays(float* transform, float* rotation, float* start_rotation);
// r into the rotation, the start rotation and the transform's upper-left 3 x 3.
void SetRotationArrays(const Eigen::Matrix3d& r, float* transform, float* rotation,
                       float* start_rotation);
// Shade model, polygon mode, depth test, white specular material and light 0, colour material and
// normalised normals: the state objects and the scene draw in. Lighting itself is left as it is.
void BeginShadedDrawing(GLenum shade_model, GLenum polygon_mode);
// Writes r into the upper-left 3 x 3 of a transform, keeping the scale already there:
// k = sqrt(sum of the squares of the nine entries / 3), entries := k r.
void SetTransformRotationKeepingScale(float* transform, const Eigen::Matrix3d& r);
