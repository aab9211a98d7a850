// KLT library diagnostics on standard error.
#include "tracking/klt/klt_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats printf-style messages into strings of the exact size, writes them to standard error and
// flushes; the fatal path then throws the same text, while the warning path returns to its caller.
std::atomic<int> kltVerbosity{1};

void SetKLTVerbosity(int level) { kltVerbosity = level; }

namespace {

std::string FormatMessage(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the argument list it walks, so the measuring pass runs on a copy and args
  // stays fresh for the pass that fills the buffer.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

void KLTFatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatMessage(format, args);
  va_end(args);
  std::fprintf(stderr, "KLT Error: %s\n", message.c_str());
  std::fflush(stderr);
  throw tirn::KltError(message);
}

void KLTWarningMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatMessage(format, args);
  va_end(args);
  std::fprintf(stderr, "KLT Warning: %s\n", message.c_str());
  std::fflush(stderr);
}
