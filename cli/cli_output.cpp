// Shared formatting of the label/value tables that the cli commands print.
#include "cli/cli_output.h"

#include <cstdio>

namespace tirn::cli {

void PrintRow(int label_width, const char* label, const std::string& value) {
  std::printf("%-*s %s\n", label_width, label, value.c_str());
}

std::string FormatNumber(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace tirn::cli
