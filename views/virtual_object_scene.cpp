// The 3D scene: render pass, cameras, picking pass, transform operations and object files.
#include "views/virtual_object_scene.h"

#include <cmath>
#include <functional>
#include <locale>
#include <sstream>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace {

// A half turn about X with determinant 1, so a rotation multiplied by it remains a rotation. It
// takes (0, 1, 5) to (0, -1, -5).
const Eigen::Matrix3d kEyeFlip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();

bool TrackHasPoint(const MatchSet* track) {
  return track != nullptr && track->HasPoint();
}

}  // namespace

bool SceneHasContent(const CameraMotion* model) {
  // The linker test also covers DrawPoints, which uses model.linker without checking it. While
  // this returns false, Render and DrawForPick leave out the objects too.
  return model != nullptr && model->GetFrameCount() > 0 && model->linker != nullptr &&
         !model->linker->all_tracks.empty();
}

VirtualObjectScene::VirtualObjectScene() {
  ResetRotationArrays(transform, rotation, start_rotation);
  saved_objects_digest_ = Digest(ObjectsText());  // no objects: nothing to save
}

VirtualObjectScene::~VirtualObjectScene() {
  for (CVirtualObject* object : objects) delete object;
}

Eigen::Matrix3d VirtualObjectScene::Rotation() const { return Matrix3FromColumnMajor(rotation); }
Eigen::Matrix3d VirtualObjectScene::StartRotation() const {
  return Matrix3FromColumnMajor(start_rotation);
}

void VirtualObjectScene::SetRotation(const Eigen::Matrix3d& r) {
  Matrix3ToColumnMajor(r, rotation);
  SetTransformRotationKeepingScale(transform, r);
}

void VirtualObjectScene::RememberStartRotation() {
  std::copy(rotation, rotation + 9, start_rotation);
}

Eigen::Matrix4d VirtualObjectScene::TransformMatrix() const {
  return PlacementMatrix(position, transform, scale);
}

void VirtualObjectScene::GetTransform(Eigen::Vector3d& position_out, double& scale_out,
                                      Eigen::Vector3d& pivot_out,
                                      Eigen::Matrix3d& rotation_out) const {
  position_out = position;
  scale_out = scale;
  pivot_out = pivot;
  rotation_out = Rotation();
}

void VirtualObjectScene::SetTransform(const Eigen::Vector3d& new_position, double new_scale,
                                      const Eigen::Vector3d& new_pivot,
                                      const Eigen::Matrix3d& new_rotation) {
  position = new_position;
  scale = new_scale;
  pivot = new_pivot;
  SetRotationArrays(new_rotation, transform, rotation, start_rotation);
}

void VirtualObjectScene::ResetTransform() {
  // Position equal to pivot with scale 1 gives p + (v - p) = v, so scene points keep their own
  // coordinates.
  SetTransform(pivot, 1.0, pivot, Eigen::Matrix3d::Identity());
}

void VirtualObjectScene::SetFromCamera(const Eigen::Matrix3d& /*K*/, const Eigen::Matrix3d& R0,
                                       const Eigen::Vector3d& t0) {
  // Eye coordinates look down -Z with +Y up; the camera looks down +Z with y down.
  const Eigen::Matrix3d m = kEyeFlip * R0;
  // With scale 1 a point x is shown at position + m (x - pivot) = F t0 + m x = F (R0 x + t0), F
  // being the flip: the camera's own view of it. Other scales keep the pivot in its place in that
  // view and resize about it. The start rotation is replaced as well.
  SetTransform(kEyeFlip * t0 + m * pivot, scale, pivot, m);
}

void VirtualObjectScene::AddObject(CVirtualObject* object) { objects.push_back(object); }

bool VirtualObjectScene::RemoveObject(int index) {
  if (index < 0 || index >= ObjectCount()) return false;
  // Only the pointer leaves the list: the object is not deleted, so the caller has to fetch it
  // first. Later objects move down by one while selected_object keeps its number.
  objects.erase(objects.begin() + index);
  return true;
}

CVirtualObject* VirtualObjectScene::SelectedObject() const {
  return selected_object >= 0 && selected_object < ObjectCount() ? objects[selected_object]
                                                                 : nullptr;
}

// --- drawing ---

void VirtualObjectScene::PrepareObject(int index) {
  CVirtualObject* object = objects[index];
  object->colour = index == selected_object ? selected_colour : object_colour;
  object->show_box = index == selected_object;
}

void VirtualObjectScene::Render(GLenum shade_model, GLenum polygon_mode) {
  BeginShadedDrawing(shade_model, polygon_mode);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPushMatrix();
  const Eigen::Matrix4f m = TransformMatrix().cast<float>();
  glMultMatrixf(m.data());
  const CameraMotion* model = tirn::GlobalModel();
  if (SceneHasContent(model)) {
    glTranslated(-pivot.x(), -pivot.y(), -pivot.z());
    if (show_world_axes) DrawAxes(100.0);
    glEnable(GL_POINT_SMOOTH);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    if (show_points) DrawPoints(*model);
    if (show_cameras) {
      if (all_cameras) {
        for (int i = 0; i < model->GetFrameCount(); ++i) DrawCamera(i);
      } else {
        DrawCamera(camera_frame);
      }
    }
    if (show_camera_path) DrawCameraPath(*model);
    if (show_objects) {
      for (int i = 0; i < ObjectCount(); ++i) {
        PrepareObject(i);
        objects[i]->show_axes = show_object_axes;
        objects[i]->Draw(shade_model, polygon_mode);
      }
    }
  }
  glPopMatrix();
}

