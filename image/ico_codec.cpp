// Icon (ICO/CUR) files: reading their first image and writing a picture as a one-image icon.
#include "image/ico_codec.h"

#include <cstring>

namespace tirn {
namespace {

// Turns the first image of an icon into a Picture, and a Picture into a one-image icon, handling
// multi-byte fields as little-endian, byte by byte. Reading takes two steps: LocateFirstIcoImage
// checks the directory and fills an IcoImageLocation, then DecodeIcoBitmap trusts that location
// without testing it against the file again, so it must come from a successful locate on the same
// bytes. EncodeIco needs neither and appends its fields strictly in file order. Both directions
// move pixels through Picture::StoredRow, three bytes each in blue, green, red order.
constexpr size_t kDirectoryHeaderSize = 6;
constexpr size_t kDirectoryEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;
constexpr int kMaxIcoSide = 256;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t ReadU32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void WriteU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void WriteU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

size_t RowBytesOf(int width, int bits_per_pixel) {
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes, the last one padding.
  return ((static_cast<size_t>(width) * bits_per_pixel + 31) / 32) * 4;
}

// Palette index of pixel x in a row of 1, 4 or 8 bits per pixel, most significant bits first.
int PaletteIndex(const uint8_t* row, int x, int bits_per_pixel) {
  const size_t bit = static_cast<size_t>(x) * bits_per_pixel;
  // For x = 3 at 4 bits, bit is 12 and the shift is 8 - 4 - 4 = 0, which picks the low half of
  // byte 1.
  const int shift = 8 - bits_per_pixel - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1 << bits_per_pixel) - 1);
}

}  // namespace

bool HasIcoSignature(const uint8_t* bytes, size_t size) {
  if (size < kDirectoryHeaderSize) return false;
  const uint16_t type = ReadU16(bytes + 2);
  // A true-colour TGA also starts with 0, 0, 2, 0; its next two bytes are 0 where an icon
  // counts its images.
  return ReadU16(bytes) == 0 && (type == 1 || type == 2) && ReadU16(bytes + 4) != 0;
}

bool LocateFirstIcoImage(const std::vector<uint8_t>& file, IcoImageLocation& location, std::string& error) {
  if (file.size() < kDirectoryHeaderSize + kDirectoryEntrySize || !HasIcoSignature(file.data(), file.size())) {
    error = "not an icon file";
    return false;
  }
  const uint8_t* entry = file.data() + kDirectoryHeaderSize;
  const size_t size = ReadU32(entry + 8);
  const size_t offset = ReadU32(entry + 12);
  // The offset is tested first so that the subtraction cannot wrap. At least 8 bytes are required
  // because the PNG signature comparison below reads that many.
  if (offset > file.size() || size > file.size() - offset || size < 8) {
    error = "the icon's image lies outside the file";
    return false;
  }
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  location.offset = offset;
  location.size = size;
  location.is_png = std::memcmp(file.data() + offset, kPngSignature, 8) == 0;
  return true;
}

