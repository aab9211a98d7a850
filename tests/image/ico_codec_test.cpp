// Icon files: every bitmap depth, embedded PNGs, cursors, and damaged directories and bitmaps.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "image/ico_codec.h"
#include "image/picture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::PictureColor;
using tirn::testing::MaxChannelDifference;
using tirn::testing::PatternPicture;
using tirn::test::ScratchDir;

// Appends the low byte first, the byte order of every multi-byte field in an icon file; 256
// becomes 0, 1. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The 64-bit parameter takes both negative heights and buffer sizes. A negative value comes out in
// two's complement, so -12 is stored as f4 ff ff ff.
void Put32(std::vector<uint8_t>& out, int64_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A palette colour that differs per index and channel.
PictureColor PaletteColor(int i) {
  // The casts wrap modulo 256 (index 20 gives blue 261, stored as 5), but each multiplier is odd,
  // so no two of the 256 indices share a value in a channel. A wrong index therefore shows up in
  // the comparison.
  return PictureColor{static_cast<uint8_t>(i * 13 + 1), static_cast<uint8_t>(255 - i * 7), static_cast<uint8_t>(i * 29 % 256), 0};
}

// The test tables fill this by position, so the field order matters. BuildIco expects 1, 4, 8, 24
// or 32 bits: up to 8 it writes palette indices, above that whole bytes per pixel, at least three.
struct IcoForm {
  int width;
  int height;
  int bits;
  bool top_down = false;
  uint16_t type = 1;  // 1 icon, 2 cursor
};

// Builds an icon file the way other programs write them, and the picture it should read as.
std::vector<uint8_t> BuildIco(const IcoForm& form, Picture& expected) {
  const int w = form.width;
  const int h = form.height;
  // Rows are padded to a multiple of four bytes: 7 pixels of 8 bits are 56 bits, (56 + 31) / 32 =
  // 2 words, so 8 bytes. The one-bit mask rows follow the same rule.
  const size_t row_bytes = ((static_cast<size_t>(w) * form.bits + 31) / 32) * 4;
  const size_t mask_row = ((static_cast<size_t>(w) + 31) / 32) * 4;
  const int palette_size = form.bits <= 8 ? 1 << form.bits : 0;
  expected.Create(w, h);

  std::vector<uint8_t> dib;
  Put32(dib, 40);
  Put32(dib, w);
  // The stored height counts the colour rows and the mask rows together, hence twice the
  // picture's. A negative sign marks rows stored from the top.
  Put32(dib, form.top_down ? -2 * h : 2 * h);
  Put16(dib, 1);
  Put16(dib, form.bits);
  // Compression, image size, two resolutions and two colour counts. Zero means uncompressed, and a
  // zero count of used colours means the full palette for the depth.
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  for (int i = 0; i < palette_size; ++i) {
    const PictureColor c = PaletteColor(i);
    dib.insert(dib.end(), {c.blue, c.green, c.red, 0});
  }
  for (int file_row = 0; file_row < h; ++file_row) {
    // With h = 6, the first row of a top-down file is picture row 5, while in a bottom-up file it
    // is row 0.
    const int y = form.top_down ? h - 1 - file_row : file_row;  // picture row, bottom-up
    std::vector<uint8_t> row(row_bytes, 0xcd);  // padding bytes must be ignored
    for (int x = 0; x < w; ++x) {
      PictureColor c;
      if (form.bits <= 8) {
        const int index = (x * 3 + y * 5) % palette_size;
        c = PaletteColor(index);
        const size_t bit = static_cast<size_t>(x) * form.bits;
        // The leftmost pixel takes the highest bits of its byte: at 4 bits, x = 0 shifts by 4 and
        // x = 1 by 0.
        const int shift = 8 - form.bits - static_cast<int>(bit % 8);
        uint8_t& byte = row[bit / 8];
        // Clears just this pixel's bits before setting them, because the byte starts as 0xcd and
        // may already hold its neighbours.
        byte = static_cast<uint8_t>((byte & ~(((1 << form.bits) - 1) << shift)) | index << shift);
      } else {
        c = PictureColor{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 7), static_cast<uint8_t>(x + y), 0};
        uint8_t* p = row.data() + static_cast<size_t>(x) * (form.bits / 8);
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        if (form.bits == 32) p[3] = static_cast<uint8_t>(x % 2 ? 0 : 255);  // alpha is dropped
      }
      expected.SetPixelColor(x, y, c);
    }
    dib.insert(dib.end(), row.begin(), row.end());
  }
  dib.insert(dib.end(), mask_row * h, 0xaa);  // a transparency mask, also dropped

  std::vector<uint8_t> file;
  Put16(file, 0);
  Put16(file, form.type);
  Put16(file, 1);
  // The directory has one byte per dimension, and 256 is written as 0.
  file.insert(file.end(), {static_cast<uint8_t>(w % 256), static_cast<uint8_t>(h % 256), 0, 0});
  // In a cursor's directory entry this field and the next hold the hotspot instead of planes and
  // depth, so the bitmap header is what gives a cursor's depth.
  Put16(file, 1);
  Put16(file, form.bits);
  Put32(file, static_cast<int64_t>(dib.size()));
  // The image starts right after the 6-byte file header and its single 16-byte directory entry.
  Put32(file, 22);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

std::string WriteBytes(const ScratchDir& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned to a caller that loads it.
  std::ofstream(folder.File(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return folder.File(name);
}

TEST(IcoFiles, EveryBitmapDepthReads) {
  const std::vector<IcoForm> forms = {
      {5, 3, 1},   {13, 4, 4},  {7, 5, 8},  {37, 33, 24},  // row padding at every depth
      {3, 5, 24},  {16, 16, 32}, {9, 6, 24, true},        // rows stored top-down
      {6, 4, 8, false, 2},                                  // a cursor
      {256, 2, 24},
  };
  ScratchDir folder;
  for (const IcoForm& form : forms) {
    SCOPED_TRACE(std::to_string(form.width) + "x" + std::to_string(form.height) + " " + std::to_string(form.bits) +
                 " bits" + (form.top_down ? " top-down" : "") + (form.type == 2 ? " cursor" : ""));
    Picture expected;
    const std::string path = WriteBytes(folder, "icon.ico", BuildIco(form, expected));
    Picture loaded;
    ASSERT_TRUE(loaded.Load(path)) << loaded.LastError();
    EXPECT_EQ(MaxChannelDifference(loaded, expected), 0);
  }
}

TEST(IcoFiles, EmbeddedPngAndOwnOutputRead) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(21, 17);
  ASSERT_TRUE(pattern.Save(folder.File("inner.png")));
  std::ifstream png_file(folder.File("inner.png"), std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(png_file)), std::istreambuf_iterator<char>());

  std::vector<uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, 1);
  // The size matches the embedded picture, 21 x 17; the entry is followed by the PNG's bytes as
  // they are, with no bitmap header or mask.
  file.insert(file.end(), {21, 17, 0, 0});
  Put16(file, 1);
  Put16(file, 32);
  Put32(file, static_cast<int64_t>(png.size()));
  Put32(file, 22);
  file.insert(file.end(), png.begin(), png.end());
  Picture loaded;
  ASSERT_TRUE(loaded.Load(WriteBytes(folder, "png-inside.ico", file))) << loaded.LastError();
  EXPECT_EQ(MaxChannelDifference(loaded, pattern), 0);

  // What Save writes for .ico is a plain 32-bit icon that reads back the same.
  ASSERT_TRUE(pattern.Save(folder.File("own.ico"))) << pattern.LastError();
  ASSERT_TRUE(loaded.Load(folder.File("own.ico")));
  EXPECT_EQ(MaxChannelDifference(loaded, pattern), 0);
  // One pixel more than the directory's width byte can express; the refusal must mention the
  // limit.
  const Picture too_wide = PatternPicture(257, 3);
  EXPECT_FALSE(too_wide.Save(folder.File("too-wide.ico")));
  EXPECT_NE(too_wide.LastError().find("256"), std::string::npos);
}

