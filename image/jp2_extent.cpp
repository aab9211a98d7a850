// How many bytes of a JPEG 2000 (JP2) file its picture takes.
#include "image/jp2_extent.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tirn {

bool HasJp2Signature(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
  return size >= 12 && std::memcmp(bytes, kSignature, 12) == 0;
}

bool Jp2PictureExtent(const std::string& path, uint64_t file_size, uint64_t& extent, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return why = "the file cannot be opened", false;
  uint64_t at = 0;
  // Each box: a 32-bit length (0: to the end of the file, 1: a 64-bit length follows) and a type.
  while (at + 8 <= file_size) {
    uint8_t head[16];
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(head), 16);
    const auto got = static_cast<uint64_t>(std::max<std::streamsize>(file.gcount(), 0));
    file.clear();
    if (got < 8) break;
    uint64_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | head[i];
    uint64_t header = 8;
    if (length == 1) {
      if (got < 16) break;
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | head[i];
      header = 16;
    }
    const bool codestream = std::memcmp(head + 4, "jp2c", 4) == 0;
    if (length == 0 || (length < header) || length > file_size - at) {
      // To the end of the file, or a length that cannot be: the library decides from here.
      extent = length == 0 && codestream ? file_size : at + 8;
      return true;
    }
    at += length;
    if (codestream) break;
  }
  extent = std::min(at, file_size);
  return true;
}

}  // namespace tirn
