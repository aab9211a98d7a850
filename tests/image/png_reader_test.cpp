// The direct PNG reader gives the picture library's pixels for every PNG layout, and refuses the
// files it cannot decode, saying why, after reading no more than their pictures can need.
#include "image/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/picture.h"
#include "image/picture_library.h"
#include "image/png_buffer_decoder.h"
#include "support/bench_process.h"
#include "support/picture_file_edits.h"
#include "support/scratch_dir.h"

namespace {

using tirn::Picture;
using tirn::test::ScratchDir;

// One PNG layout to write: libpng's colour type, bit depth and interlacing, and the chunks that
// change what a reader might do with the samples.
struct PngLayout {
  const char* name;
  int color_type;
  int bit_depth;
  int width = 61, height = 37;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  bool gamma = false;         // a gAMA chunk of 1/2.2
  int filters = 0;            // the row filters the writer may choose (0: libpng's own choice)
  size_t chunk_bytes = 0;     // the image data split into chunks of this size (0: libpng's own)
};

int ChannelsOf(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
  }
}

// Writes the layout filled with a pseudo-random pattern that reaches every sample value; false
// when libpng refuses. Sixteen-bit grey of 256 x 256 holds each of the 65536 values once.
bool WritePng(const std::string& path, const PngLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = ChannelsOf(layout.color_type);
  const size_t row_bytes = (size_t(layout.width) * channels * layout.bit_depth + 7) / 8;
  std::vector<uint8_t> pixels(row_bytes * layout.height);
  uint32_t state = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 214013u + 2531011u;
    pixels[i] = static_cast<uint8_t>(state >> 16);
  }
  if (layout.bit_depth == 16 && channels == 1 && layout.width == 256 && layout.height == 256) {
    for (size_t v = 0; v < 65536; ++v) {
      pixels[2 * v] = static_cast<uint8_t>(v >> 8);
      pixels[2 * v + 1] = static_cast<uint8_t>(v);
    }
  }
  const int palette_size = 1 << layout.bit_depth;
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
    // Indices past the palette are an error: keep them within it.
    for (uint8_t& b : pixels) {
      if (layout.bit_depth == 8) b = static_cast<uint8_t>(b % palette_size);
    }
  }
  std::vector<png_bytep> rows(layout.height);
  for (int y = 0; y < layout.height; ++y) rows[y] = pixels.data() + row_bytes * y;
  bool written = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(palette_size);
    std::vector<png_byte> alphas(palette_size);
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
      for (int i = 0; i < palette_size; ++i) {
        palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
                      static_cast<png_byte>(i * 101)};
        alphas[i] = static_cast<png_byte>(i * 53);
      }
      png_set_PLTE(png, info, palette.data(), palette_size);
    }
    if (layout.transparency) {
      png_color_16 colour{};
      colour.gray = 1;
      colour.red = colour.green = colour.blue = 3;
      png_set_tRNS(png, info, alphas.data(),
                   layout.color_type == PNG_COLOR_TYPE_PALETTE ? palette_size : 0, &colour);
    }
    if (layout.gamma) png_set_gAMA(png, info, 1.0 / 2.2);
    if (layout.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filters);
    if (layout.chunk_bytes != 0) png_set_compression_buffer_size(png, layout.chunk_bytes);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return written;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets every chunk's checksum to match its bytes, so that a test can change what a chunk holds.
void MatchChunkChecksums(std::vector<char>& bytes) {
  const std::string matched = tirn::test::WithMatchedPngChecksums({bytes.begin(), bytes.end()});
  bytes.assign(matched.begin(), matched.end());
}

