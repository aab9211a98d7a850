// Virtual objects: defaults, placement, drawing and their records in virtual-object files.
#include "views/virtual_object.h"

#include <GL/glu.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace {

// Rows of three values, each followed by one blank, as the file lays them out.
void WriteVectorLine(std::ostream& out, const Eigen::Vector3d& v) {
  out << v.x() << ' ' << v.y() << ' ' << v.z() << " \n";
}

bool ReadVector(std::istream& in, Eigen::Vector3d& v) {
  for (int i = 0; i < 3; ++i) {
    if (!(in >> v[i])) return false;
  }
  return true;
}

// Objects are drawn in single precision, through a scene transform of their own: values beyond
// this would overflow on the way to the screen.
constexpr double kMaxObjectMagnitude = 1e30;
// How far a rotation read back from 6 significant digits (or typed by hand) may be from one.
constexpr double kRotationTolerance = 1e-3;

bool IsPlaceableValue(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxObjectMagnitude; }

std::string ObjectValueText(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// Trims blanks, tabs and a carriage return left by a file with CRLF line ends.
std::string TrimObjectPath(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  // Only the ends are cut, so blanks inside a name survive: "  my models\a.obj" followed by a
  // carriage return becomes "my models/a.obj".
  std::string path = text.substr(first, last - first + 1);
  // Files written on another system may separate folders with backslashes.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A solid cylinder along +Z from 0 to `height`, radii at both ends, with its end caps.
void DrawSolidCylinderZ(GLUquadric* quadric, double base, double top, double height) {
  gluCylinder(quadric, base, top, height, 16, 1);
  // A disk lies in the plane z = 0 with its normals along +Z, which at the base points into the
  // solid. GLU_INSIDE turns them outwards. The switch back is needed for the top cap and because
  // DrawAxes reuses the quadric.
  gluQuadricOrientation(quadric, GLU_INSIDE);
  gluDisk(quadric, 0.0, base, 16, 1);
  gluQuadricOrientation(quadric, GLU_OUTSIDE);
  if (top > 0.0) {
    glPushMatrix();
    glTranslated(0.0, 0.0, height);
    gluDisk(quadric, 0.0, top, 16, 1);
    glPopMatrix();
  }
}

}  // namespace

Eigen::Matrix3d Matrix3FromColumnMajor(const float* values) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = values[Element3(i, j)];
  }
  return m;
}

void Matrix3ToColumnMajor(const Eigen::Matrix3d& m, float* values) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) values[Element3(i, j)] = static_cast<float>(m(i, j));
  }
}

Eigen::Matrix4d PlacementMatrix(const Eigen::Vector3d& position, const float* transform, double scale) {
  const Eigen::Matrix4d r = Eigen::Map<const Eigen::Matrix4f>(transform).cast<double>();
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = position;
  Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
  s.diagonal().head<3>().setConstant(scale);
  // The rightmost factor acts first: with scale 100, no rotation and position (1, 0, 0), the point
  // (0.01, 0, 0) goes to (2, 0, 0). The pivot is not part of this matrix, so the drawing code has
  // to subtract it from the point beforehand.
  return t * r * s;
}

void ResetRotationArrays(float* transform, float* rotation, float* start_rotation) {
  const Eigen::Matrix4f identity4 = Eigen::Matrix4f::Identity();
  std::copy(identity4.data(), identity4.data() + 16, transform);
  Matrix3ToColumnMajor(Eigen::Matrix3d::Identity(), rotation);
  Matrix3ToColumnMajor(Eigen::Matrix3d::Identity(), start_rotation);
}

void SetRotationArrays(const Eigen::Matrix3d& r, float* transform, float* rotation,
                       float* start_rotation) {
  Matrix3ToColumnMajor(r, rotation);
  Matrix3ToColumnMajor(r, start_rotation);
  for (int i = 0; i < 3; ++i) {
    // Copied from the narrowed array, so transform and rotation hold identical floats. A scale the
    // transform carried is overwritten here; SetTransformRotationKeepingScale preserves it.
    for (int j = 0; j < 3; ++j) transform[Element4(i, j)] = rotation[Element3(i, j)];
  }
}

