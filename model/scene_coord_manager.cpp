// The scene-coordinate manager: principal-axis fits of chosen points, the frame's reversals and
// its application to the whole scene; and the floor frame that the command line sets up.
#include "model/scene_coord_manager.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/atomic_file.h"
#include "estimation/camera_matrix.h"
#include "estimation/plane_fit.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// Below this the cross product of two unit axes is taken as parallel.
constexpr double kParallel = 1e-9;

// The callers make sure there is at least one point; an empty list would divide zero by zero and
// give NaN.
Vec3 MeanOf(const std::vector<Vec3>& points) {
  Vec3 sum = Vec3::Zero();
  for (const Vec3& p : points) sum += p;
  return sum / static_cast<double>(points.size());
}

// Gram-Schmidt over the columns in the order 0, 1, 2.
Mat3 Orthonormalised(const Mat3& m) {
  // Column 0 keeps its direction, column 1 loses its part along column 0, and column 2 loses its
  // parts along both. Callers therefore put the axis that must stay exact first. Handedness is not
  // enforced here.
  Mat3 r = m;
  Vec3 c0 = r.col(0);
  NormalizeInPlace(c0);
  Vec3 c1 = r.col(1) - c0.dot(r.col(1)) * c0;
  NormalizeInPlace(c1);
  Vec3 c2 = r.col(2) - c0.dot(r.col(2)) * c0 - c1.dot(r.col(2)) * c1;
  NormalizeInPlace(c2);
  r << c0, c1, c2;
  return r;
}

}  // namespace

bool FitPrincipalAxes(const std::vector<Vec3>& points, Mat3* axes, Vec3* centre) {
  if (points.empty()) return false;
  const Vec3 m = MeanOf(points);
  Mat3 scatter = Mat3::Zero();
  // The sum is not divided by the number of points, so each singular value is a sum of squared
  // distances along its axis. Points at x = 0, 2 and 4 have mean 2 and deviations -2, 0 and 2,
  // which gives a first value of 8 and two zeros.
  for (const Vec3& p : points) scatter += (p - m) * (p - m).transpose();
  const Eigen::JacobiSVD<Mat3> svd(scatter, Eigen::ComputeFullU);
  const Vec3 w = svd.singularValues();  // decreasing
  std::printf("singular values : %f %f %f\n", w[0], w[1], w[2]);
  Mat3 u = svd.matrixU();
  // An axis's sign is free: keep the set right-handed.
  if (u.determinant() < 0.0) u.col(2) = -u.col(2);
  *axes = u;
  *centre = m;
  return true;
}

void WritePlaneMesh(const Mat4& frame, const std::string& path) {
  if (path.empty()) return;
  const Vec3 x = frame.block<3, 1>(0, 0), z = frame.block<3, 1>(0, 2), o = frame.block<3, 1>(0, 3);
  const float half_x = 200.0f, half_z = 100.0f;
  // The corners run round the rectangle, so the triangles 0 1 2 and 0 2 3 share the diagonal from
  // corner 0 to corner 2 and cover it without overlap.
  const Vec3 corners[4] = {o + half_x * x - half_z * z, o - half_x * x - half_z * z,
                           o - half_x * x + half_z * z, o + half_x * x + half_z * z};
  std::string text = "4\n2\n";
  char line[160];
  for (const Vec3& c : corners) {
    std::snprintf(line, sizeof line, "%g %g %g\n", c.x(), c.y(), c.z());
    text += line;
  }
  text += "0 1 2\n0 2 3\n";
  AtomicFileWriter writer(path);
  if (writer.IsOpen() && writer.WriteText(text)) writer.Commit();
}

Vec3 ImagePointToRay(const VideoFrame& frame, double u, double v) {
  const Mat3 K = frame.GetIntrinsicMatrix();
  // This applies the inverse of K at depth 100; the depth cancels when the ray is normalised. With
  // a focal length of 1000 and a centre of 500, u = 600 gives x = 10 against z = 100.
  const Vec3 d((u - K(0, 2)) / K(0, 0) * 100.0, (v - K(1, 2)) / K(1, 1) * 100.0, 100.0);
  Vec3 ray = frame.GetInverseRotation() * d;
  // A zero focal length makes the division infinite or NaN, which must be caught before the
  // normalisation.
  if (!ray.allFinite()) return Vec3::Zero();
  NormalizeInPlace(ray);
  return ray;
}

