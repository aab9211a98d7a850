// Edits of picture files for tests of their readers.
#include "support/picture_file_edits.h"

#include <zlib.h>

namespace tirn::test {
namespace {

// Alters PNG and JPEG files held in strings, so that a reader under test meets a chosen change and
// does not stop at a stale PNG checksum. The PNG edits change bytes and finish with
// WithMatchedPngChecksums, which has to come last because it sums the bytes as they then stand.
// The JPEG edit overwrites the size in place. Both formats store these numbers high byte first;
// the two helpers here do so for PNG and leave bounds to their callers.
uint32_t Big32(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBig32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace

std::vector<size_t> PngChunkStarts(const std::string& png) {
  std::vector<size_t> starts;
  // Chunks follow the 8-byte signature, each with 12 bytes besides its data: length, type and
  // checksum. A 13-byte header chunk at 8 puts the next at 8 + 13 + 12 = 33. The last start listed
  // may claim more data than the file has.
  for (size_t at = 8; at + 12 <= png.size(); at += size_t{Big32(png, at)} + 12) starts.push_back(at);
  return starts;
}

size_t PngChunkAt(const std::string& png, const char* type) {
  for (const size_t at : PngChunkStarts(png)) {
    if (png.compare(at + 4, 4, type) == 0) return at;
  }
  return std::string::npos;
}

std::string WithMatchedPngChecksums(std::string png) {
  for (const size_t at : PngChunkStarts(png)) {
    const uint32_t length = Big32(png, at);
    if (at + 12 + uint64_t{length} > png.size()) break;
    // The checksum covers the type and the data but not the length field.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    PutBig32(png, at + 8 + length, static_cast<uint32_t>(crc));
  }
  return png;
}

std::string WithEditedPngRows(const std::string& png, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::string data;
  size_t first = std::string::npos, end = 0;
  for (const size_t at : PngChunkStarts(png)) {
    if (png.compare(at + 4, 4, "IDAT") != 0 || at + 12 + uint64_t{Big32(png, at)} > png.size()) continue;
    if (first == std::string::npos) first = at;
    // The image data chunks together hold one zlib stream, so their data are joined before
    // inflating.
    data += png.substr(at + 8, Big32(png, at));
    end = at + 12 + Big32(png, at);
  }
  if (first == std::string::npos) return png;
  // Rows that inflate to more than 16 MiB do not fit, and the file is then returned unchanged.
  std::vector<uint8_t> rows(16 << 20);
  uLongf rows_size = rows.size();
  if (uncompress(rows.data(), &rows_size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK) return png;
  rows.resize(rows_size);
  edit(rows);
  std::vector<uint8_t> packed(compressBound(rows.size()));
  uLongf packed_size = packed.size();
  if (compress(packed.data(), &packed_size, rows.data(), rows.size()) != Z_OK) return png;
  // Length and type fill these 8 bytes; the checksum's 4 stay zero until WithMatchedPngChecksums
  // sets them.
  std::string chunk(8, '\0');
  PutBig32(chunk, 0, static_cast<uint32_t>(packed_size));
  chunk.replace(4, 4, "IDAT");
  chunk.append(reinterpret_cast<const char*>(packed.data()), packed_size);
  chunk.append(4, '\0');
  return WithMatchedPngChecksums(png.substr(0, first) + chunk + png.substr(end));
}

std::string WithClaimedPngSize(std::string png, uint32_t width, uint32_t height) {
  // Signature, chunk length and type take 8 + 4 + 4 bytes, so the width is at 16 and the height at
  // 20; the string must hold at least 24 bytes.
  PutBig32(png, 16, width);
  PutBig32(png, 20, height);
  return WithMatchedPngChecksums(png);
}

size_t JpegSizeAt(const std::string& jpeg) {
  // After the marker: the segment's length (2 bytes) and the sample precision (1 byte).
  const size_t marker = jpeg.find("\xff\xc0", 2);
  // Height and width take the bytes from marker + 5 to marker + 8, so the file must reach marker +
  // 9.
  return marker == std::string::npos || marker + 9 > jpeg.size() ? std::string::npos : marker + 5;
}

std::string WithClaimedJpegSize(std::string jpeg, uint16_t width, uint16_t height) {
  const size_t at = JpegSizeAt(jpeg);
  if (at == std::string::npos) return jpeg;
  jpeg[at] = static_cast<char>(height >> 8);
  jpeg[at + 1] = static_cast<char>(height);
  jpeg[at + 2] = static_cast<char>(width >> 8);
  jpeg[at + 3] = static_cast<char>(width);
  return jpeg;
}

}  // namespace tirn::test
