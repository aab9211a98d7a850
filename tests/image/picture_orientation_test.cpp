// Frames read as they show: TGA and BMP rows stored either way up, and pictures whose Exif or
// TIFF orientation turns them, read to the pixels of a PNG of the picture they show.
#include <gtest/gtest.h>

#include <string>

#include "image/picture.h"
#include "support/picture_fuzz_forms.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::test::RowOrder;
using tirn::test::ScratchDir;
using tirn::testing::MaxChannelDifference;
using tirn::testing::PatternPicture;

TEST(PictureOrientation, TgaAndBmpRowsStoredEitherWayReadAsThePng) {
  ScratchDir folder;
  const Picture shown = PatternPicture(37, 23);
  ASSERT_TRUE(shown.Save(folder.File("shown.png"))) << shown.LastError();
  Picture png;
  ASSERT_TRUE(png.Load(folder.File("shown.png"))) << png.LastError();
  ASSERT_EQ(MaxChannelDifference(png, shown), 0);
  struct Form {
    const char* name;
    std::string bytes;
  };
  const Form forms[] = {
      {"bottom-up.tga", tirn::test::TgaBytes(shown, RowOrder::kBottomUp)},
      {"top-down.tga", tirn::test::TgaBytes(shown, RowOrder::kTopDown)},
      {"bottom-up-right-to-left.tga", tirn::test::TgaBytes(shown, RowOrder::kBottomUp, true)},
      {"top-down-right-to-left.tga", tirn::test::TgaBytes(shown, RowOrder::kTopDown, true)},
      {"bottom-up-run-length.tga", tirn::test::TgaBytes(shown, RowOrder::kBottomUp, false, true)},
      {"top-down-run-length.tga", tirn::test::TgaBytes(shown, RowOrder::kTopDown, false, true)},
      {"bottom-up.bmp", tirn::test::BmpBytes(shown, RowOrder::kBottomUp)},
      {"top-down.bmp", tirn::test::BmpBytes(shown, RowOrder::kTopDown)},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    tirn::test::WriteFileBytes(folder.File(form.name), form.bytes);
    Picture read;
    ASSERT_TRUE(read.Load(folder.File(form.name))) << read.LastError();
    EXPECT_EQ(MaxChannelDifference(read, png), 0);
  }
}

// Every orientation in TIFF (lossless) and JPEG (quality 100, 4:4:4: a few levels of rounding):
// the frame reads as it shows, turned pictures with their sides swapped back, and its pixels are
// the picture library's own decoding of the file, turned as Exif says.
TEST(PictureOrientation, ExifAndTiffOrientationsAreApplied) {
  ScratchDir folder;
  const Picture shown = PatternPicture(37, 23);
  for (const char* ext : {"tif", "jpg"}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(orientation));
      const std::string path = folder.File("turned" + std::to_string(orientation) + "." + ext);
      std::string why;
      ASSERT_TRUE(tirn::test::WriteWithOrientation(shown, path, orientation, why)) << why;
      Picture read, library;
      ASSERT_TRUE(read.Load(path)) << read.LastError();
      ASSERT_TRUE(tirn::test::LibraryDecoding(path, library, why)) << why;
      EXPECT_EQ(read.Width(), shown.Width());
      EXPECT_EQ(read.Height(), shown.Height());
      EXPECT_EQ(MaxChannelDifference(read, library), 0);
      EXPECT_LE(MaxChannelDifference(read, shown), std::string(ext) == "jpg" ? 5 : 0);
    }
  }
}

}  // namespace
