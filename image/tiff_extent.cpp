// Whether a TIFF file holds all the image data its first directory points to.
#include "image/tiff_extent.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace tirn {
namespace {

// Finds the furthest byte that a classic TIFF's first directory assigns to image data and compares
// it with the file size the caller passes in. CheckTiffDataInFile follows the header's offset to
// the directory, keeps the offset and byte count entries as TiffEntry records and has
// ReadTiffValues expand both into arrays of equal length. TiffFileReader needs the byte order when
// it is built, so the header is read through a separate stream first.
constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
// More pieces than any picture of the accepted size has: such a table is left to the library.
constexpr uint32_t kMaxTiffPieces = 1u << 22;

class TiffFileReader {
 public:
  TiffFileReader(const std::string& path, bool little_endian)
      : file_(path, std::ios::binary), little_endian_(little_endian) {}

  bool Bytes(uint64_t at, size_t count, std::vector<uint8_t>& out) {
    out.resize(count);
    // A read past the end leaves the stream in a failed state, in which the next seek would fail
    // too.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
    file_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file_.gcount()) == count;
  }
  // Assembles up to four bytes in the file's order: 2A 00 in a little-endian file and 00 2A in a
  // big-endian one both give 42.
  uint32_t Value(const uint8_t* p, int size) const {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      const int shift = little_endian_ ? 8 * i : 8 * (size - 1 - i);
      value |= uint32_t{p[i]} << shift;
    }
    return value;
  }

 private:
  std::ifstream file_;
  bool little_endian_;
};

struct TiffEntry {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the value itself when it fits in four bytes, else its offset
  // The same four bytes as `value`, in file order. A big-endian SHORT of 5 is stored as 00 05 00
  // 00, so `value` would read 0x00050000, while the first two bytes give 5.
  uint8_t inline_bytes[4] = {0, 0, 0, 0};
};

// The entry's SHORT or LONG values; false when they cannot be read.
bool ReadTiffValues(TiffFileReader& reader, const TiffEntry& entry, std::vector<uint32_t>& values) {
  if ((entry.type != kTiffShort && entry.type != kTiffLong) || entry.count > kMaxTiffPieces) return false;
  const int size = entry.type == kTiffShort ? 2 : 4;
  const size_t bytes = size_t{entry.count} * static_cast<size_t>(size);
  std::vector<uint8_t> raw;
  // Two SHORTs or one LONG fit in the entry itself; three SHORTs take 6 bytes, so `value` is then
  // the offset where they are stored.
  if (bytes <= 4) {
    raw.assign(entry.inline_bytes, entry.inline_bytes + bytes);
  } else if (!reader.Bytes(entry.value, bytes, raw)) {
    return false;
  }
  values.resize(entry.count);
  for (uint32_t i = 0; i < entry.count; ++i) values[i] = reader.Value(raw.data() + size_t{i} * size, size);
  return true;
}

}  // namespace

bool HasTiffSignature(const uint8_t* bytes, size_t size) {
  if (size < 4) return false;
  const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
  const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
  return little || big;
}

bool CheckTiffDataInFile(const std::string& path, uint64_t file_size, std::string& why) {
  std::vector<uint8_t> head(8);
  {
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head.data()), 8);
    if (file.gcount() != 8 || !HasTiffSignature(head.data(), 8)) return true;
  }
  const bool little = head[0] == 'I';
  TiffFileReader reader(path, little);
  if (reader.Value(head.data() + 2, 2) != 42) return true;  // BigTIFF
  const uint32_t directory = reader.Value(head.data() + 4, 4);
  std::vector<uint8_t> bytes;
  if (!reader.Bytes(directory, 2, bytes)) {
    return why = "the TIFF file is cut short before its image directory", false;
  }
  const uint32_t entries = reader.Value(bytes.data(), 2);
  if (!reader.Bytes(directory + 2, size_t{entries} * 12, bytes)) {
    return why = "the TIFF file is cut short inside its image directory", false;
  }
  TiffEntry offsets_entry;
  TiffEntry counts_entry;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint8_t* p = bytes.data() + size_t{e} * 12;
    const uint32_t tag = reader.Value(p, 2);
    TiffEntry entry;
    entry.type = static_cast<uint16_t>(reader.Value(p + 2, 2));
    entry.count = reader.Value(p + 4, 4);
    entry.value = reader.Value(p + 8, 4);
    for (int i = 0; i < 4; ++i) entry.inline_bytes[i] = p[8 + i];
    // Strips and tiles share one slot, since both are checked in the same way; a later matching
    // entry replaces an earlier one.
    if (tag == kStripOffsets || tag == kTileOffsets) offsets_entry = entry;
    if (tag == kStripByteCounts || tag == kTileByteCounts) counts_entry = entry;
  }
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;
  // An entry that was not found keeps type 0, which ReadTiffValues refuses, so a directory without
  // these tables ends here as undecided.
  if (!ReadTiffValues(reader, offsets_entry, offsets) || !ReadTiffValues(reader, counts_entry, counts) ||
      offsets.size() != counts.size()) {
    return true;
  }
  uint64_t data_end = 0;
  // Added in 64 bits: offset 4000000000 plus 500000000 bytes would wrap to 205032704 in 32 bits
  // and seem to fit.
  for (size_t i = 0; i < offsets.size(); ++i) data_end = std::max(data_end, uint64_t{offsets[i]} + counts[i]);
  if (data_end > file_size) {
    why = "the TIFF file is cut short: its image data need " + std::to_string(data_end) +
          " bytes, it has " + std::to_string(file_size);
    return false;
  }
  return true;
}

}  // namespace tirn
