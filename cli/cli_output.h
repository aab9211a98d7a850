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

// "tirn-cli COMMAND: nothing written to PATH: REASON" on stderr after a writer of the exporters
// refused or failed, with the reason it gave (a folder, no permission, no space, an unknown
// picture size, a value that is not a number).
void PrintExportFailure(const char* command, const std::string& path);

}  // namespace tirn::cli
