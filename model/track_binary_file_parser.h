// CTrackBinaryFileParser: the binary project file (".tirb") with little-endian fixed-width fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/project_data.h"

class CameraMotion;
namespace tirn {
class AtomicFileWriter;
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
  bool WriteProject(tirn::AtomicFileWriter& file, const std::string& path);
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

  CameraMotion* model_;
  tirn::ProjectData staged_;
  bool header_matched_ = false;
  bool problem_shown_ = false;
  std::string problem_;
};