void BeginShadedDrawing(GLenum shade_model, GLenum polygon_mode) {
  glShadeModel(shade_model);
  glPolygonMode(GL_FRONT_AND_BACK, polygon_mode);
  glEnable(GL_DEPTH_TEST);
  const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, white);
  glMaterialf(GL_FRONT, GL_SHININESS, 100.0f);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glEnable(GL_LIGHT0);
  glEnable(GL_COLOR_MATERIAL);
  // Scaling in the modelview also changes the length of normals; without renormalising, the
  // brightness would depend on the object's scale.
  glEnable(GL_NORMALIZE);
}

void SetTransformRotationKeepingScale(float* transform, const Eigen::Matrix3d& r) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sum += static_cast<double>(transform[Element4(i, j)]) * transform[Element4(i, j)];
  }
  // The nine squares of a pure rotation sum to 3, so twice a rotation gives 12, 12 / 3 = 4 and k =
  // 2. An all-zero part gives k = 0 and stays zero.
  const double k = std::sqrt(sum / 3.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) transform[Element4(i, j)] = static_cast<float>(k * r(i, j));
  }
}

void DrawAxes(double length) {
  const GLboolean was_lit = glIsEnabled(GL_LIGHTING);
  glEnable(GL_LIGHTING);
  GLUquadric* quadric = gluNewQuadric();
  gluQuadricNormals(quadric, GLU_SMOOTH);
  struct Axis {
    float r, g, b;
    double angle, x, y;  // turns +Z onto the axis
  };
  // A turn of 90 degrees about Y takes +Z to +X, and one of -90 about X takes +Z to +Y; Z needs no
  // turn.
  const Axis axes[] = {{1, 0, 0, 90.0, 0.0, 1.0}, {0, 1, 0, -90.0, 1.0, 0.0}, {0, 0, 1, 0.0, 0.0, 0.0}};
  for (const Axis& axis : axes) {
    glColor3f(axis.r, axis.g, axis.b);
    glPushMatrix();
    if (axis.angle != 0.0) glRotated(axis.angle, axis.x, axis.y, 0.0);
    DrawSolidCylinderZ(quadric, length / 100.0, length / 100.0, length);
    glTranslated(0.0, 0.0, length);
    DrawSolidCylinderZ(quadric, length / 40.0, 0.0, length / 10.0);
    glPopMatrix();
  }
  glColor3f(1.0f, 1.0f, 0.0f);
  gluSphere(quadric, length / 70.0, 16, 16);
  gluDeleteQuadric(quadric);
  if (!was_lit) glDisable(GL_LIGHTING);
}

// --- CVirtualObject ---

void CVirtualObject::Reset() {
  // Belongs to neither derived class; their Reset calls this one first and then sets the real
  // type.
  type = -1;
  position.setZero();
  scale = 100.0;
  pivot.setZero();
  ResetRotationArrays(transform, rotation, start_rotation);
  colour = Eigen::Vector3d(0.7, 1.0, 0.7);
  show_axes = true;
  show_box = true;
  for (double& b : box) b = 0.0;
}

std::ostream& CVirtualObject::Write(std::ostream& out) const {
  WriteVectorLine(out, position);
  out << scale << '\n';
  for (int i = 0; i < 3; ++i) {
    // Written row by row although the array holds columns. Locale and precision are the stream's:
    // at the default 6 digits a reloaded matrix is a rotation only approximately, which
    // ValueProblem allows for.
    for (int j = 0; j < 3; ++j) out << rotation[Element3(i, j)] << ' ';
    out << '\n';
  }
  WriteVectorLine(out, pivot);
  for (int i = 0; i < 6; ++i) out << (i ? " " : "") << box[i];
  out << '\n';
  return out;
}

bool CVirtualObject::Read(std::istream& in) {
  if (!ReadVector(in, position) || !(in >> scale)) return false;
  // Reads into a copy, so a record that breaks off within the nine values leaves all three
  // rotation arrays as they were.
  Eigen::Matrix3d r = Rotation();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!(in >> r(i, j))) return false;
    }
  }
  SetRotationArrays(r, transform, rotation, start_rotation);
  if (!ReadVector(in, pivot)) return false;
  for (double& b : box) {
    if (!(in >> b)) return false;
  }
  return true;
}

