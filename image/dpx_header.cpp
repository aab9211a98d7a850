// Sanity checks of DPX film-plate headers before their pixels are decoded.
#include "image/dpx_header.h"

#include "image/picture.h"

namespace tirn {
namespace {

constexpr uint32_t kMagic = 0x53445058;  // "SDPX" read big-endian
constexpr uint32_t kUndefined32 = 0xffffffff;
constexpr size_t kHeaderBytes = 2048;    // generic (1664) plus industry (384) header
constexpr size_t kGenericHeaderBytes = 1664;
constexpr size_t kElementsOffset = 780;
constexpr size_t kElementBytes = 72;
constexpr int kMaxElements = 8;

class HeaderReader {
 public:
  HeaderReader(const uint8_t* bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  uint32_t U32(size_t at) const {
    const uint8_t* p = bytes_ + at;
    return big_endian_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                       : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  uint16_t U16(size_t at) const {
    const uint8_t* p = bytes_ + at;
    return static_cast<uint16_t>(big_endian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
  }
  uint8_t U8(size_t at) const { return bytes_[at]; }

 private:
  const uint8_t* bytes_;
  bool big_endian_;
};

// An offset or size field: undefined (all ones) or within the file.
bool FitsInFile(uint32_t value, uint64_t file_size) { return value == kUndefined32 || value <= file_size; }

// Samples per pixel of an element descriptor; 0 when unknown.
int SamplesPerPixel(uint8_t descriptor) {
  if (descriptor >= 1 && descriptor <= 8) return 1;  // one channel: R, G, B, A, luma, depth ...
  if (descriptor == 50 || descriptor == 102) return 3;  // RGB, CbYCr
  if (descriptor == 51 || descriptor == 52 || descriptor == 103) return 4;  // RGBA, ABGR, CbYCrA
  if (descriptor == 100) return 2;  // CbYCrY 4:2:2
  if (descriptor >= 150 && descriptor <= 156) return descriptor - 148;  // user-defined 2..8
  return 0;
}

// The fewest bytes an element's pixels can take whatever the packing (tightly packed samples,
// no line padding); 0 when it cannot be told (run-length encoded or unknown descriptor).
uint64_t LeastElementBytes(uint8_t descriptor, uint16_t encoding, uint8_t bits, uint32_t width,
                           uint32_t height) {
  const int samples = SamplesPerPixel(descriptor);
  if (encoding != 0 || samples == 0) return 0;
  return uint64_t{width} * height * static_cast<uint64_t>(samples) * bits / 8;
}

}  // namespace

bool HasDpxSignature(const uint8_t* bytes, size_t size) {
  if (size < 4) return false;
  const uint32_t be = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  const uint32_t le = uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
  return be == kMagic || le == kMagic;
}

bool CheckDpxHeader(const uint8_t* header, size_t header_size, uint64_t file_size, std::string& why) {
  if (header_size < kHeaderBytes || file_size < kHeaderBytes) return why = "the DPX header is truncated", false;
  if (!HasDpxSignature(header, header_size)) return why = "not a DPX file", false;
  const bool big_endian = header[0] == 'S';
  const HeaderReader h(header, big_endian);

  const uint32_t image_offset = h.U32(4);
  const uint32_t generic_size = h.U32(24);
  const uint32_t industry_size = h.U32(28);
  const uint32_t user_size = h.U32(32);
  if (image_offset < kGenericHeaderBytes || image_offset > file_size) {
    return why = "the DPX image offset lies outside the file", false;
  }
  if (!FitsInFile(generic_size, file_size) || !FitsInFile(industry_size, file_size)) {
    return why = "the DPX header sizes exceed the file", false;
  }
  // User data follows the two headers and ends before the pixels.
  if (user_size != kUndefined32 && user_size != 0 &&
      (user_size > file_size - kHeaderBytes || kHeaderBytes + uint64_t{user_size} > image_offset)) {
    return why = "the DPX user data exceeds the file", false;
  }

  const int elements = h.U16(770);
  const uint32_t width = h.U32(772);
  const uint32_t height = h.U32(776);
  if (elements < 1 || elements > kMaxElements) return why = "the DPX element count is invalid", false;
  if (width < 1 || height < 1 || width > uint32_t{Picture::kMaxSide} || height > uint32_t{Picture::kMaxSide}) {
    return why = "the DPX picture size is invalid", false;
  }
  // A file shorter than its header says was cut short (a render or copy still running); some
  // decoders would fill the missing rows with black and report success.
  const uint32_t recorded_size = h.U32(16);
  if (recorded_size != kUndefined32 && recorded_size != 0 && file_size < recorded_size) {
    return why = "the DPX file is cut short: " + std::to_string(file_size) + " of " +
                 std::to_string(recorded_size) + " bytes",
           false;
  }
  for (int e = 0; e < elements; ++e) {
    const size_t at = kElementsOffset + kElementBytes * e;
    const uint8_t bits = h.U8(at + 23);
    const uint32_t data_offset = h.U32(at + 28);
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64) {
      return why = "the DPX bit depth " + std::to_string(bits) + " is invalid", false;
    }
    if (!FitsInFile(data_offset, file_size)) return why = "a DPX element lies outside the file", false;
    const uint64_t least_bytes = LeastElementBytes(h.U8(at + 20), h.U16(at + 26), bits, width, height);
    if (data_offset != kUndefined32 && uint64_t{data_offset} + least_bytes > file_size) {
      return why = "the DPX file is cut short: its pixels need at least " +
                   std::to_string(uint64_t{data_offset} + least_bytes) + " bytes, it has " +
                   std::to_string(file_size),
             false;
    }
  }
  return true;
}

}  // namespace tirn
