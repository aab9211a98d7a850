// How many bytes of a GIF file its first picture takes.
#include "image/gif_extent.h"

#include <cstring>
#include <fstream>

namespace tirn {
namespace {

class BlockReader {
 public:
  static constexpr uint64_t kBufferedSkip = uint64_t{1} << 16;
  explicit BlockReader(const std::string& path) : file_(path, std::ios::binary) {}
  bool Good() const { return static_cast<bool>(file_); }
  // The next byte, or -1 at the end of the file.
  int Byte() {
    const int c = file_.get();
    if (c == std::char_traits<char>::eof()) return -1;
    ++at_;
    return c;
  }
  // Sub-blocks are short: they are passed over through the stream's buffer, which a seek would
  // throw away each time.
  bool Skip(uint64_t count) {
    if (count <= kBufferedSkip) {
      file_.ignore(static_cast<std::streamsize>(count));
      if (static_cast<uint64_t>(file_.gcount()) != count) return false;
    } else {
      file_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
      if (!file_) return false;
    }
    at_ += count;
    return true;
  }
  // Skips sub-blocks (a length byte, then that many bytes) up to the empty one that ends them.
  bool SkipSubBlocks() {
    for (;;) {
      const int length = Byte();
      if (length < 0) return false;
      if (length == 0) return true;
      if (!Skip(static_cast<uint64_t>(length))) return false;
    }
  }
  uint64_t At() const { return at_; }

 private:
  std::ifstream file_;
  uint64_t at_ = 0;
};

uint64_t ColourTableBytes(int packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

}  // namespace

bool HasGifSignature(const uint8_t* bytes, size_t size) {
  return size >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

bool GifPictureExtent(const std::string& path, uint64_t& extent, std::string& why) {
  BlockReader in(path);
  if (!in.Good()) return why = "the file cannot be opened", false;
  extent = 0;
  uint8_t screen[13];
  for (uint8_t& b : screen) {
    const int c = in.Byte();
    if (c < 0) return extent = in.At(), true;
    b = static_cast<uint8_t>(c);
  }
  bool ok = in.Skip(ColourTableBytes(screen[10]));
  while (ok) {
    const int kind = in.Byte();
    if (kind == 0x21) {  // an extension: its label, then sub-blocks
      ok = in.Byte() >= 0 && in.SkipSubBlocks();
    } else if (kind == 0x2c) {  // the picture: its descriptor, colour table, code size and data
      uint8_t descriptor[9];
      for (uint8_t& b : descriptor) {
        const int c = in.Byte();
        if (c < 0) return extent = in.At(), true;
        b = static_cast<uint8_t>(c);
      }
      ok = in.Skip(ColourTableBytes(descriptor[8])) && in.Byte() >= 0 && in.SkipSubBlocks();
      if (ok) in.Byte();  // the trailer or the next block, which a reader may look at
      break;
    } else {
      break;  // the trailer before any picture, or bytes that are no block
    }
  }
  extent = in.At();
  return true;
}

}  // namespace tirn
