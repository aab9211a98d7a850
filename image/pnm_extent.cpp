// How many bytes of a PNM file its picture takes.
#include "image/pnm_extent.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace tirn {
namespace {

// The file's bytes one at a time through a small buffer, counting how many were taken.
class ByteStream {
 public:
  explicit ByteStream(const std::string& path) : file_(path, std::ios::binary), buffer_(kChunk) {}

  // The next byte without taking it, or -1 at the end of the file.
  int Peek() {
    if (at_ == filled_ && !Fill()) return -1;
    return buffer_[at_];
  }
  int Take() {
    const int c = Peek();
    if (c >= 0) ++at_, ++taken_;
    return c;
  }
  uint64_t Taken() const { return taken_; }

 private:
  static constexpr size_t kChunk = size_t{64} << 10;
  bool Fill() {
    if (!file_) return false;
    file_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
    filled_ = static_cast<size_t>(std::max<std::streamsize>(file_.gcount(), 0));
    at_ = 0;
    return filled_ > 0;
  }
  std::ifstream file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
  uint64_t taken_ = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Skips blanks and comments (from '#' to the end of the line).
void SkipBlanks(ByteStream& in) {
  for (;;) {
    const int c = in.Peek();
    if (IsSpace(c)) {
      in.Take();
    } else if (c == '#') {
      while (in.Peek() >= 0 && in.Peek() != '\n' && in.Peek() != '\r') in.Take();
    } else {
      return;
    }
  }
}

// A header number: decimal digits, at most 2^31 - 1.
bool HeaderNumber(ByteStream& in, int64_t& value) {
  SkipBlanks(in);
  if (!IsDigit(in.Peek())) return false;
  value = 0;
  while (IsDigit(in.Peek())) {
    value = value * 10 + (in.Take() - '0');
    if (value > 0x7fffffff) return false;
  }
  return true;
}

// The scale of a float map: a number in any of the usual spellings, whose value is not needed.
bool HeaderScale(ByteStream& in) {
  SkipBlanks(in);
  int length = 0;
  for (int c = in.Peek(); IsDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; c = in.Peek()) {
    in.Take();
    if (++length > 64) return false;
  }
  return length > 0;
}

// Takes text samples until `count` were read; P1 samples are single digits that need no blank
// between them. False at a byte that is neither a digit nor a blank, or at the end of the file.
bool SkipTextSamples(ByteStream& in, uint64_t count, bool single_digits) {
  for (uint64_t k = 0; k < count; ++k) {
    SkipBlanks(in);
    if (!IsDigit(in.Peek())) return false;
    if (single_digits) {
      in.Take();
      continue;
    }
    for (int digits = 0; IsDigit(in.Peek()); ++digits) {
      if (digits > 16) return false;
      in.Take();
    }
  }
  return true;
}

}  // namespace

bool HasPnmSignature(const uint8_t* bytes, size_t size) {
  return size >= 2 && bytes[0] == 'P' && ((bytes[1] >= '1' && bytes[1] <= '6') || bytes[1] == 'f' || bytes[1] == 'F');
}

bool PnmPictureExtent(const std::string& path, uint64_t file_size, int64_t max_pixels, uint64_t& extent,
                      std::string& why) {
  ByteStream in(path);
  const int p = in.Take();
  const int kind = in.Take();
  if (p != 'P') return why = "not a PNM file", false;
  const bool bitmap = kind == '1' || kind == '4';
  const bool float_map = kind == 'f' || kind == 'F';
  int64_t width = 0, height = 0, max_value = 1;
  if (!HeaderNumber(in, width) || !HeaderNumber(in, height) ||
      (!bitmap && !float_map && !HeaderNumber(in, max_value)) || (float_map && !HeaderScale(in))) {
    return why = "the PNM header is damaged", false;
  }
  if (width <= 0 || height <= 0 || width * height > max_pixels) {
    why = "unsupported image size " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  if (max_value < 1 || max_value > 65535) return why = "the PNM header's largest sample value is out of range", false;
  // One blank ends the header; the samples follow it.
  if (!IsSpace(in.Take())) return why = "the PNM header is damaged", false;
  const int channels = kind == '3' || kind == '6' || kind == 'F' ? 3 : 1;
  const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * channels;
  if (kind == '1' || kind == '2' || kind == '3') {
    if (!SkipTextSamples(in, samples, kind == '1')) return why = "the file ends before the picture does", false;
    // The blank after the last sample, which a reader may look for.
    if (IsSpace(in.Peek())) in.Take();
    extent = in.Taken();
    return true;
  }
  uint64_t sample_bytes = 0;
  if (kind == '4') {
    sample_bytes = static_cast<uint64_t>((width + 7) / 8) * static_cast<uint64_t>(height);
  } else if (float_map) {
    sample_bytes = samples * 4;
  } else {
    sample_bytes = samples * (max_value > 255 ? 2 : 1);
  }
  extent = in.Taken() + sample_bytes;
  if (extent > file_size) return why = "the file ends before the picture does", false;
  return true;
}

}  // namespace tirn