Vec3 IntersectLinePlane(const Vec3& p, const Vec3& d, const Vec4& plane) {
  // Putting p + s d into the plane equation and solving for s gives this quotient, so d need not
  // be unit length but must not be parallel to the plane. From p = (0, 0, 5) along (0, 0, -1) to
  // the plane z = 0, s is 5.
  const double s = -(plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3]) /
                   (plane[0] * d.x() + plane[1] * d.y() + plane[2] * d.z());
  return p + s * d;
}

}  // namespace tirn

namespace SysManger {

using tirn::Mat3;
using tirn::Vec3;

void CSceneCoordManager::SetAxes(const Mat3& axes) { scene_frame.topLeftCorner<3, 3>() = axes; }

void CSceneCoordManager::WriteMesh() const { tirn::WritePlaneMesh(scene_frame, plane_mesh_path); }

void CSceneCoordManager::StoreAxes(const Mat3& axes, const Vec3& mean) {
  SetAxes(axes);
  // The origin follows the mean of each fit until SetOrigin pins it.
  if (!origin_set) scene_frame.topRightCorner<3, 1>() = mean;
  WriteMesh();
}

void CSceneCoordManager::FitCoordinateSystem() {
  if (selected_points.size() < 3) return;
  tirn::HeightPlane plane;
  // The fit works on a copy, so selected_points keeps its values and order whatever happens to the
  // argument.
  std::vector<Vec3> copy = selected_points;
  plane.FitPlaneToPoints(copy);
  const Vec3 m = tirn::MeanOf(selected_points);
  std::printf("center:%f,%f,%f\n", m.x(), m.y(), m.z());
}

void CSceneCoordManager::FitXAxis() {
  Mat3 axes;
  Vec3 m;
  if (selected_points.size() < 2 || !tirn::FitPrincipalAxes(selected_points, &axes, &m)) return;
  const Mat3 current = Axes();
  // The sign of a singular vector is arbitrary, so X may point either way along the points;
  // ReverseXAxis turns it round.
  const Vec3 x = axes.col(0);
  const Vec3 z = current.col(2);
  Vec3 y = z.cross(x);
  // The new X along the old Z: keep the old Y's direction instead.
  if (y.norm() < tirn::kParallel) y = current.col(1) - current.col(1).dot(x) * x;
  Mat3 frame;
  frame << x, y, z;
  frame = tirn::Orthonormalised(frame);
  // Z is rebuilt from X and Y, which makes the frame right-handed. It also replaces the third
  // column when old Z was parallel to X and Gram-Schmidt had nothing left of it. With old Z = (0,
  // 0, 1) and X = (0.8, 0, 0.6), Y becomes (0, 1, 0) and Z becomes (-0.6, 0, 0.8).
  frame.col(2) = frame.col(0).cross(frame.col(1));
  StoreAxes(frame, m);
}

void CSceneCoordManager::FitZAxis() {
  Mat3 axes;
  Vec3 m;
  if (selected_points.size() < 2 || !tirn::FitPrincipalAxes(selected_points, &axes, &m)) return;
  const Mat3 current = Axes();
  const Vec3 z = axes.col(0);
  // The fitted axis stays exact; X keeps what of the old X is perpendicular to it.
  Vec3 x = current.col(0) - current.col(0).dot(z) * z;
  // Old X lies along the new Z here, so old Y is perpendicular to it and their cross product gives
  // a usable X.
  if (x.norm() < tirn::kParallel) x = current.col(1).cross(z);
  tirn::NormalizeInPlace(x);
  Mat3 frame;
  frame << x, z.cross(x), z;
  StoreAxes(frame, m);
}

void CSceneCoordManager::FitXZPlane() {
  Mat3 axes;
  Vec3 m;
  if (selected_points.size() < 2 || !tirn::FitPrincipalAxes(selected_points, &axes, &m)) return;
  const Mat3 ordered = tirn::Orthonormalised(axes);
  Mat3 frame;
  // Largest spread along X, the normal along Y, the middle spread along Z; Y's sign keeps the
  // frame right-handed.
  frame << ordered.col(0), ordered.col(1).cross(ordered.col(0)), ordered.col(1);
  StoreAxes(frame, m);
}

void CSceneCoordManager::FitXYPlane(const Vec3* up_side) {
  Mat3 axes;
  Vec3 m;
  if (selected_points.size() < 2 || !tirn::FitPrincipalAxes(selected_points, &axes, &m)) return;
  const Mat3 ordered = tirn::Orthonormalised(axes);
  const Vec3 x = ordered.col(0);
  Vec3 z = ordered.col(2);
  // Y is computed from Z afterwards, so turning Z also turns Y and the frame stays right-handed.
  // With the mean at zero, X = (1, 0, 0), Z = (0, 0, 1) and `up_side` at (0, 0, -5), the product
  // is -5, so Z becomes (0, 0, -1) and Y (0, -1, 0).
  if (up_side && (*up_side - m).dot(z) < 0.0) z = -z;
  Mat3 frame;
  frame << x, z.cross(x), z;
  StoreAxes(frame, m);
}

void CSceneCoordManager::SetOrigin() {
  if (selected_points.empty()) return;
  scene_frame.topRightCorner<3, 1>() = tirn::MeanOf(selected_points);
  origin_set = true;
  WriteMesh();
}

// Negating X alone would mirror the frame, so Y is recomputed and flips too: a half turn about Z.
void CSceneCoordManager::ReverseXAxis() {
  const Vec3 x = -scene_frame.block<3, 1>(0, 0);
  const Vec3 z = scene_frame.block<3, 1>(0, 2);
  scene_frame.block<3, 1>(0, 0) = x;
  scene_frame.block<3, 1>(0, 1) = z.cross(x);
  WriteMesh();
}

// The counterpart of ReverseXAxis: Z and Y flip, a half turn about X.
void CSceneCoordManager::ReverseZAxis() {
  const Vec3 x = scene_frame.block<3, 1>(0, 0);
  const Vec3 z = -scene_frame.block<3, 1>(0, 2);
  scene_frame.block<3, 1>(0, 2) = z;
  scene_frame.block<3, 1>(0, 1) = z.cross(x);
  WriteMesh();
}

void CSceneCoordManager::UpdateCoordinateSystem(StructureMotion& model) {
  const Mat3 r = Axes();
  const Vec3 t = Origin();
  // This maps a world point p to r^T (p - t), its coordinates in the frame. With unturned axes and
  // origin (1, 2, 0), the point (1, 2, 3) becomes (0, 0, 3). The axes must be orthonormal, because
  // the transpose serves as the inverse.
  model.TransformScene(MakePoseFromRT(r.transpose(), -r.transpose() * t));
  scene_frame.setIdentity();
}

}  // namespace SysManger

