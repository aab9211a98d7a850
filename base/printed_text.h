// Lines printed on the standard output, or held back in a buffer when the work that prints them
// runs ahead on another thread and its lines must appear later, in the order of a one-thread run.
#pragma once

#include <string>

namespace tirn {

// printf-style text to the standard output, or to the calling thread's held-back buffer while a
// HeldBackText is alive on that thread. The text is the same either way.
void PrintText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While alive, PrintText on this thread appends to `buffer` instead of printing. Nests: the
// previous buffer (or the standard output) comes back when it goes.
class HeldBackText {
 public:
  explicit HeldBackText(std::string& buffer);
  ~HeldBackText();
  HeldBackText(const HeldBackText&) = delete;
  HeldBackText& operator=(const HeldBackText&) = delete;

 private:
  std::string* previous_;
};

// Writes text held back earlier, unchanged, where PrintText would write it now.
void PrintHeldBackText(const std::string& text);

}  // namespace tirn