void VirtualObjectScene::DrawPoints(const CameraMotion& model) const {
  if (show_current_points) {
    if (const VideoFrame* frame = model.GetFrame(current_frame)) {
      // One unit larger than the other points, so that a current point remains visible around its
      // copy from the pass below.
      glPointSize(static_cast<float>(point_size + 1.0));
      glColor3f(1.0f, 1.0f, 0.0f);
      glBegin(GL_POINTS);
      for (const FeaturePoint& feature : frame->features) {
        if (TrackHasPoint(feature.track)) {
          glVertex3d(feature.track->X, feature.track->Y, feature.track->Z);
        }
      }
      glEnd();
    }
  }
  if (show_all_points) {
    glPointSize(static_cast<float>(point_size));
    // A track without a colour entry keeps the colour of the point before it.
    glColor3d(point_colour.x(), point_colour.y(), point_colour.z());
    glBegin(GL_POINTS);
    for (const MatchSet* track : model.linker->all_tracks) {
      if (!TrackHasPoint(track)) continue;
      // A negative index has to be caught before the cast, which would turn -1 into a huge
      // unsigned number.
      if (track->index >= 0 && static_cast<size_t>(track->index) < model.track_colors.size()) {
        const auto& c = model.track_colors[static_cast<size_t>(track->index)];
        glColor3d(c.red / 255.0, c.green / 255.0, c.blue / 255.0);
      }
      glVertex3d(track->X, track->Y, track->Z);
    }
    glEnd();
  }
}

void VirtualObjectScene::DrawCameraPath(const CameraMotion& model) const {
  glLineWidth(static_cast<float>(line_width));
  glColor3d(path_colour.x(), path_colour.y(), path_colour.z());
  // The path breaks where frames were left unposed: they have no camera to pass through.
  bool in_strip = false;
  for (int i = 0; i < model.GetFrameCount(); ++i) {
    const VideoFrame& frame = *model.GetFrame(i);
    if (!tirn::IsFramePosed(frame)) {
      // A strip is closed at each gap: with frame 2 of 0 to 4 unposed, one strip joins 0 and 1 and
      // another 3 and 4. A posed frame alone between gaps draws no line.
      if (in_strip) glEnd();
      in_strip = false;
      continue;
    }
    if (!in_strip) glBegin(GL_LINE_STRIP);
    in_strip = true;
    const Eigen::Vector3d c = frame.GetCameraCenter();
    glVertex3d(c.x(), c.y(), c.z());
  }
  if (in_strip) glEnd();
}

void VirtualObjectScene::DrawCamera(int frame_index) {
  const CameraMotion* model = tirn::GlobalModel();
  const VideoFrame* frame = model ? model->GetFrame(frame_index) : nullptr;
  if (frame == nullptr || model->image_width <= 0 || !tirn::IsFramePosed(*frame)) return;
  const Eigen::Matrix3d r = frame->GetInverseRotation();
  const Eigen::Vector3d c = frame->GetCameraCenter();
  const double s = camera_size;
  const double w = model->image_width;
  const double h = model->image_height;
  // Scales the camera's pixel geometry to a base of width s: focal length 1000, image 2000 x 1000
  // and s = 10 give d = 5, half width 5 and half height 2.5, so the pyramid keeps the real field
  // of view. The absolute value keeps the base on the +Z side.
  const double d = std::abs(frame->K(0, 0) * frame->focal_scale) * s / w;
  const Eigen::Vector3d corners[4] = {r * Eigen::Vector3d(-s / 2, h * s / (2 * w), d) + c,
                                      r * Eigen::Vector3d(s / 2, h * s / (2 * w), d) + c,
                                      r * Eigen::Vector3d(s / 2, -h * s / (2 * w), d) + c,
                                      r * Eigen::Vector3d(-s / 2, -h * s / (2 * w), d) + c};
  glLineWidth(static_cast<float>(line_width));
  glColor3d(camera_colour.x(), camera_colour.y(), camera_colour.z());
  glBegin(GL_LINES);
  for (const Eigen::Vector3d& corner : corners) {
    glVertex3d(c.x(), c.y(), c.z());
    glVertex3d(corner.x(), corner.y(), corner.z());
  }
  glEnd();
  glBegin(GL_LINE_LOOP);
  for (const Eigen::Vector3d& corner : corners) glVertex3d(corner.x(), corner.y(), corner.z());
  glEnd();
}