TEST(PngReader, EveryLayoutGivesThePictureLibrarysPixels) {
  const PngLayout layouts[] = {
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8},
      {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
      {"grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4},
      {"palette 8 with transparency", PNG_COLOR_TYPE_PALETTE, 8, 61, 37, false, true},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16},
      {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"grey 16, every value", PNG_COLOR_TYPE_GRAY, 16, 256, 256},
      {"grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, 61, 37, true},
      {"grey 16 interlaced", PNG_COLOR_TYPE_GRAY, 16, 61, 37, true},
      {"rgb 8 with transparent colour and gamma", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, true, true},
      {"grey 4 with transparent value", PNG_COLOR_TYPE_GRAY, 4, 61, 37, false, true},
      {"one pixel", PNG_COLOR_TYPE_RGB, 8, 1, 1},
      // Rows that end inside, at and just past a block of five pixels of the wider builds.
      {"rgb 8, 5 wide", PNG_COLOR_TYPE_RGB, 8, 5, 3},
      {"rgb 8, 6 wide", PNG_COLOR_TYPE_RGB, 8, 6, 3},
      {"rgb 8, 16 wide", PNG_COLOR_TYPE_RGB, 8, 16, 3},
      // Each row filter alone, for every layout the one-pass decoder takes, and image data split
      // over many chunks.
      {"rgb 8, sub", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, PNG_FILTER_SUB},
      {"rgb 8, up", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, PNG_FILTER_UP},
      {"rgb 8, average", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, PNG_FILTER_AVG},
      {"rgb 8, paeth", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, PNG_FILTER_PAETH},
      {"rgb 8, none", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, PNG_FILTER_NONE},
      {"rgba 8, average", PNG_COLOR_TYPE_RGB_ALPHA, 8, 61, 37, false, false, false, PNG_FILTER_AVG},
      {"rgba 8, paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, 61, 37, false, false, false, PNG_FILTER_PAETH},
      {"grey 8, sub", PNG_COLOR_TYPE_GRAY, 8, 61, 37, false, false, false, PNG_FILTER_SUB},
      {"grey 8, paeth", PNG_COLOR_TYPE_GRAY, 8, 61, 37, false, false, false, PNG_FILTER_PAETH},
      {"grey and alpha 8, average", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 61, 37, false, false, false, PNG_FILTER_AVG},
      {"grey and alpha 8, paeth", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 61, 37, false, false, false, PNG_FILTER_PAETH},
      {"rgb 8 in chunks of 100 bytes", PNG_COLOR_TYPE_RGB, 8, 61, 37, false, false, false, 0, 100},
  };
  const ScratchDir folder("tirn-png-reader");
  for (const PngLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string path = folder.File("layout.png");
    ASSERT_TRUE(WritePng(path, layout));
    Picture direct, library;
    std::string why;
    ASSERT_TRUE(tirn::ReadPngFile(path, direct, why)) << why;
    ASSERT_TRUE(tirn::ReadPictureWithLibrary(path, library, why)) << why;
    EXPECT_EQ(direct.Width(), layout.width);
    EXPECT_EQ(direct.Height(), layout.height);
    EXPECT_EQ(direct.Width(), library.Width());
    EXPECT_EQ(direct.Height(), library.Height());
    EXPECT_TRUE(direct.Pixels() == library.Pixels());
    // The 8-bit layouts without palette or interlacing are decoded in one pass, the rest by libpng.
    const bool one_pass_layout = layout.bit_depth == 8 && !layout.interlaced &&
                                 layout.color_type != PNG_COLOR_TYPE_PALETTE;
    const std::vector<uint8_t> bytes = FileBytes(path);
    Picture one_pass;
    EXPECT_EQ(tirn::DecodeCommonPng(bytes.data(), bytes.size(), one_pass, why), one_pass_layout);
    EXPECT_TRUE(why.empty()) << why;
    if (one_pass_layout) EXPECT_TRUE(one_pass.Pixels() == library.Pixels());
    // Picture::Load takes the direct reader for PNG files.
    Picture loaded;
    ASSERT_TRUE(loaded.Load(path)) << loaded.LastError();
    EXPECT_TRUE(loaded.Pixels() == direct.Pixels());
  }
}

// A picture that reads a sequence keeps its storage from one file to the next: whatever the
// file before it held (another layout, another size, a failed read), each read gives exactly the
// file's own pixels.
TEST(PngReader, APictureReadingFileAfterFileHoldsEachFilesPixels) {
  const PngLayout layouts[] = {
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8},
      {"grey 8, same size", PNG_COLOR_TYPE_GRAY, 8},
      {"palette 4, same size", PNG_COLOR_TYPE_PALETTE, 4},
      {"rgb 16, same size", PNG_COLOR_TYPE_RGB, 16},
      {"rgba 8, smaller", PNG_COLOR_TYPE_RGB_ALPHA, 8, 13, 7},
      {"grey 1, larger", PNG_COLOR_TYPE_GRAY, 1, 90, 41},
      {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, 61, 37, true},
  };
  const ScratchDir folder("tirn-png-reuse");
  Picture reused;
  std::string why;
  for (const PngLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string path = folder.File("frame.png");
    ASSERT_TRUE(WritePng(path, layout));
    Picture library;
    ASSERT_TRUE(tirn::ReadPictureWithLibrary(path, library, why)) << why;
    ASSERT_TRUE(reused.Load(path)) << reused.LastError();
    EXPECT_EQ(reused.Width(), layout.width);
    EXPECT_EQ(reused.Height(), layout.height);
    EXPECT_TRUE(reused.Pixels() == library.Pixels());
    // A file that cannot be read leaves the picture empty, and the next one reads whole.
    const std::string cut = folder.File("cut.png");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() * 2 / 3);
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(reused.Load(cut));
    EXPECT_FALSE(reused.IsValid());
    EXPECT_TRUE(reused.Pixels().empty());
    EXPECT_FALSE(reused.LastError().empty());
    ASSERT_TRUE(reused.Load(path)) << reused.LastError();
    EXPECT_TRUE(reused.Pixels() == library.Pixels());
  }
}

