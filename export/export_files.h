// What the export writers share: the track lists they read and the way they write a file.
#pragma once

#include <cstdio>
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

// Writes a text file through a temporary sibling in the C numeric locale: `body` gets the stream,
// and the file replaces any previous one only when every byte was written. When the file cannot
// be created or written, the previous file stays, the reason is reported and the result is false.
template <typename Body>
bool WriteExportFile(const std::string& path, const std::string& what, ExportFailureReport report,
                     Body body);

// The observations of a track as "frame x y" with five decimals, each ended by a tab, and a line
// end after every eighth: the layout the feature-track and photo-tourism files share.
void WriteObservationRows(std::FILE* file, const MatchSet& track);

// Reports that `what` could not be written to `path`: prints the reason and, when asked, shows
// "Cannot write the <what> to <path>".
void ReportExportFailure(const std::string& path, const std::string& what, const std::string& reason,
                         ExportFailureReport report);

template <typename Body>
bool WriteExportFile(const std::string& path, const std::string& what, ExportFailureReport report,
                     Body body) {
  AtomicFileWriter writer(path);
  if (writer.IsOpen()) {
    ScopedCLocale c_locale;
    body(writer.Stream());
    if (writer.Commit()) return true;
  }
  ReportExportFailure(path, what, writer.Error(), report);
  return false;
}

}  // namespace tirn
