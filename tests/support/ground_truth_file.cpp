// Reading and writing the per-frame camera file.
#include "support/ground_truth_file.h"

#include <Eigen/LU>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>

namespace tirn::kit {

namespace {

// Turns cameras into lines of text and back, applying checks in both directions. Writing formats
// all cameras before touching the disk, then puts the file in place with a rename. Reading parses
// line by line into a local list and hands it over only when the whole file has passed. The public
// functions return false with a message in error and set their other output only on success. The
// count is 1 name + 2 sizes + 9 + 9 + 3.
constexpr int kFieldCount = 24;

void AppendNumber(std::string* out, double value) {
  char buffer[40];
  // Without a format argument to_chars gives the shortest text that reads back exactly, whatever
  // the locale. A double needs at most 24 characters this way, so the buffer cannot run out and
  // the error code needs no test.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->push_back(' ');
  out->append(buffer, result.ptr);
}

// The fields are views into line, so its text must outlive them. Runs of blanks and tabs count as
// one separator and never yield an empty field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start at the end of the line, with nothing to add.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool ParseDouble(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The end pointer must reach the end of the text, so "1.5x" is refused. The finite test is
  // needed because from_chars accepts "inf" and "nan".
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
}

bool ParseInt(std::string_view text, int* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

bool FormatCameraLine(const Camera& camera, std::string* line, std::string* error) {
  // Fields are split at white space, so a blank inside a name would shift all later fields on
  // reading.
  if (camera.name.empty() || camera.name.find_first_of(" \t\r\n") != std::string::npos) {
    *error = "frame name '" + camera.name + "' is empty or contains white space";
    return false;
  }
  // ParseDouble refuses such values, so a line holding one could not be read back.
  if (!camera.K.allFinite() || !camera.R.allFinite() || !camera.t.allFinite()) {
    *error = "camera of " + camera.name + " has a value that is not finite";
    return false;
  }
  std::string out = camera.name;
  out += ' ' + std::to_string(camera.width) + ' ' + std::to_string(camera.height);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) AppendNumber(&out, camera.K(r, c));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) AppendNumber(&out, camera.R(r, c));
  for (int r = 0; r < 3; ++r) AppendNumber(&out, camera.t(r));
  *line = std::move(out);
  return true;
}

bool ParseCameraLine(std::string_view line, Camera* camera, std::string* error) {
  // Serves direct callers; ReadCameraFile has already removed the carriage return from its lines.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != kFieldCount) {
    *error = "expected 24 fields (name width height, 9 of K, 9 of R, 3 of t), found " +
             std::to_string(fields.size());
    return false;
  }
  Camera parsed;
  parsed.name = std::string(fields[0]);
  if (!ParseInt(fields[1], &parsed.width) || !ParseInt(fields[2], &parsed.height) ||
      parsed.width <= 0 || parsed.height <= 0) {
    *error = "picture size of " + parsed.name + " is not two positive integers";
    return false;
  }
  double values[21];
  for (int i = 0; i < 21; ++i) {
    // The message counts fields from 1, so i = 0 is field 4, the first entry of K.
    if (!ParseDouble(fields[3 + i], &values[i])) {
      *error = "field " + std::to_string(4 + i) + " of " + parsed.name + " ('" +
               std::string(fields[3 + i]) + "') is not a finite number";
      return false;
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Values 0-8 are K by rows, 9-17 R by rows and 18-20 t; R(1, 2) is value 9 + 3 + 2 = 14.
      parsed.K(r, c) = values[3 * r + c];
      parsed.R(r, c) = values[9 + 3 * r + c];
    }
    parsed.t(r) = values[18 + r];
  }
  // R R^T must be the identity, but a reflection such as diag(1, 1, -1) passes that too, hence the
  // determinant's sign. The negated comparisons also refuse NaN, which huge finite entries can
  // produce by overflow.
  const double orthogonality = (parsed.R * parsed.R.transpose() - Eigen::Matrix3d::Identity()).norm();
  if (!(orthogonality < 1e-5) || !(parsed.R.determinant() > 0.0)) {
    *error = "R of " + parsed.name + " is not a rotation";
    return false;
  }
  if (!(parsed.K(2, 2) != 0.0)) {
    *error = "K of " + parsed.name + " has k33 = 0";
    return false;
  }
  *camera = std::move(parsed);
  return true;
}

bool WriteCameraFile(const std::filesystem::path& path, const std::vector<Camera>& cameras,
                     std::string* error) {
  std::string text;
  for (const Camera& camera : cameras) {
    std::string line;
    if (!FormatCameraLine(camera, &line, error)) return false;
    text += line;
    text += '\n';
  }
  std::filesystem::path temporary = path;
  // Appends to the full name, "a.txt" to "a.txt.tmp", so the file stays in the same folder and the
  // rename need not cross file systems.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show only here; the stream is tested
    // afterwards.
    out.close();
    if (!out) {
      *error = "cannot write " + temporary.string();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code code;
  std::filesystem::rename(temporary, path, code);
  if (code) {
    *error = "cannot replace " + path.string() + ": " + code.message();
    // The message is already built, so code can be reused here.
    std::filesystem::remove(temporary, code);
    return false;
  }
  return true;
}

bool ReadCameraFile(const std::filesystem::path& path, std::vector<Camera>* cameras,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path.string();
    return false;
  }
  std::vector<Camera> result;
  std::set<std::string> names;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so messages give the line's true position in the file.
    ++number;
    std::string_view view(line);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    const size_t first = view.find_first_not_of(" \t");
    if (first == std::string_view::npos || view[first] == '#') continue;
    Camera camera;
    std::string why;
    if (!ParseCameraLine(view, &camera, &why)) {
      *error = path.string() + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    if (!names.insert(camera.name).second) {
      *error = path.string() + ":" + std::to_string(number) + ": frame " + camera.name +
               " appears twice";
      return false;
    }
    result.push_back(std::move(camera));
  }
  // The loop ends alike at the end of the file and on a read error. Without this test a partly
  // read file would pass as complete. A file with no camera lines succeeds with an empty list.
  if (in.bad()) {
    *error = "cannot read " + path.string();
    return false;
  }
  *cameras = std::move(result);
  return true;
}

}  // namespace tirn::kit