bool DecodeIcoBitmap(const std::vector<uint8_t>& file, const IcoImageLocation& location, Picture& picture,
                     std::string& error) {
  picture.Destroy();
  const uint8_t* dib = file.data() + location.offset;
  const size_t available = location.size;
  // The order matters: the 40 fixed bytes must be present before the header's own length is read,
  // and that length must then lie between 40 and the image size.
  if (available < kInfoHeaderSize || ReadU32(dib) < kInfoHeaderSize || ReadU32(dib) > available) {
    error = "the icon's bitmap header is damaged";
    return false;
  }
  const size_t header_size = ReadU32(dib);
  const int32_t width = static_cast<int32_t>(ReadU32(dib + 4));
  // The height counts the colour rows and the mask rows together.
  const int32_t double_height = static_cast<int32_t>(ReadU32(dib + 8));
  const int bits = ReadU16(dib + 14);
  const uint32_t compression = ReadU32(dib + 16);
  const uint32_t colours_used = ReadU32(dib + 32);
  if (compression != 0) {
    error = "compressed icon bitmaps are not supported";
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    error = "icons of " + std::to_string(bits) + " bits per pixel are not supported";
    return false;
  }
  const bool top_down = double_height < 0;
  // The value is widened before it is negated, since the smallest 32-bit integer has no positive
  // counterpart. Stored heights of 64 and -64 both mean 32 rows.
  const int64_t height = (top_down ? -int64_t{double_height} : int64_t{double_height}) / 2;
  if (width <= 0 || height <= 0 || width > Picture::kMaxSide || height > Picture::kMaxSide ||
      int64_t{width} * height > Picture::kMaxPixels) {
    error = "unsupported icon size " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }

  // As in every device-independent bitmap, a colour table may precede the pixels of deeper
  // bitmaps too; it is skipped there.
  size_t palette_entries = colours_used;
  // A count of zero stands for the full table, for example 16 entries at 4 bits. Deeper bitmaps
  // with a zero count have no table at all.
  if (colours_used == 0 && bits <= 8) palette_entries = size_t{1} << bits;
  if (palette_entries > 256) {
    error = "the icon's palette is too long";
    return false;
  }
  const size_t palette_size = palette_entries * 4;
  const size_t row_bytes = RowBytesOf(width, bits);
  const size_t pixels_size = row_bytes * static_cast<size_t>(height);
  // The first test keeps the subtraction in the second from wrapping. Only the colour rows have to
  // be present: the mask is never read, so its absence is not an error.
  if (header_size + palette_size > available || pixels_size > available - header_size - palette_size) {
    error = "the icon file is truncated";
    return false;
  }
  const uint8_t* palette = dib + header_size;
  const uint8_t* pixels = palette + palette_size;

  // The picture is created only after every check has passed, so a refused bitmap leaves it as
  // Destroy left it.
  picture.Create(width, static_cast<int>(height));
  for (int y = 0; y < height; ++y) {
    // Stored rows run bottom-up like the picture's own unless the height was negative.
    const int file_row = top_down ? static_cast<int>(height) - 1 - y : y;
    const uint8_t* src = pixels + static_cast<size_t>(file_row) * row_bytes;
    uint8_t* dst = picture.StoredRow(y);
    for (int x = 0; x < width; ++x, dst += 3) {
      const uint8_t* bgr = nullptr;
      if (bits <= 8) {
        const int index = PaletteIndex(src, x, bits);
        static const uint8_t kBlack[3] = {0, 0, 0};
        // A short palette may not cover every index the pixels can hold: with 16 entries at 8
        // bits, index 200 becomes black instead of being read from beyond the table.
        bgr = static_cast<size_t>(index) < palette_entries ? palette + 4 * index : kBlack;
      } else {
        // The step is 3 or 4 bytes per pixel; the fourth byte of a 32-bit pixel is passed over.
        bgr = src + static_cast<size_t>(x) * (bits / 8);
      }
      dst[0] = bgr[0];
      dst[1] = bgr[1];
      dst[2] = bgr[2];
    }
  }
  return true;
}

bool EncodeIco(const Picture& picture, std::vector<uint8_t>& file, std::string& error) {
  const int width = picture.Width();
  const int height = picture.Height();
  if (!picture.IsValid() || width > kMaxIcoSide || height > kMaxIcoSide) {
    error = "icons hold pictures of 1 x 1 to 256 x 256 pixels";
    return false;
  }
  const size_t colour_bytes = RowBytesOf(width, 32) * height;
  const size_t mask_bytes = RowBytesOf(width, 1) * height;
  // The largest picture, 256 x 256, gives 40 + 262144 + 8192 = 270376 bytes, far within 32 bits.
  const uint32_t image_size = static_cast<uint32_t>(kInfoHeaderSize + colour_bytes + mask_bytes);

  file.clear();
  file.reserve(kDirectoryHeaderSize + kDirectoryEntrySize + image_size);
  WriteU16(file, 0);  // reserved
  WriteU16(file, 1);  // icon
  WriteU16(file, 1);  // one image
  file.push_back(static_cast<uint8_t>(width % 256));  // 0 means 256
  file.push_back(static_cast<uint8_t>(height % 256));
  file.push_back(0);  // no palette
  file.push_back(0);
  WriteU16(file, 1);   // planes
  WriteU16(file, 32);  // bits per pixel
  WriteU32(file, image_size);
  WriteU32(file, static_cast<uint32_t>(kDirectoryHeaderSize + kDirectoryEntrySize));

  WriteU32(file, kInfoHeaderSize);
  WriteU32(file, static_cast<uint32_t>(width));
  // The height field covers colour and mask rows together, which DecodeIcoBitmap halves again.
  // Being positive, it also declares the rows bottom-up, so the stored rows below are written in
  // their own order.
  WriteU32(file, static_cast<uint32_t>(2 * height));
  WriteU16(file, 1);
  WriteU16(file, 32);
  // These 24 bytes complete the 40-byte header that kInfoHeaderSize announces; the 16 before them
  // are the fields written above.
  for (int i = 0; i < 6; ++i) WriteU32(file, 0);  // uncompressed, sizes and palette unused
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = picture.StoredRow(y);
    for (int x = 0; x < width; ++x, src += 3) {
      // Four bytes per pixel always fill whole 32-bit words, so no row padding is written.
      file.insert(file.end(), {src[0], src[1], src[2], 0xff});
    }
  }
  file.insert(file.end(), mask_bytes, 0);  // every pixel opaque
  return true;
}

}  // namespace tirn
