// Shared string helpers: field splitting, trimming, number conversion and frame-numbered file names.
#include "base/string_helpers.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

struct FrameNameParts {
  std::string head;
  std::string digits;
  std::string extension;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

FrameNameParts SplitFrameName(const std::string& path) {
  // A dot in a folder name is no extension: "take.2/img07" has the run 07, not one in the folder.
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("/\\");
  const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const size_t run_end = has_extension ? dot : path.size();
  size_t run_begin = run_end;
  while (run_begin > 0 && IsDigit(path[run_begin - 1])) --run_begin;
  return {path.substr(0, run_begin), path.substr(run_begin, run_end - run_begin), path.substr(run_end)};
}

// The run's value. Runs too long for 64 bits saturate instead of wrapping.
int64_t DigitRunValue(const std::string& digits) {
  int64_t value = 0;
  for (char c : digits) {
    if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The padding follows the run's width; a number that needs more digits than the run has picks
// the width from its own logarithm, which still pads it to at least that many digits.
std::string FormatFrameNumber(int64_t number, int width) {
  const float log10 = Log10Float(static_cast<float>(number));
  const int selector = log10 > static_cast<float>(width) ? static_cast<int>(log10) : width;
  char buffer[32];
  if (selector >= 2 && selector <= 10) {
    std::snprintf(buffer, sizeof buffer, "%.*lld", selector, static_cast<long long>(number));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number));
  }
  return buffer;
}

void ReplaceFrameNumber(std::string& path, const FrameNameParts& parts, int64_t number) {
  path = parts.head + FormatFrameNumber(number, static_cast<int>(parts.digits.size())) + parts.extension;
}

locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

void SetFileNameFrameNumber(std::string& path, int64_t n) {
  ReplaceFrameNumber(path, SplitFrameName(path), n);
}

int64_t FileNameFrameNumber(const std::string& path) {
  return DigitRunValue(SplitFrameName(path).digits);
}

void OffsetFileNameFrameNumber(std::string& path, int64_t d) {
  const FrameNameParts parts = SplitFrameName(path);
  const int64_t base = DigitRunValue(parts.digits);
  int64_t number = 0;
  if (__builtin_add_overflow(base, d, &number)) number = d < 0 ? INT64_MIN : INT64_MAX;
  ReplaceFrameNumber(path, parts, number);
}

std::string ExtractExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

void InsertBeforeExtension(std::string& path, const std::string& text) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    path += text;
  } else {
    path.insert(dot, text);
  }
}

void InsertNumberBeforeExtension(std::string& path, int k) {
  InsertBeforeExtension(path, std::to_string(k));
}

void InsertBeforeFrameNumber(std::string& path, const std::string& text) {
  path.insert(SplitFrameName(path).head.size(), text);
}

int CountFields(const std::string& line, char separator) {
  int count = 0;
  bool open_field_has_text = false;
  for (char c : line) {
    if (c == separator) {
      if (open_field_has_text) ++count;
      open_field_has_text = false;
    } else if (c != ' ') {
      open_field_has_text = true;
    }
  }
  if (open_field_has_text) ++count;
  return count;
}

std::string GetField(int k, const std::string& line, char separator) {
  int count = 0;
  size_t field_begin = 0;
  bool has_text = false;
  for (size_t i = 0; i <= line.size(); ++i) {
    const bool at_end = i == line.size();
    if (at_end || line[i] == separator) {
      if (has_text && ++count == k) return line.substr(field_begin, i - field_begin);
      field_begin = i + 1;
      has_text = false;
    } else if (line[i] != ' ') {
      has_text = true;
    }
  }
  return std::string();
}

std::string TrimSpaces(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

double TextToDouble(const std::string& text) {
  // The C locale keeps '.' as the decimal point whatever the process locale is.
  return strtod_l(text.c_str(), nullptr, CLocale());
}

std::string DoubleToText(double x) {
  // "%f" of 1e300 is over 300 characters: size the text from the formatted length.
  const int length = std::snprintf(nullptr, 0, "%f", x);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", x);
  text.resize(static_cast<size_t>(length));
  return text;
}

float Log10Float(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }

bool CompareText(const std::string& a, const std::string& b) { return a == b; }
