// Frames followed by long tails (a copy that went on writing, a file extended in place): every
// reader takes no more of the file than the picture its header claims can need.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "image/picture.h"
#include "support/bench_process.h"
#include "support/picture_fuzz_forms.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::test::ScratchDir;
using tirn::testing::MaxChannelDifference;
using tirn::testing::PatternPicture;

constexpr off_t kTail = off_t{64} << 20;  // sparse: nothing of it is written to the disk

struct Form {
  std::string name;
  std::string bytes;
  size_t end_bytes = 0;  // the bytes after the picture's data: markers, trailers
};

// The frame in every format the frames come in.
std::vector<Form> EveryForm(const ScratchDir& folder, const Picture& shown) {
  std::vector<Form> forms = {
      {"binary.ppm", tirn::test::PnmBytes(shown, '6')},
      {"grey.pgm", tirn::test::PnmBytes(shown, '5')},
      {"text.ppm", tirn::test::PnmBytes(shown, '3')},
      {"bottom-up.tga", tirn::test::TgaBytes(shown, tirn::test::RowOrder::kBottomUp)},
      {"top-down.bmp", tirn::test::BmpBytes(shown, tirn::test::RowOrder::kTopDown)},
  };
  const std::pair<const char*, size_t> saved[] = {{"png", 12}, {"jpg", 2}, {"tif", 0}, {"gif", 1},
                                                  {"ico", 0},  {"jp2", 2}, {"dpx", 0}, {"exr", 0}};
  for (const auto& [ext, end_bytes] : saved) {
    const std::string path = folder.File(std::string("saved.") + ext);
    EXPECT_TRUE(shown.Save(path)) << shown.LastError();
    forms.push_back({ext, tirn::test::ReadFileBytes(path), end_bytes});
  }
  return forms;
}

// The frame with zeros after its end up to kTail bytes reads as the frame, reading a few
// megabytes at most, in every format; PNM files were read whole by the picture library.
TEST(PictureTails, ATailAfterThePictureIsNeverRead) {
  ScratchDir folder("tirn-picture-tail");
  const Picture shown = PatternPicture(61, 37);
  for (const Form& form : EveryForm(folder, shown)) {
    SCOPED_TRACE(form.name);
    const std::string whole_path = folder.File("whole-" + form.name);
    tirn::test::WriteFileBytes(whole_path, form.bytes);
    Picture whole;
    ASSERT_TRUE(whole.Load(whole_path)) << whole.LastError();
    const std::string path = folder.File("tail-" + form.name);
    tirn::test::WriteFileBytes(path, form.bytes);
    ASSERT_EQ(truncate(path.c_str(), kTail), 0);
    Picture picture;
    const long long before = tirn::bench::BytesReadByProcess();
    ASSERT_TRUE(picture.Load(path)) << picture.LastError();
    EXPECT_LT(tirn::bench::BytesReadByProcess() - before, 4 << 20);
    EXPECT_EQ(MaxChannelDifference(picture, whole), 0);
  }
}

// Zeros in place of the picture's last bytes, up to kTail bytes, as a file extended in place
// holds: whether the frame reads or not, no reader goes on through the zeros (GIF's went on
// through them a few bytes at a time, PNM's took them all in).
TEST(PictureTails, ATailInPlaceOfThePicturesEndIsNotReadThrough) {
  ScratchDir folder("tirn-picture-tail");
  const Picture shown = PatternPicture(61, 37);
  for (const Form& form : EveryForm(folder, shown)) {
    SCOPED_TRACE(form.name);
    const std::string path = folder.File("cut-" + form.name);
    tirn::test::WriteFileBytes(path, form.bytes.substr(0, form.bytes.size() - form.end_bytes - 40));
    ASSERT_EQ(truncate(path.c_str(), kTail), 0);
    Picture picture;
    const long long before = tirn::bench::BytesReadByProcess();
    if (!picture.Load(path)) {
      EXPECT_FALSE(picture.LastError().empty());
    }
    EXPECT_LT(tirn::bench::BytesReadByProcess() - before, 4 << 20);
  }
}

// A PNM header that claims more samples than the file holds is refused before the picture is
// made.
TEST(PictureTails, APnmFileShorterThanItsHeaderClaimsIsRefused) {
  ScratchDir folder("tirn-picture-tail");
  const std::string ppm = tirn::test::PnmBytes(PatternPicture(61, 37), '6');
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"cut", ppm.substr(0, ppm.size() - 10), "the file ends before the picture does"},
      {"a claimed size of 4000 x 4000", "P6\n4000 4000\n255\n" + ppm.substr(ppm.find("255\n") + 4),
       "the file ends before the picture does"},
      {"a claimed size past the largest picture", "P6 1000000 1000000 255\n" + std::string(100, 'x'),
       "unsupported image size 1000000 x 1000000"},
      {"text samples cut", tirn::test::PnmBytes(PatternPicture(61, 37), '3').substr(0, 3000),
       "the file ends before the picture does"},
      {"no samples", "P5 12 7 255", "the PNM header is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("frame.ppm");
    tirn::test::WriteFileBytes(path, c.bytes);
    Picture picture;
    EXPECT_FALSE(picture.Load(path));
    EXPECT_NE(picture.LastError().find(c.reason), std::string::npos) << picture.LastError();
  }
}

}  // namespace
