// KLT library diagnostics: fatal errors (thrown), warnings and the verbosity of progress messages.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace tirn {

// Thrown by KLTFatalError. The message has already been written to standard error as
// "KLT Error: <message>"; what() holds the message alone.
class KltError : public std::runtime_error {
 public:
  explicit KltError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tirn

// Progress messages of selection, tracking and the feature files go to standard error while this
// is at least 1 (the initial value).
extern std::atomic<int> kltVerbosity;

void SetKLTVerbosity(int level);

// Writes "KLT Error: ", the message and a newline to standard error, then throws tirn::KltError so
// that a desktop session survives the failure of one tracking run.
[[noreturn]] void KLTFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "KLT Warning: ", the message and a newline to standard error; the caller goes on.
void KLTWarningMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
