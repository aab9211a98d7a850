// Reading, unitizing, normals and drawing of Wavefront OBJ models.
#include "views/wavefront_model.h"

#include <GL/gl.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <tiny_obj_loader.h>

#include "base/regular_file.h"
#include "base/text_numbers.h"

namespace tirn {

namespace {

// Far above any model a view shows; a larger file is refused before it is read.
constexpr uint64_t kMaxWavefrontBytes = uint64_t{1} << 30;

// The loader reads a coordinate that is no number ("nan", "inf", "1,5") as 0 without a word: the
// vertex lines are checked first. Returns the first bad line's number, or 0.
size_t FirstBadVertexLine(const std::string& text, std::string& bad_word) {
  size_t line_number = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    ++line_number;
    std::istringstream words(text.substr(at, end - at));
    std::string word;
    if (words >> word && word == "v") {
      int coordinates = 0;
      while (words >> word && word[0] != '#') {
        const std::optional<double> value = ParseFiniteToken(word);
        if (!value || !std::isfinite(static_cast<float>(*value))) {
          bad_word = word;
          return line_number;
        }
        ++coordinates;
      }
      if (coordinates < 3) {
        bad_word = "fewer than three coordinates";
        return line_number;
      }
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace

bool ReadWavefrontModel(const std::string& path, WavefrontModel* model, std::string* error) {
  *model = WavefrontModel();
  model->path = path;
  // Regular files only: a pipe or a device would never end (or never start) reading.
  std::vector<char> bytes;
  std::string why;
  if (!ReadRegularFile(path, bytes, why, kMaxWavefrontBytes)) {
    *error = "cannot open the file: " + why;
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  bytes.clear();
  std::string bad_word;
  if (const size_t line = FirstBadVertexLine(text, bad_word)) {
    *error = "line " + std::to_string(line) + ": the vertex holds \"" + bad_word + "\", not a finite number";
    return false;
  }
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  // Materials are not used: no material library is opened, so it cannot be a pipe either.
  if (!reader.ParseFromString(text, std::string(), config)) {
    *error = reader.Error().empty() ? "cannot read the file" : reader.Error();
    return false;
  }
  const std::vector<tinyobj::real_t>& coordinates = reader.GetAttrib().vertices;
  const size_t count = coordinates.size() / 3;
  if (count == 0) {
    *error = "the file holds no vertex";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const Eigen::Vector3f v(coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
    if (!v.allFinite()) {
      *error = "a vertex is not a finite number";
      model->vertices.clear();
      return false;
    }
    model->vertices.push_back(v);
  }
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
    size_t first = 0;
    for (const unsigned char corners : shape.mesh.num_face_vertices) {
      // Triangulated on reading; anything else (a point or line element) is not a surface.
      if (corners == 3 && first + 3 <= indices.size()) {
        std::array<int32_t, 3> triangle{};
        for (int c = 0; c < 3; ++c) {
          const int index = indices[first + c].vertex_index;
          if (index < 0 || static_cast<size_t>(index) >= count) {
            *error = "a face names a vertex that does not exist";
            *model = WavefrontModel();
            model->path = path;
            return false;
          }
          triangle[c] = index;
        }
        model->triangles.push_back(triangle);
      }
      first += corners;
    }
  }
  return true;
}

float UnitizeModel(WavefrontModel& model) {
  if (model.vertices.empty()) return 1.0f;
  Eigen::Vector3f low = model.vertices.front();
  Eigen::Vector3f high = low;
  for (const Eigen::Vector3f& v : model.vertices) {
    low = low.cwiseMin(v);
    high = high.cwiseMax(v);
  }
  const Eigen::Vector3f centre = 0.5f * (low + high);
  const float extent = (high - low).maxCoeff();
  // A model of one point (or all its vertices in one place) has no extent to scale.
  const float factor = extent > 0.0f ? 2.0f / extent : 1.0f;
  for (Eigen::Vector3f& v : model.vertices) v = (v - centre) * factor;
  return factor;
}

void ComputeFacetNormals(WavefrontModel& model) {
  model.facet_normals.clear();
  for (const auto& t : model.triangles) {
    const Eigen::Vector3f& a = model.vertices[t[0]];
    const Eigen::Vector3f n = (model.vertices[t[1]] - a).cross(model.vertices[t[2]] - a);
    const float length = n.norm();
    model.facet_normals.push_back(length > 0.0f ? Eigen::Vector3f(n / length)
                                                : Eigen::Vector3f::Zero());
  }
}

void ComputeVertexNormals(WavefrontModel& model, double crease_angle_deg) {
  const float cos_crease = static_cast<float>(std::cos(crease_angle_deg * M_PI / 180.0));
  std::vector<std::vector<int32_t>> triangles_of_vertex(model.vertices.size());
  for (size_t i = 0; i < model.triangles.size(); ++i) {
    for (const int32_t v : model.triangles[i]) triangles_of_vertex[v].push_back(static_cast<int32_t>(i));
  }
  model.corner_normals.assign(model.triangles.size(), {});
  for (size_t i = 0; i < model.triangles.size(); ++i) {
    const Eigen::Vector3f& own = model.facet_normals[i];
    for (int c = 0; c < 3; ++c) {
      Eigen::Vector3f sum = Eigen::Vector3f::Zero();
      for (const int32_t other : triangles_of_vertex[model.triangles[i][c]]) {
        const Eigen::Vector3f& n = model.facet_normals[other];
        if (other == static_cast<int32_t>(i) || n.dot(own) > cos_crease) sum += n;
      }
      const float length = sum.norm();
      model.corner_normals[i][c] = length > 0.0f ? Eigen::Vector3f(sum / length) : own;
    }
  }
}

void DrawModelSmooth(const WavefrontModel& model) {
  const bool has_normals = model.corner_normals.size() == model.triangles.size();
  glBegin(GL_TRIANGLES);
  for (size_t i = 0; i < model.triangles.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      if (has_normals) glNormal3fv(model.corner_normals[i][c].data());
      glVertex3fv(model.vertices[model.triangles[i][c]].data());
    }
  }
  glEnd();
}

}  // namespace tirn
