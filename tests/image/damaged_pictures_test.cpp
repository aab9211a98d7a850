// Damaged picture files: inconsistent DPX headers and byte-level damage in every format are
// refused with a message instead of reaching a decoder that would crash on them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/dpx_header.h"
#include "image/picture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::testing::PatternPicture;
using tirn::test::ScratchDir;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A DPX plate as the library writes it here (little-endian, one RGB element of 8 bits).
std::vector<uint8_t> SampleDpx(const ScratchDir& folder) {
  const std::string path = folder.File("plate.dpx");
  EXPECT_TRUE(PatternPicture(37, 33).Save(path));
  return ReadBytes(path);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(DamagedPictures, InconsistentDpxHeadersAreRefused) {
  ScratchDir folder;
  const std::vector<uint8_t> good = SampleDpx(folder);
  ASSERT_GT(good.size(), 2048u);
  ASSERT_EQ(std::memcmp(good.data(), "XPDS", 4), 0) << "the cases below patch little-endian fields";
  const uint32_t file_size = static_cast<uint32_t>(good.size());
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool sixteen_bits = false;
  };
  const std::vector<Case> cases = {
      // The library reader aborts the process on this one.
      {"user data longer than the file", 32, 0xcf000000u},
      {"user data overlapping the pixels", 32, file_size - 2048},
      {"image offset past the end", 4, file_size + 1},
      {"image offset inside the generic header", 4, 100},
      {"header size past the end", 24, file_size + 10},
      {"no element", 770, 0, true},
      {"nine elements", 770, 9, true},
      {"zero width", 772, 0},
      {"zero height", 776, 0},
      {"absurd width", 772, 0x7fffffff},
      {"element data past the end", 780 + 28, file_size + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.sixteen_bits) {
      bytes[c.at] = static_cast<uint8_t>(c.value);
      bytes[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    } else {
      Put32(bytes, c.at, c.value);
    }
    WriteBytes(folder.File("bad.dpx"), bytes);
    Picture picture;
    EXPECT_FALSE(picture.Load(folder.File("bad.dpx")));
    EXPECT_NE(picture.LastError().find("bad.dpx"), std::string::npos);
  }
  std::vector<uint8_t> odd_depth = good;
  odd_depth[780 + 23] = 7;
  std::string why;
  EXPECT_FALSE(tirn::CheckDpxHeader(odd_depth.data(), odd_depth.size(), odd_depth.size(), why));
  EXPECT_NE(why.find("bit depth 7"), std::string::npos);
  EXPECT_TRUE(tirn::CheckDpxHeader(good.data(), 2048, good.size(), why)) << why;
  // Only the first 1000 bytes of a DPX file: too short for its header.
  WriteBytes(folder.File("short.dpx"), std::vector<uint8_t>(good.begin(), good.begin() + 1000));
  Picture picture;
  EXPECT_FALSE(picture.Load(folder.File("short.dpx")));
}

// A bounded run of random byte damage over every format; each damaged file either reads or is
// refused with a message, and the process survives.
TEST(DamagedPictures, RandomDamageNeverCrashes) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(37, 33);
  std::mt19937 random(20240611);
  for (const char* ext : {"png", "jpg", "tif", "bmp", "gif", "tga", "ico", "ppm", "jp2", "dpx", "exr"}) {
    SCOPED_TRACE(ext);
    const std::string source = folder.File(std::string("source.") + ext);
    ASSERT_TRUE(pattern.Save(source)) << pattern.LastError();
    const std::vector<uint8_t> good = ReadBytes(source);
    const std::string damaged_path = folder.File(std::string("damaged.") + ext);
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> damaged = good;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      if (random() % 4 == 0) damaged.resize(random() % damaged.size());
      WriteBytes(damaged_path, damaged);
      Picture picture;
      if (picture.Load(damaged_path)) {
        EXPECT_TRUE(picture.IsValid());
        EXPECT_TRUE(picture.LastError().empty());
      } else {
        EXPECT_FALSE(picture.IsValid());
        EXPECT_FALSE(picture.LastError().empty());
      }
    }
  }
}

// A frame that a render or a copy has not finished writing must not pass for a whole picture:
// decoders that fill the missing part with grey or black report success otherwise.
TEST(DamagedPictures, PicturesCutShortAreRefused) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(160, 120);  // pixels well beyond the DPX headers
  struct Format {
    const char* ext;
    const char* reason;      // part of the refusal
    size_t patch_at = 0;     // a 32-bit field set to all ones before cutting, when not 0
  };
  const Format formats[] = {
      {"jpg", "ends before the picture does"},
      {"dpx", "cut short"},
      // Without the recorded file size the element's pixel count still tells.
      {"dpx", "cut short", 16},
      {"tif", "cut short"},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(std::string(format.ext) + (format.patch_at ? " without a recorded size" : ""));
    const std::string source = folder.File(std::string("source.") + format.ext);
    ASSERT_TRUE(pattern.Save(source)) << pattern.LastError();
    std::vector<uint8_t> whole = ReadBytes(source);
    if (format.patch_at) Put32(whole, format.patch_at, 0xffffffffu);
    const std::string path = folder.File(std::string("frame.") + format.ext);
    WriteBytes(path, whole);
    Picture picture;
    ASSERT_TRUE(picture.Load(path)) << picture.LastError();
    for (const double kept : {0.3, 0.6, 0.9, 0.99}) {
      SCOPED_TRACE(kept);
      const auto cut = static_cast<size_t>(static_cast<double>(whole.size()) * kept);
      WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_FALSE(picture.Load(path));
      EXPECT_FALSE(picture.IsValid());
      EXPECT_NE(picture.LastError().find(format.reason), std::string::npos) << picture.LastError();
    }
  }
}

}  // namespace
