// Shared formatting of the label/value tables that the cli commands print.
#pragma once

#include <string>

class CameraMotion;

namespace tirn::cli {

// Prints "label value" with the label left-aligned in a column of the given width.
void PrintRow(int label_width, const char* label, const std::string& value);

// Formats a number with a printf format taking one double (C locale).
std::string FormatNumber(double value, const char* format = "%g");

// "tirn-cli COMMAND: cannot load PATH" on stderr, with the reason when the reader has not
// printed it already (a folder, a pipe, a missing file).
void PrintLoadFailure(const char* command, const CameraMotion& model, const std::string& path);

// "tirn-cli COMMAND: cannot save PATH: REASON" on stderr, with the reason the project's save
// gave (the folder cannot be written, a pipe in the file's place, no frames).
void PrintSaveFailure(const char* command, const CameraMotion& model, const std::string& path);

// "tirn-cli COMMAND: cannot read the first picture PATH: REASON" on stderr after a sequence
// could not be set up, with the picture reader's reason (a damaged or missing file, the picture
// module that cannot be loaded).
void PrintFirstPictureFailure(const char* command, const CameraMotion& model, const std::string& path);
// Why the picture of the model's first frame could not be read; empty when it was.
std::string FirstPictureProblem(const CameraMotion& model);

// "tirn-cli COMMAND: nothing written to PATH: REASON" on stderr after a writer of the exporters
// refused or failed, with the reason it gave (a folder, no permission, no space, an unknown
// picture size, a value that is not a number).
void PrintExportFailure(const char* command, const std::string& path);

}  // namespace tirn::cli