namespace tirn {

SysManger::CSceneCoordManager& SceneCoordManager() {
  // Constructed on the first call. Start-up assigns a fresh manager into this same object, so
  // references to it stay valid.
  static SysManger::CSceneCoordManager manager;
  return manager;
}

namespace {

// The 3D point of a named track: "N" an automatic track among the selected ones (the others do
// not move with the scene), "mN" a manual track.
bool TrackPoint(const StructureMotion& model, const std::string& name, Vec3* point,
                std::string* error) {
  const bool manual = !name.empty() && name[0] == 'm';
  const std::string digits = manual ? name.substr(1) : name;
  // At most 8 digits are accepted, so std::stoul below can neither overflow nor meet a sign or a
  // space. "m12" passes; "m", "-1" and "1.5" do not.
  const bool numeric = !digits.empty() && digits.size() < 9 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!numeric) {
    *error = "\"" + name + "\" names no track (N for automatic track N, mN for manual track N)";
    return false;
  }
  const size_t index = std::stoul(digits);
  const MatchSet* track = nullptr;
  if (manual) {
    if (index < model.manual_tracks.size()) track = model.manual_tracks[index];
  } else if (model.linker && index < model.linker->all_tracks.size()) {
    track = model.linker->all_tracks[index];
    const auto& selected = model.linker->selected_tracks;
    if (std::find(selected.begin(), selected.end(), track) == selected.end()) {
      *error = "automatic track " + name + " is not among the selected tracks";
      return false;
    }
  }
  // An index past the end, or an automatic track in a model without a linker, arrives here as
  // null.
  if (track == nullptr) {
    *error = "the project has no " + std::string(manual ? "manual track " : "automatic track ") + digits;
    return false;
  }
  if (!track->HasPoint()) {
    *error = "track " + name + " has no 3D point";
    return false;
  }
  *point = Vec3(track->X, track->Y, track->Z);
  return true;
}

}  // namespace

