// What the export writers share: the track lists they read and the way they write a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/text_numbers.h"

class CameraMotion;
class MatchSet;

namespace tirn {

// Every automatic track of the model in list order; empty without a linker.
const std::vector<MatchSet*>& AllAutomaticTracks(const CameraMotion& model);
// The tracks kept by the length selection, in list order; empty without a linker.
const std::vector<MatchSet*>& SelectedAutomaticTracks(const CameraMotion& model);

// How a writer tells the user that its file could not be written.
enum class ExportFailureReport {
  kPrintedLine,  // a line on the standard output (the camera exports)
  kMessageBox,   // also a message through the prompts service (the developer text files)
};

// Watches the numbers a writer is about to write and keeps the first one that is not finite,
// with what it is, so the writer can refuse before it writes anything: "nan" or "inf" in a scene
// file breaks the program that reads it, and a damaged project or an absurd scale gives them.
class ExportValueCheck {
 public:
  // True when every value is finite; otherwise remembers "<what> of <owner> <index> is <value>"
  // for the first failure (index < 0 leaves out the owner).
  bool Finite(const double* values, size_t count, const char* what, const char* owner, int64_t index);
  bool Finite(std::initializer_list<double> values, const char* what, const char* owner, int64_t index) {
    return Finite(values.begin(), values.size(), what, owner, index);
  }
  bool Passed() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

 private:
  std::string problem_;
};

// Why the project has no cameras to export: it has frames, but no camera solve has placed them
// (never solved, or a stopped run discarded the solve), or the solve left every frame unposed
// (PosedFrames). Writing would give frames cameras that are no result. Empty when the cameras are
// solved, and for a project without frames.
std::string UnsolvedCameras(const CameraMotion& model);

// Reports a writer's refusal to write `what` to `path` (nothing written) and returns false.
bool RefuseExport(const std::string& path, const std::string& what, const std::string& reason,
                  ExportFailureReport report = ExportFailureReport::kPrintedLine);

// Why the last export of this process failed, as reported by the writer; empty after a success.
// Command-line front ends print it.
const std::string& LastExportFailure();

// Writes a text file through a temporary sibling in the C numeric locale: `body` gets the stream,
// and the file replaces any previous one only when every byte was written. When the file cannot
// be created or written, the previous file stays, the reason is reported and the result is false.
template <typename Body>
bool WriteExportFile(const std::string& path, const std::string& what, ExportFailureReport report,
                     Body body);

// The observations of a track as "frame x y" with five decimals, each ended by a tab, and a line
// end after every eighth written: the layout the feature-track and photo-tourism files share.
// With `frames`, only the observations in frames it lists (ascending) are written.
void WriteObservationRows(std::FILE* file, const MatchSet& track, const std::vector<int32_t>* frames = nullptr);
// How many of the track's observations lie in the listed frames (ascending).
int32_t CountObservationsIn(const MatchSet& track, const std::vector<int32_t>& frames);

// Reports that `what` could not be written to `path`: prints the reason and, when asked, shows
// "Cannot write the <what> to <path>".
void ReportExportFailure(const std::string& path, const std::string& what, const std::string& reason,
                         ExportFailureReport report);

// Forgets the reason of an earlier failure, or records the reason of a new one that the writer
// reported in words of its own.
void ReportExportSuccess();
void RecordExportFailure(const std::string& reason);

template <typename Body>
bool WriteExportFile(const std::string& path, const std::string& what, ExportFailureReport report,
                     Body body) {
  AtomicFileWriter writer(path);
  if (writer.IsOpen()) {
    ScopedCLocale c_locale;
    body(writer.Stream());
    if (writer.Commit()) {
      ReportExportSuccess();
      return true;
    }
  }
  ReportExportFailure(path, what, writer.Error(), report);
  return false;
}

}  // namespace tirn
