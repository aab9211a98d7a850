// A user-defined coordinate frame of the reconstructed scene, shaped from chosen 3D points (axis
// and plane fits, origin, axis reversals) and finally made the world frame of the whole scene.
#pragma once

#include <string>
#include <vector>

#include "base/math_types.h"

class StructureMotion;
class VideoFrame;

namespace tirn {

// Principal axes of points about their mean: the columns of `axes` ordered by decreasing spread
// (a right-handed set), and the mean in `centre`. Prints the singular values of the scatter.
// Equal spreads keep the order of the decomposition. False, nothing written, without points.
bool FitPrincipalAxes(const std::vector<Vec3>& points, Mat3* axes, Vec3* centre);

// "plane.tm": a 400 by 200 rectangle in the frame's XZ plane centred on its origin, as a mesh of
// 4 vertices and 2 triangles. Failures to write are ignored (the file is a preview).
void WritePlaneMesh(const Mat4& frame, const std::string& path = "plane.tm");

// The world direction of the viewing ray through pixel (u, v) of a frame, unit length (zero for
// a degenerate intrinsic matrix). Skew is ignored.
Vec3 ImagePointToRay(const VideoFrame& frame, double u, double v);
// The point p + s d on the plane a x + b y + c z + e = 0.
Vec3 IntersectLinePlane(const Vec3& p, const Vec3& d, const Vec4& plane);

}  // namespace tirn

namespace SysManger {

// Columns 0, 1, 2 of the frame are its X, Y and Z axes in world coordinates, column 3 its origin.
// Every change keeps the axes a right-handed orthonormal set.
class CSceneCoordManager {
 public:
  virtual ~CSceneCoordManager() = default;

  // Fits z = a x + b y + c to the points (at least 3) and prints their centre; stores nothing.
  void FitCoordinateSystem();
  // X := the direction of largest spread of the points (at least 2); Y := Z x X; the origin moves
  // to their mean unless it was set.
  void FitXAxis();
  // Z := the direction of largest spread; X is kept as far as it is perpendicular; Y := Z x X.
  void FitZAxis();
  // The points' plane becomes the XZ plane: X the largest spread, Y the normal, Z the middle one.
  void FitXZPlane();
  // The points' plane becomes the XY plane, a floor at z = 0: X the largest spread, Z the normal,
  // turned towards `up_side` (a point that must come out above the floor, such as the mean camera
  // centre) when one is given.
  void FitXYPlane(const tirn::Vec3* up_side = nullptr);
  // The origin moves to the points' mean and stays there through later fits.
  void SetOrigin();
  void ReverseXAxis();  // X := -X, Y := Z x X
  void ReverseZAxis();  // Z := -Z, Y := Z x X
  // Re-expresses every camera and 3D point of the model in the frame, which becomes the world
  // frame; the frame returns to the identity.
  void UpdateCoordinateSystem(StructureMotion& model);

  tirn::Mat3 Axes() const { return scene_frame.topLeftCorner<3, 3>(); }
  tirn::Vec3 Origin() const { return scene_frame.topRightCorner<3, 1>(); }

  tirn::Mat4 scene_frame = tirn::Mat4::Identity();
  std::vector<tirn::Vec3> selected_points;
  bool origin_set = false;
  // Where every change of the frame writes its plane mesh; empty writes none.
  std::string plane_mesh_path = "plane.tm";

 private:
  void StoreAxes(const tirn::Mat3& axes, const tirn::Vec3& mean);
  void SetAxes(const tirn::Mat3& axes);
  void WriteMesh() const;
};

}  // namespace SysManger

namespace tirn {

// The one scene-coordinate manager, kept to exit.
SysManger::CSceneCoordManager& SceneCoordManager();

// A floor and axes for the whole scene from tracks with 3D points, as a user sets them up before
// export. Track names: "N" is the automatic track N of the project's track list, "mN" manual
// track N.
struct FloorFrameRequest {
  std::vector<std::string> floor;  // at least 3 tracks on the floor (z = 0 afterwards)
  std::string origin;              // optional: the origin goes to this track's foot on the floor
  std::string x_from, x_to;        // optional: X along the floor from one track towards another
  std::string length_from, length_to;  // optional: these two tracks end up `length` apart
  double length = 0.0;
};

// Re-expresses the model's cameras and points: the floor tracks on z = 0 with the cameras above,
// X along the largest spread of the floor points (or as asked), origin at their mean (or as
// asked), then scaled to the known length. False with the reason, the model unchanged, when a
// track is unknown or has no 3D point, the floor points lie on a line, or the length is bad.
bool FitFloorFrame(StructureMotion& model, const FloorFrameRequest& request, std::string* error);

}  // namespace tirn
