// Synthetic scenes: textured rectangles (ground, walls, boxes, a far backdrop) carrying the scene
// points, free points in the volume above the ground, and the procedural texture drawn on them.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <string>
#include <vector>

namespace tirn::kit {

// A textured rectangle origin + u axis_u + v axis_v, 0 <= u <= size_u, 0 <= v <= size_v.
// Its front side faces axis_u x axis_v; one-sided surfaces are invisible from behind.
// Scene points sit one per cell of a grid of `point_spacing`, each at the centre of a round spot
// painted into the texture, so a point's projection is the centre of its spot in the picture.
struct Surface {
  std::string name;
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  Eigen::Vector3d axis_u = Eigen::Vector3d::UnitX();  // unit length
  Eigen::Vector3d axis_v = Eigen::Vector3d::UnitY();  // unit length, orthogonal to axis_u
  double size_u = 1.0;
  double size_v = 1.0;
  bool two_sided = false;
  bool distant = false;              // part of a far backdrop, not of the set's size
  Eigen::Vector3d tint{1.0, 1.0, 1.0};
  double point_spacing = 0.5;        // world units; 0 for no points
  double point_fill = 0.8;           // fraction of the cells that hold a point
  double texture_scale = 0.08;       // world size of the finest texture detail
  uint64_t seed = 1;

  Eigen::Vector3d Normal() const { return axis_u.cross(axis_v); }
  Eigen::Vector3d At(double u, double v) const { return origin + u * axis_u + v * axis_v; }
  int CellsU() const;
  int CellsV() const;
};

// Shape of the spot painted around each scene point, as fractions of the point spacing.
struct SpotShape {
  static constexpr double kRadius = 0.30;      // spot disc (blends into the texture at its rim)
  static constexpr double kFlatRadius = 0.24;  // plain background inside this radius
  static constexpr double kSigma = 0.065;      // Gaussian dot in the middle
  static constexpr double kJitter = 0.18;      // largest offset of a point from its cell centre
  static constexpr double kAmplitude = 0.38;   // dot brightness above or below the background
};

// Where the point of cell (i, j) of `surface` lies in surface coordinates; false when the
// cell holds no point. The texture and the point list both call this.
bool SpotCentre(const Surface& surface, int i, int j, double* u, double* v);

// The surface's procedural texture, with the spot centres of its cells tabled once so that
// drawing a sample costs a few table reads.
class SurfaceTexture {
 public:
  explicit SurfaceTexture(const Surface& surface);

  // Linear brightness (0..1) at (u, v) before the tint.
  double Luminance(double u, double v) const;

 private:
  struct Spot {
    double u, v, sign;
    bool present;
  };
  const Surface* surface_;
  int cells_u_, cells_v_;
  double inverse_scale_, inverse_spacing_;  // multiplications are cheaper than divisions
  std::vector<Spot> spots_;
  int mosaic_offset_[2], noise_offset_[2];
};

struct ScenePoint {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  int surface = -1;  // -1 for a free point in the volume (not drawn)
  int cell_u = 0;
  int cell_v = 0;
};

struct Scene {
  std::vector<Surface> surfaces;
  std::vector<ScenePoint> points;
  Eigen::Vector3d background{0.28, 0.32, 0.40};  // colour where no surface is hit
  double size = 1.0;  // diagonal of the set's bounding box (the far backdrop excluded)
};

struct SceneSpec {
  bool planar_only = false;    // only the ground plane
  bool far_backdrop = false;   // a large far wall with a few points, behind the set
  int free_points = 0;         // points in the volume above the ground, not drawn
  double point_spacing = 0.5;
  double texture_scale = 0.08;
  uint64_t seed = 1;
};

// The textured set: a ground plane, a back wall, a side wall on the left and three boxes, all
// facing a camera on the +z side; or the ground plane alone.
Scene BuildScene(const SceneSpec& spec);

// Adds the points of every surface cell (and nothing else) to `scene.points`.
void AddSurfacePoints(Scene* scene);

}  // namespace tirn::kit