std::string CVirtualObject::ValueProblem() const {
  const struct {
    const char* name;
    const double* values;
    int count;
  } fields[] = {{"position", position.data(), 3}, {"scale", &scale, 1}, {"pivot", pivot.data(), 3},
                {"bounding box", box, 6}};
  for (const auto& field : fields) {
    for (int i = 0; i < field.count; ++i) {
      if (!IsPlaceableValue(field.values[i])) {
        return std::string("the ") + field.name + " holds " + ObjectValueText(field.values[i]);
      }
    }
  }
  if (!(scale > 0.0)) return "the scale " + ObjectValueText(scale) + " is not above 0";
  const Eigen::Matrix3d r = Rotation();
  // Orthonormal columns alone would admit a mirror: diag(1, 1, -1) passes the first test, but its
  // determinant of -1 is 2 away from 1. Finiteness is tested first because a NaN compares false
  // with the tolerance and could slip through.
  if (!r.allFinite() || (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() > kRotationTolerance ||
      std::fabs(r.determinant() - 1.0) > kRotationTolerance) {
    return "the rotation matrix is not a rotation";
  }
  return std::string();
}

Eigen::Matrix3d CVirtualObject::Rotation() const { return Matrix3FromColumnMajor(rotation); }
Eigen::Matrix3d CVirtualObject::StartRotation() const { return Matrix3FromColumnMajor(start_rotation); }

void CVirtualObject::SetRotation(const Eigen::Matrix3d& r) {
  Matrix3ToColumnMajor(r, rotation);
  // The start rotation stays untouched, so a drag can keep composing its turns with the
  // orientation it began from.
  SetTransformRotationKeepingScale(transform, r);
}

void CVirtualObject::RememberStartRotation() { std::copy(rotation, rotation + 9, start_rotation); }

Eigen::Matrix4d CVirtualObject::GetModelMatrix() const {
  return PlacementMatrix(position, transform, scale);
}

void CVirtualObject::Draw(GLenum shade_model, GLenum polygon_mode) {
  BeginShadedDrawing(shade_model, polygon_mode);
  glEnable(GL_LIGHTING);

  glPushMatrix();
  const Eigen::Matrix4f model = GetModelMatrix().cast<float>();
  glMultMatrixf(model.data());
  // Issued last, so it acts on vertices first: the pivot moves to the origin, and scale and
  // rotation then work about it. A vertex equal to the pivot lands at position.
  glTranslated(-pivot.x(), -pivot.y(), -pivot.z());
  if (show_axes) DrawAxes(1.0);
  // Set after the axes, which leave yellow as the current colour.
  glColor3d(colour.x(), colour.y(), colour.z());
  DrawGeometry();
  if (show_box) DrawBoundingBox();
  glPopMatrix();
  glDisable(GL_LIGHTING);
}

void CVirtualObject::DrawBoundingBox() const {
  glDisable(GL_LIGHTING);
  glColor3f(1.0f, 1.0f, 1.0f);
  glLineWidth(1.0f);
  const double x[2] = {box[0], box[1]};
  const double y[2] = {box[2], box[3]};
  const double z[2] = {box[4], box[5]};
  for (const double depth : z) {
    glBegin(GL_LINE_LOOP);
    glVertex3d(x[0], y[0], depth);
    glVertex3d(x[0], y[1], depth);
    glVertex3d(x[1], y[1], depth);
    glVertex3d(x[1], y[0], depth);
    glEnd();
  }
  glBegin(GL_LINES);
  for (const double xc : x) {
    for (const double yc : y) {
      glVertex3d(xc, yc, z[0]);
      glVertex3d(xc, yc, z[1]);
    }
  }
  glEnd();
  glEnable(GL_LIGHTING);
}

// --- CVirtualCube ---

void CVirtualCube::Reset() {
  // Has to come first: the base sets type to -1 and empties the box, which the lines below
  // replace.
  CVirtualObject::Reset();
  half_size = 0.5;
  type = kCube;
  // Even indices are minima and odd ones maxima: half size 0.5 gives -0.6 and 0.6 on each axis. A
  // later change of half_size does not move the box.
  for (int i = 0; i < 6; ++i) box[i] = (i % 2 ? 1.0 : -1.0) * (half_size + 0.1);
}

std::ostream& CVirtualCube::Write(std::ostream& out) const {
  out << half_size << '\n';
  return CVirtualObject::Write(out);
}

bool CVirtualCube::Read(std::istream& in) {
  if (!(in >> half_size)) return false;
  return CVirtualObject::Read(in);
}

std::string CVirtualCube::ValueProblem() const {
  if (!IsPlaceableValue(half_size) || !(half_size > 0.0)) {
    return "the half size " + ObjectValueText(half_size) + " is not a number above 0";
  }
  return CVirtualObject::ValueProblem();
}

void CVirtualCube::DrawGeometry() {
  // Unlit, so the face colours show unshaded. They replace the object colour that Draw set,
  // selected or not.
  glDisable(GL_LIGHTING);
  const double h = half_size;
  struct Face {
    int axis;
    double sign;
    float r, g, b;
  };
  // Each face its own colour: the cube shows its orientation at a glance.
  const Face faces[] = {{2, 1, 1, 0, 0}, {2, -1, 0, 1, 0}, {1, 1, 0, 0, 1},
                        {1, -1, 1, 1, 0}, {0, 1, 0, 0, 0}, {0, -1, 1, 1, 1}};
  glBegin(GL_QUADS);
  for (const Face& face : faces) {
    const int u = (face.axis + 1) % 3;
    const int v = (face.axis + 2) % 3;
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    normal[face.axis] = face.sign;
    glColor3f(face.r, face.g, face.b);
    glNormal3d(normal.x(), normal.y(), normal.z());
    const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    for (const auto& corner : corners) {
      Eigen::Vector3d p = normal * h;
      p[u] = corner[0];
      // Mirroring v on the negative side keeps the corners counterclockwise as seen from outside,
      // on all six faces.
      p[v] = face.sign > 0 ? corner[1] : -corner[1];
      glVertex3d(p.x(), p.y(), p.z());
    }
  }
  glEnd();
}

// --- CWavefrontObject ---

CWavefrontObject::CWavefrontObject(const std::string& obj_path) {
  CWavefrontObject::Reset();
  Load(obj_path);
}

void CWavefrontObject::Reset() {
  CVirtualObject::Reset();
  type = kWavefront;
  model_.reset();
}

bool CWavefrontObject::Load(const std::string& obj_path) {
  // Kept even when loading fails, so the object can still be named in a message.
  path = obj_path;
  model_.reset();
  load_error_.clear();
  auto model = std::make_unique<tirn::WavefrontModel>();
  if (!tirn::ReadWavefrontModel(obj_path, model.get(), &load_error_)) return false;
  // Unitizing changes the vertices, so it goes before the loop that derives pivot and box;
  // otherwise these would not match what is drawn.
  tirn::UnitizeModel(*model);
  tirn::ComputeFacetNormals(*model);
  tirn::ComputeVertexNormals(*model, 90.0);

  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  // Relies on the reader having refused a model without vertices: front() and the division by the
  // count need at least one.
  Eigen::Vector3d low = model->vertices.front().cast<double>();
  Eigen::Vector3d high = low;
  for (const Eigen::Vector3f& v : model->vertices) {
    sum += v.cast<double>();
    low = low.cwiseMin(v.cast<double>());
    high = high.cwiseMax(v.cast<double>());
  }
  // The mean of the vertices, not the middle of the box: x values 0, 0 and 3 give pivot 1, while
  // the box runs from -0.1 to 3.1.
  pivot = sum / static_cast<double>(model->vertices.size());
  for (int axis = 0; axis < 3; ++axis) {
    box[2 * axis] = low[axis] - 0.1;
    box[2 * axis + 1] = high[axis] + 0.1;
  }
  model_ = std::move(model);
  return true;
}

std::ostream& CWavefrontObject::Write(std::ostream& out) const {
  out << path << '\n';
  return CVirtualObject::Write(out);
}

bool CWavefrontObject::Read(std::istream& in) {
  std::string line;
  std::getline(in, line);  // the rest of the type's line
  std::string obj_path = TrimObjectPath(line);
  // Extracting the type with >> leaves its line end in the stream, so in a file made by Write the
  // first line read is blank and the path comes from the next one.
  if (obj_path.empty()) {
    if (!std::getline(in, line)) return false;
    obj_path = TrimObjectPath(line);
  }
  // The result is not passed on: the base fields still have to be consumed so that the next object
  // is read from the right place. Reading them second also lets the stored pivot and box replace
  // those computed from the model.
  Load(obj_path);
  return CVirtualObject::Read(in);
}

void CWavefrontObject::DrawGeometry() {
  if (!model_) return;
  glEnable(GL_LIGHTING);
  tirn::DrawModelSmooth(*model_);
}