void VirtualObjectScene::DrawForPick() {
  glMatrixMode(GL_MODELVIEW);
  // Unlike Render, this does not load the identity: the modelview matrix in force at the call
  // stays part of the product.
  glPushMatrix();
  const Eigen::Matrix4f m = TransformMatrix().cast<float>();
  glMultMatrixf(m.data());
  if (SceneHasContent(tirn::GlobalModel())) {
    glTranslated(-pivot.x(), -pivot.y(), -pivot.z());
    for (int i = 0; i < ObjectCount(); ++i) {
      PrepareObject(i);
      // Axes would enlarge the area that answers to a pick. The selected object's box is still
      // drawn and counts as part of it.
      objects[i]->show_axes = false;
      objects[i]->Draw(GL_SMOOTH, GL_FILL);
      // A name applies to what is drawn afterwards, so object i is drawn under name i, and the
      // first under the name the caller left on the stack. In selection mode that stack must not
      // be empty, or the call fails.
      glLoadName(static_cast<GLuint>(i + 1));
    }
  }
  glPopMatrix();
}

// --- files ---

std::string VirtualObjectScene::ObjectsText() const {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << objects.size() << '\n';
  for (const CVirtualObject* object : objects) {
    text << object->type << '\n';
    object->Write(text);
  }
  return text.str();
}

uint64_t VirtualObjectScene::Digest(const std::string& text) { return std::hash<std::string>()(text); }

bool VirtualObjectScene::ObjectsChanged() const {
  // Compares the text a save would write: an edit that was undone counts as no change, and so does
  // one lost beyond the 6 printed digits or made to colours and display switches, which are not
  // written.
  return Digest(ObjectsText()) != saved_objects_digest_;
}

bool VirtualObjectScene::SaveObjects(const std::string& path) const {
  const std::string text = ObjectsText();
  tirn::AtomicFileWriter writer(path);
  if (!(writer.IsOpen() && writer.WriteText(text) && writer.Commit())) return false;
  // Updated after the commit and from the very text written, so a failed save leaves the former
  // digest in place.
  saved_objects_digest_ = Digest(text);
  return true;
}

VirtualObjectFileResult VirtualObjectScene::LoadObjects(const std::string& path) {
  // Has to be asked before reading, which appends to the list. Unsaved edits remain unsaved after
  // a load; otherwise the objects now present become the new base, also when the file broke off
  // partway.
  const bool was_saved = !ObjectsChanged();
  VirtualObjectFileResult result = ReadObjects(path);
  if (result.opened && was_saved) saved_objects_digest_ = Digest(ObjectsText());
  return result;
}

VirtualObjectFileResult VirtualObjectScene::ReadObjects(const std::string& path) {
  VirtualObjectFileResult result;
  // Regular files only: a pipe would keep the window waiting for a writer for good.
  constexpr uint64_t kMaxVirtualObjectFileBytes = uint64_t{64} << 20;
  std::vector<char> bytes;
  if (!tirn::ReadRegularFile(path, bytes, result.problem, kMaxVirtualObjectFileBytes)) return result;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  in.imbue(std::locale::classic());
  result.opened = true;
  // Objects added before the fault stay in the scene. A negative number stands for the file as a
  // whole; others are counted from 1 in the message, so index 0 becomes "object 1".
  auto malformed = [&result](int64_t object, const std::string& why) {
    result.malformed = true;
    result.problem = object < 0 ? why : "object " + std::to_string(object + 1) + ": " + why;
    return result;
  };
  int64_t count = 0;
  if (!(in >> count) || count < 0) return malformed(-1, "no object count");
  for (int64_t i = 0; i < count; ++i) {
    int32_t object_type = -1;
    // A failed extraction may store 0, which would pass for a cube, so the type is set back to -1.
    if (!(in >> object_type)) object_type = -1;
    CVirtualObject* object = nullptr;
    if (object_type == CVirtualObject::kCube) {
      object = new CVirtualCube();
    } else if (object_type == CVirtualObject::kWavefront) {
      object = new CWavefrontObject();
    } else {
      // Whatever follows an unknown type cannot be told apart from the next object's fields.
      return malformed(i, "no object type 0 (cube) or 1 (Wavefront model)");
    }
    // A false result has two causes, told apart by eof: a file ending right after the scale leaves
    // an identity rotation, which can still be placed, while a stray word stops the reading before
    // the end.
    const bool complete = object->Read(in);
    // An object cut short by the end of the file keeps the defaults of the fields it lacks; a
    // word that is no number, or a value that is no placement, refuses the object.
    const std::string value_problem =
        complete || in.eof() ? object->ValueProblem() : std::string("a value is not a number");
    if (!value_problem.empty()) {
      delete object;
      return malformed(i, value_problem);
    }
    auto* wavefront = dynamic_cast<CWavefrontObject*>(object);
    // The fields were consumed despite the missing model, so reading goes on with the next object.
    // The message is built before the delete, since it uses the object's path and error.
    if (wavefront != nullptr && !wavefront->HasModel()) {
      result.unreadable_models.push_back(wavefront->path + ": " + wavefront->LoadError());
      delete object;
    } else {
      AddObject(object);
    }
    // Tested after the object was added: a shortened object with usable values is kept, and then
    // reading stops because nothing can follow it.
    if (!complete) return malformed(i, "the file ends inside the object");
  }
  return result;
}
