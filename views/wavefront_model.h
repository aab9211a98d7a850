// Wavefront OBJ models for virtual objects: reading through tinyobjloader, centring and scaling
// into -1..1, facet normals, vertex normals smoothed within a crease angle, and immediate-mode
// drawing.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tirn {

// The triangles of an OBJ file (polygons are split into fans) with their normals. Materials and
// groups are not kept: a virtual object is drawn in one colour.
struct WavefrontModel {
  std::string path;
  std::vector<Eigen::Vector3f> vertices;
  std::vector<std::array<int32_t, 3>> triangles;  // indices into vertices
  std::vector<Eigen::Vector3f> facet_normals;     // one per triangle, unit length
  std::vector<std::array<Eigen::Vector3f, 3>> corner_normals;  // per triangle corner
};

// Reads the file's vertices and faces. False, with the reason in `error`, when the file cannot be
// opened or read, when it has no vertex, or when a face names a vertex that does not exist; the
// model is left empty then.
bool ReadWavefrontModel(const std::string& path, WavefrontModel* model, std::string* error);

// Centres the vertices' bounding box at the origin and scales them uniformly so that the largest
// extent spans -1..1. Returns the scale factor; a model whose vertices all coincide is only
// centred (factor 1).
float UnitizeModel(WavefrontModel& model);

// One unit normal per triangle from its winding; a degenerate triangle gets (0, 0, 0).
void ComputeFacetNormals(WavefrontModel& model);

// Per triangle corner: the mean of the facet normals of the triangles sharing that vertex whose
// normal lies within the crease angle of this triangle's own, normalised. Needs facet normals.
void ComputeVertexNormals(WavefrontModel& model, double crease_angle_deg);

// The triangles with their corner normals, in the current colour and OpenGL state.
void DrawModelSmooth(const WavefrontModel& model);

}  // namespace tirn
