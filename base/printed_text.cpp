// Standard-output text with a per-thread buffer that holds it back.
#include "base/printed_text.h"

#include <cstdarg>
#include <cstdio>

namespace tirn {

namespace {

thread_local std::string* held_back_buffer = nullptr;

}  // namespace

void PrintText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (held_back_buffer == nullptr) {
    std::vprintf(format, args);
    va_end(args);
    return;
  }
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::string& buffer = *held_back_buffer;
    const size_t start = buffer.size();
    // vsnprintf writes a terminating zero after the text; the extra byte is trimmed off again.
    buffer.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data() + start, static_cast<size_t>(length) + 1, format, again);
    buffer.resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

HeldBackText::HeldBackText(std::string& buffer) : previous_(held_back_buffer) {
  held_back_buffer = &buffer;
}

HeldBackText::~HeldBackText() { held_back_buffer = previous_; }

void PrintHeldBackText(const std::string& text) {
  if (held_back_buffer != nullptr) {
    held_back_buffer->append(text);
  } else if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

}  // namespace tirn
