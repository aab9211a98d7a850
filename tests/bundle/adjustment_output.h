// Reading what an adjustment driver printed, apart from the optimizer's own progress lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tirn::test {

// The printed lines without the optimizers' own lines (progress "f: ...", "Final f: ...",
// "robust: f: ..." and solver failures "...No Solution!"), each with its line end. A fragment without line end is its own last line.
inline std::vector<std::string> DriverLines(const std::string& printed) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(printed);
  while (std::getline(in, line)) {
    if (line.rfind("f: ", 0) == 0 || line.rfind("Final f: ", 0) == 0 ||
        line.rfind("robust: f: ", 0) == 0 || line == "No Solution!" ||
        line == "Linear Matrix No Solution!")
      continue;
    lines.push_back(in.eof() ? line : line + "\n");
  }
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The frame numbers whose outliers were marked, in the order of their report lines.
inline std::vector<int> MarkedFrames(const std::vector<std::string>& lines) {
  std::vector<int> frames;
  for (const std::string& line : lines)
    if (line.rfind("frameno:", 0) == 0) frames.push_back(std::stoi(line.substr(8)));
  return frames;
}

inline std::string Format(const char* format, double value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace tirn::test
