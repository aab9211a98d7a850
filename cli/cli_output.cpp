// Shared formatting of the label/value tables that the cli commands print.
#include "cli/cli_output.h"

#include <cstdio>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/camera_frame.h"

namespace tirn::cli {

void PrintRow(int label_width, const char* label, const std::string& value) {
  std::printf("%-*s %s\n", label_width, label, value.c_str());
}

std::string FormatNumber(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void PrintLoadFailure(const char* command, const CameraMotion& model, const std::string& path) {
  // The reason goes to the error stream even when the reader showed it already: a message box
  // on the command line is a line on standard output, which scripts do not read for errors.
  const std::string& reason = model.LoadProblem();
  std::fprintf(stderr, "tirn-cli %s: cannot load %s%s%s\n", command, path.c_str(), reason.empty() ? "" : ": ",
               reason.c_str());
}

void PrintSaveFailure(const char* command, const CameraMotion& model, const std::string& path) {
  const std::string& reason = model.SaveProblem();
  std::fprintf(stderr, "tirn-cli %s: cannot save %s%s%s\n", command, path.c_str(),
               reason.empty() ? "" : ": ", reason.c_str());
}

std::string FirstPictureProblem(const CameraMotion& model) {
  const auto* first = dynamic_cast<const CameraFrame*>(model.GetFrame(0));
  return first ? first->picture.LastError() : std::string();
}

void PrintFirstPictureFailure(const char* command, const CameraMotion& model, const std::string& path) {
  const std::string reason = FirstPictureProblem(model);
  std::fprintf(stderr, "tirn-cli %s: cannot read the first picture %s%s%s\n", command, path.c_str(),
               reason.empty() ? "" : ": ", reason.c_str());
}

void PrintExportFailure(const char* command, const std::string& path) {
  const std::string& reason = LastExportFailure();
  std::fprintf(stderr, "tirn-cli %s: nothing written to %s%s%s\n", command, path.c_str(),
               reason.empty() ? "" : ": ", reason.c_str());
}

}  // namespace tirn::cli