TEST(IcoFiles, DamagedFilesAreRefused) {
  Picture expected;
  // This file is 174 bytes: 22 of directory, 40 of header, 4 rows of 24 and 4 mask rows of 4.
  const std::vector<uint8_t> good = BuildIco({8, 4, 24}, expected);
  // Overwrites bytes in a fresh copy without changing its length, so each patched case differs
  // from the good file in one field. The patch must fit inside the file.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = good;
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
  };
  const size_t dib = 22;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Offsets 14 and 18 are the directory entry's image size and image offset; those from dib on are
  // bitmap header fields. Cutting 20 bytes removes the 16-byte mask and the last 4 pixel bytes,
  // and a size of 50 leaves 10 bytes after the header.
  const std::vector<Case> cases = {
      {"truncated file", std::vector<uint8_t>(good.begin(), good.end() - 20)},
      {"image size shorter than its pixels", patched(14, {50, 0, 0, 0})},
      {"directory only", std::vector<uint8_t>(good.begin(), good.begin() + 22)},
      {"image offset past the end", patched(18, {0xff, 0xff, 0xff, 0x0f})},
      {"image size past the end", patched(14, {0xff, 0xff, 0xff, 0xff})},
      {"header size too small", patched(dib, {12, 0, 0, 0})},
      {"header size past the image", patched(dib, {0xff, 0xff, 0, 0})},
      {"16 bits per pixel", patched(dib + 14, {16, 0})},
      {"run-length compressed", patched(dib + 16, {1, 0, 0, 0})},
      {"zero width", patched(dib + 4, {0, 0, 0, 0})},
      {"negative width", patched(dib + 4, {0xf0, 0xff, 0xff, 0xff})},
      {"huge height", patched(dib + 8, {0xfe, 0xff, 0xff, 0x7f})},
      {"palette longer than 256", patched(dib + 32, {0x01, 0x01, 0, 0})},
  };
  ScratchDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a valid picture, so the check below also proves that a failed Load leaves no old
    // pixels behind.
    Picture picture = expected;
    EXPECT_FALSE(picture.Load(WriteBytes(folder, "bad.ico", c.bytes)));
    EXPECT_FALSE(picture.IsValid());
    EXPECT_NE(picture.LastError().find("bad.ico"), std::string::npos);
  }
}

}  // namespace