TEST(PngReader, RefusesWhatItCannotDecodeAndLoadStillExplains) {
  const ScratchDir folder("tirn-png-refused");
  const std::string good = folder.File("good.png");
  ASSERT_TRUE(WritePng(good, {"rgb", PNG_COLOR_TYPE_RGB, 8}));
  std::ifstream in(good, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  std::vector<char> truncated(bytes.begin(), bytes.end() - 40);
  std::vector<char> header_only(bytes.begin(), bytes.begin() + 33);
  std::vector<char> too_wide = bytes;
  too_wide[16] = 0x7f;  // width 0x7f00003d, past any picture's side
  std::vector<char> damaged_data = bytes;
  for (size_t i = 60; i < 90 && i < damaged_data.size(); ++i) damaged_data[i] ^= 0x5a;
  // The same damage behind checksums that match it: only the compressed data tells.
  std::vector<char> damaged_checked = damaged_data;
  MatchChunkChecksums(damaged_checked);
  // A header that claims far more rows than the data holds, its checksum matching.
  std::vector<char> too_tall = bytes;
  too_tall[21] = 0x08;  // height 0x00080025: 524,325 rows
  MatchChunkChecksums(too_tall);
  const Case cases[] = {{"truncated", truncated},
                        {"header only", header_only},
                        {"too wide", too_wide},
                        {"damaged data", damaged_data},
                        {"damaged data with matching checksums", damaged_checked},
                        {"too tall for its data", too_tall}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File("bad.png");
    std::ofstream(path, std::ios::binary).write(c.bytes.data(), std::streamsize(c.bytes.size()));
    Picture picture(4, 4);
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    std::string why;
    EXPECT_FALSE(tirn::DecodeCommonPng(data, c.bytes.size(), picture, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(picture.Width(), 4);  // untouched
    EXPECT_FALSE(tirn::ReadPngFile(path, picture, why));
    EXPECT_FALSE(why.empty());
    Picture loaded;
    EXPECT_FALSE(loaded.Load(path));
    EXPECT_FALSE(loaded.IsValid());
    EXPECT_NE(loaded.LastError().find("cannot read image"), std::string::npos);
  }
  Picture missing;
  std::string why;
  EXPECT_FALSE(tirn::ReadPngFile(folder.File("none.png"), missing, why));
  EXPECT_FALSE(why.empty());
}

std::string PngFileBytes(const ScratchDir& folder, const PngLayout& layout) {
  const std::string path = folder.File("written.png");
  EXPECT_TRUE(WritePng(path, layout));
  return tirn::test::ReadFileBytes(path);
}

// An icon whose one picture is the PNG: header, one directory entry, the PNG at byte 22.
std::string IconHolding(const std::string& png) {
  std::string icon("\0\0\1\0\1\0", 6);
  icon += std::string("\x3d\x25\0\0\1\0\x20\0", 8);
  for (const uint32_t v : {static_cast<uint32_t>(png.size()), 22u}) {
    for (int s = 0; s < 32; s += 8) icon += static_cast<char>(v >> s);
  }
  return icon + png;
}

// Every damaged or misplaced frame is refused with a reason that names what is wrong, the first
// reader's when both readers fail, and nothing of libpng's own reaches the terminal.
TEST(PngReader, DamagedFramesAreRefusedWithTheFirstReadersReason) {
  const ScratchDir folder("tirn-png-damage");
  const std::string rgb = PngFileBytes(folder, {"rgb", PNG_COLOR_TYPE_RGB, 8, 61, 37});
  const std::string palette = PngFileBytes(folder, {"palette", PNG_COLOR_TYPE_PALETTE, 8, 61, 37});
  const size_t data_at = tirn::test::PngChunkAt(rgb, "IDAT");
  ASSERT_NE(data_at, std::string::npos);
  std::string flipped = rgb;
  flipped[data_at + 8 + 20] ^= 0x5a;
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
    std::function<bool(const std::string&)> make_special = nullptr;
  };
  const Case cases[] = {
      {"a checksum that does not match", flipped, "the checksum of chunk IDAT at byte 33 does not match"},
      {"damaged compressed data behind matching checksums", tirn::test::WithMatchedPngChecksums(flipped),
       "the compressed image data are damaged"},
      {"an unknown row filter behind matching checksums",
       tirn::test::WithEditedPngRows(rgb, [](std::vector<uint8_t>& rows) { rows[5 * (61 * 3 + 1)] = 7; }),
       "row 5 has the unknown filter type 7"},
      {"rows missing behind matching checksums",
       tirn::test::WithEditedPngRows(rgb, [](std::vector<uint8_t>& rows) { rows.resize(30 * (61 * 3 + 1)); }),
       "the image data hold 30 of the 37 rows"},
      {"cut inside the image data", rgb.substr(0, data_at + 100), "the file ends inside chunk IDAT at byte 33"},
      {"a claimed 16384x16384 picture", tirn::test::WithClaimedPngSize(rgb, 16384, 16384),
       "too few for the 16384x16384 picture the header claims"},
      // Palettes are decoded by libpng alone: its reasons come through its error callback.
      {"a claimed 8192x8192 palette picture", tirn::test::WithClaimedPngSize(palette, 8192, 8192),
       "too few for the 8192x8192 picture the header claims"},
      {"a palette picture cut short", palette.substr(0, palette.size() - 30), "the file ends after"},
      // The PNG inside an icon goes through the same readers.
      {"an icon holding a cut picture", IconHolding(rgb.substr(0, data_at + 100)), "the file ends inside chunk IDAT"},
      {"a pipe", "", "it is a pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a folder", "", "it is a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("frame.png");
    std::filesystem::remove_all(path);
    if (c.make_special) {
      ASSERT_TRUE(c.make_special(path));
    } else {
      tirn::test::WriteFileBytes(path, c.bytes);
    }
    Picture picture(4, 4);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(picture.Load(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(picture.IsValid());
    EXPECT_NE(picture.LastError().find("cannot read image '" + path + "': "), std::string::npos) << picture.LastError();
    EXPECT_NE(picture.LastError().find(c.reason), std::string::npos) << picture.LastError();
  }
}

// A frame followed by a long tail (a copy that went on writing, a file extended in place) is read
// from no more bytes than its picture can need: whole when the tail follows its end, refused
// with the first reader's reason when the tail replaces part of it.
TEST(PngReader, ReadsNoMoreOfAFileThanItsPictureCanNeed) {
  const ScratchDir folder("tirn-png-tail");
  constexpr off_t kTail = off_t{64} << 20;
  const std::string whole = folder.File("whole.png");
  ASSERT_TRUE(WritePng(whole, {"rgb", PNG_COLOR_TYPE_RGB, 8, 61, 37}));
  Picture expected;
  ASSERT_TRUE(expected.Load(whole)) << expected.LastError();
  const std::string bytes = tirn::test::ReadFileBytes(whole);
  struct Tail {
    const char* what;
    size_t kept;
    bool reads;
  };
  for (const Tail& tail : {Tail{"after the end chunk", bytes.size(), true},
                           Tail{"in place of the end", bytes.size() - 40, false}}) {
    SCOPED_TRACE(tail.what);
    const std::string path = folder.File("tail.png");
    tirn::test::WriteFileBytes(path, bytes.substr(0, tail.kept));
    ASSERT_EQ(truncate(path.c_str(), kTail), 0);
    Picture picture;
    const long long before = tirn::bench::BytesReadByProcess();
    EXPECT_EQ(picture.Load(path), tail.reads) << picture.LastError();
    const long long read = tirn::bench::BytesReadByProcess() - before;
    EXPECT_LT(read, 4 << 20);
    if (tail.reads) {
      EXPECT_TRUE(picture.Pixels() == expected.Pixels());
    } else {
      EXPECT_NE(picture.LastError().find("the checksum of chunk IDAT"), std::string::npos) << picture.LastError();
    }
  }
}

TEST(PngReader, ThePngSignatureIsRecognisedWhateverTheName) {
  const ScratchDir folder("tirn-png-name");
  const std::string path = folder.File("frame.jpg");
  ASSERT_TRUE(WritePng(path, {"rgb", PNG_COLOR_TYPE_RGB, 8, 9, 7}));
  Picture loaded;
  ASSERT_TRUE(loaded.Load(path)) << loaded.LastError();
  EXPECT_EQ(loaded.Width(), 9);
  EXPECT_EQ(loaded.Height(), 7);
  const uint8_t head[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(tirn::HasPngSignature(head, 8));
  EXPECT_FALSE(tirn::HasPngSignature(head, 7));
}

}  // namespace