bool FitFloorFrame(StructureMotion& model, const FloorFrameRequest& request, std::string* error) {
  if (request.floor.size() < 3) {
    *error = "the floor needs at least 3 tracks";
    return false;
  }
  // A local manager leaves the shared one from SceneCoordManager untouched, and its empty path
  // suppresses the preview mesh.
  SysManger::CSceneCoordManager manager;
  manager.plane_mesh_path.clear();
  for (const std::string& name : request.floor) {
    Vec3 p;
    if (!TrackPoint(model, name, &p, error)) return false;
    manager.selected_points.push_back(p);
  }
  Mat3 axes;
  Vec3 mean;
  FitPrincipalAxes(manager.selected_points, &axes, &mean);
  {
    // The spreads are the singular values of the scatter; the middle one is zero for points on
    // a line, which span no plane.
    Mat3 scatter = Mat3::Zero();
    for (const Vec3& p : manager.selected_points) scatter += (p - mean) * (p - mean).transpose();
    const Vec3 spread = Eigen::JacobiSVD<Mat3>(scatter).singularValues();
    // Spreads are sums of squares, so the ratio 1e-12 means a width of about one millionth of the
    // length. The negated comparisons also reject NaN and points that all coincide.
    if (!(spread[1] > 1e-12 * spread[0]) || !(spread[0] > 0.0)) {
      *error = "the floor tracks lie on a line and span no plane";
      return false;
    }
  }
  Vec3 cameras = Vec3::Zero();
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) cameras += model.GetFrame(f)->GetCameraCenter();
  // Without frames the sum stays zero, and the current world origin decides which side is up.
  if (model.GetFrameCount() > 0) cameras /= model.GetFrameCount();
  manager.FitXYPlane(&cameras);

  Mat3 frame = manager.Axes();
  Vec3 origin = manager.Origin();
  const Vec3 z = frame.col(2);
  if (!request.origin.empty()) {
    Vec3 p;
    if (!TrackPoint(model, request.origin, &p, error)) return false;
    // Subtracting the height above the floor gives the foot of the track, which need not lie on
    // the floor itself. With the floor at z = 0, (3, 4, 2) gives (3, 4, 0).
    origin = p - (p - origin).dot(z) * z;
  }
  if (!request.x_from.empty()) {
    Vec3 p, q;
    if (!TrackPoint(model, request.x_from, &p, error) || !TrackPoint(model, request.x_to, &q, error))
      return false;
    // The part along the floor normal is dropped, so X stays in the floor: a difference of (3, 4,
    // 2) over a level floor gives (3, 4, 0), then (0.6, 0.8, 0).
    Vec3 x = (q - p) - (q - p).dot(z) * z;
    if (NormalizeInPlace(x) < 1e-12 * std::max(1.0, (q - p).norm())) {
      *error = "the X-axis tracks " + request.x_from + " and " + request.x_to +
               " stand one above the other on the floor";
      return false;
    }
    frame << x, z.cross(x), z;
  }
  double scale = 1.0;
  if (!request.length_from.empty()) {
    Vec3 p, q;
    if (!TrackPoint(model, request.length_from, &p, error) ||
        !TrackPoint(model, request.length_to, &q, error))
      return false;
    // Measured before the move, which is rigid and keeps distances, so the factor still holds
    // afterwards. A current distance of 0.5 and a known length of 2.5 give a scale of 5.
    const double current = (q - p).norm();
    if (!(request.length > 0.0) || !std::isfinite(request.length) || !(current > 0.0)) {
      *error = "the known length must be positive between two tracks apart";
      return false;
    }
    scale = request.length / current;
  }
  // Every check that can fail lies above this point, since the model changes from here on.
  manager.scene_frame.topLeftCorner<3, 3>() = frame;
  manager.scene_frame.topRightCorner<3, 1>() = origin;
  manager.UpdateCoordinateSystem(model);
  // Scaling works about the world origin, so it must follow the move: the new origin and the floor
  // at z = 0 then stay in place.
  if (scale != 1.0) model.ScaleScene(scale);
  return true;
}

}  // namespace tirn
