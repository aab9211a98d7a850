// CTrackBinaryFileParser: the binary project file (".tirb") with little-endian fixed-width fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model/project_data.h"

class CameraMotion;
namespace tirn {
class AtomicFileWriter;
class BinaryFieldReader;
}

// Reads and writes the binary project file. It holds what the text file holds: header line,
// pattern line, then int32, float64, float32 and uint8 fields in a fixed order. A load checks
// every count against the bytes that remain and the frame count before the model changes.
class CTrackBinaryFileParser {
 public:
  static constexpr char kHeader[] = "#camera track binary project file 1.0";

  explicit CTrackBinaryFileParser(CameraMotion* model) : model_(model) {}
  virtual ~CTrackBinaryFileParser() = default;

  // Writes the model into `file`, whose target is `path`, without committing it (a model without
  // frames writes a camera count of 0); false (with a message) when the file cannot be written.
  // Writes the model to `path` through a temporary file that replaces it only when complete, so
  // a failed save leaves the previous file; false (with a message) when nothing was saved.
  bool SaveProject(const std::string& path);
  bool WriteProject(tirn::AtomicFileWriter& file, const std::string& path);
  // The bytes of the project file, with the sequence named by `pattern`.
  void WriteProjectBytes(std::FILE* file, const std::string& pattern) const;
  // A wrong header fails without a message, a damaged file with one.
  bool LoadProject(const std::string& path, bool load_descriptors);
  // As LoadProject without descriptors, and the automatic tracks come without observations.
  bool LoadProjectPointsOnly(const std::string& path);

  // Reads the bytes into staged records without touching the model; Problem() says why not.
  bool ParseProject(std::string_view bytes, const std::string& project_path, bool load_descriptors,
                    bool points_only = false);
  tirn::ProjectData& Staged() { return staged_; }
  const std::string& Problem() const { return problem_; }
  // True when the last load's failure was shown to the user already.
  bool ProblemShown() const { return problem_shown_; }
  bool HeaderMatched() const { return header_matched_; }

 private:
  bool Load(const std::string& path, bool load_descriptors, bool points_only);
  bool Parse(tirn::BinaryFieldReader& in, const std::string& project_path, bool load_descriptors,
             bool points_only);
  // The block of unposed frames after the colours (its tag read already).
  bool ReadUnposedFrames(tirn::BinaryFieldReader& in, int64_t frame_count);

  CameraMotion* model_;
  tirn::ProjectData staged_;
  bool header_matched_ = false;
  bool problem_shown_ = false;
  std::string problem_;
};
