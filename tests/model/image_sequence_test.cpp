// Image-sequence set-up: frame count and file names from the range, the first picture's size and
// default intrinsics, the track-length limit, and sequences whose first picture cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "model_fixture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::testing::GradientPicture;
using tirn::test::ScratchDir;

// A folder holding one 640 x 480 picture, shot0001.png: the pattern of every sequence below.
class ImageSequence : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GradientPicture(640, 480).Save(Pattern())); }
  std::string Pattern() const { return folder_.File("shot0001.png"); }
  std::string Shot(const char* number) const { return folder_.File(std::string("shot") + number + ".png"); }

  ScratchDir folder_;
};

TEST_F(ImageSequence, FramesAndFileNamesComeFromFirstLastAndStep) {
  struct Case {
    int32_t first, last, step, frames, stored_step;
    std::vector<const char*> numbers;  // digit runs of the frames' files
  };
  const Case cases[] = {
      {10, 19, 3, 4, 3, {"0011", "0014", "0017", "0020"}},  // base number 1 plus 10, 13, 16, 19
      {0, 3, 0, 4, 1, {"0001", "0002", "0003", "0004"}},    // step 0 behaves as 1
      {0, 3, -2, 4, 1, {"0001", "0002", "0003", "0004"}},
      {3, 3, 1, 1, 1, {"0004"}},
      {0, 9, 4, 3, 4, {"0001", "0005", "0009"}},
      {-1, 0, 1, 2, 1, {"0000", "0001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " step " + std::to_string(c.step));
    CameraMotion m;
    EXPECT_TRUE(m.SetupImageSequence({Pattern(), c.first, c.last, c.step}));
    ASSERT_EQ(m.GetFrameCount(), c.frames);
    EXPECT_EQ(m.sequence_pattern, Pattern());
    EXPECT_EQ(m.first_frame, c.first);
    EXPECT_EQ(m.last_frame, c.last);
    EXPECT_EQ(m.frame_step, c.stored_step);
    for (int32_t i = 0; i < c.frames; ++i) {
      EXPECT_EQ(m.GetFrame(i)->image_file_name, Shot(c.numbers[i]));
      EXPECT_EQ(m.GetFrame(i)->frame_number, i);
    }
  }
}

TEST_F(ImageSequence, FirstPictureGivesSizeAndDefaultIntrinsicsToEveryFrame) {
  CameraMotion m;
  m.skew_ratio = 0.01;  // skew ratio and focal scale are left as they are
  m.focal_scale = 2.0;
  // Frame 0's picture is the pattern's own file even though frame 0 is named after first = 10:
  // shot0011.png does not exist.
  ASSERT_TRUE(m.SetupImageSequence({Pattern(), 10, 19, 3}));
  EXPECT_EQ(m.image_width, 640);
  EXPECT_EQ(m.image_height, 480);
  EXPECT_DOUBLE_EQ(m.fx, 1015.04);
  EXPECT_DOUBLE_EQ(m.fy, 1015.04);
  EXPECT_DOUBLE_EQ(m.cx, 319.5);
  EXPECT_DOUBLE_EQ(m.cy, 239.5);
  EXPECT_DOUBLE_EQ(m.skew_ratio, 0.01);
  EXPECT_DOUBLE_EQ(m.focal_scale, 2.0);

  const auto* frame0 = static_cast<const CameraFrame*>(m.GetFrame(0));
  EXPECT_EQ(frame0->picture.Width(), 640);
  EXPECT_EQ(frame0->picture.Height(), 480);
  for (int32_t i = 0; i < m.GetFrameCount(); ++i) {
    const VideoFrame* f = m.GetFrame(i);
    EXPECT_EQ(f->width, 640);
    EXPECT_EQ(f->height, 480);
    EXPECT_TRUE(f->K.isApprox(m.GetIntrinsicMatrix())) << i;
    EXPECT_DOUBLE_EQ(f->K(0, 0), 2.0 * 1015.04);  // K carries the model's focal scale
    EXPECT_DOUBLE_EQ(f->K(0, 2), 319.5);
    if (i > 0) {
      EXPECT_FALSE(static_cast<const CameraFrame*>(f)->picture.IsValid()) << "only frame 0 is read";
    }
  }
}

TEST_F(ImageSequence, EmptyRangeClearsFramesAndKeepsTheSequenceFields) {
  CameraMotion m;
  ASSERT_TRUE(m.SetupImageSequence({Pattern(), 1, 20, 1}));
  EXPECT_TRUE(m.SetupImageSequence({folder_.File("other0001.png"), 5, 4, 1}));
  EXPECT_EQ(m.GetFrameCount(), 0);
  EXPECT_EQ(m.sequence_pattern, Pattern());
  EXPECT_EQ(m.first_frame, 1);
  EXPECT_EQ(m.last_frame, 20);
  EXPECT_EQ(m.image_width, 640);
  EXPECT_EQ(m.min_track_length, 0);
}

TEST_F(ImageSequence, ShortSequenceLowersTheMinimumTrackLength) {
  CameraMotion m;
  m.SetupImageSequence({Pattern(), 1, 10, 1});
  EXPECT_EQ(m.min_track_length, 10);
  CameraMotion longer;
  longer.SetupImageSequence({Pattern(), 1, 40, 1});
  EXPECT_EQ(longer.min_track_length, 15);
}

// Pictures that moved or broke: the frames stay (so a project keeps its tracks and cameras), the
// size is 0 x 0, the focal length is not set to zero, and the set-up says it failed.
TEST_F(ImageSequence, UnreadableFirstPictureKeepsFramesAndReportsFailure) {
  std::ofstream(folder_.File("broken0001.png")) << "this is not a picture";
  for (const std::string& pattern : {folder_.File("missing0001.png"), folder_.File("broken0001.png")}) {
    SCOPED_TRACE(pattern);
    CameraMotion m;
    m.fx = m.fy = 800.0;
    m.cx = 100.0;
    m.cy = 80.0;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(m.SetupImageSequence({pattern, 0, 4, 2}));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(pattern), std::string::npos) << printed;

    ASSERT_EQ(m.GetFrameCount(), 3);
    EXPECT_EQ(m.sequence_pattern, pattern);
    EXPECT_EQ(m.frame_step, 2);
    EXPECT_EQ(m.image_width, 0);
    EXPECT_EQ(m.image_height, 0);
    EXPECT_DOUBLE_EQ(m.fx, 800.0);
    EXPECT_DOUBLE_EQ(m.fy, 800.0);
    EXPECT_DOUBLE_EQ(m.cx, 100.0);
    for (int32_t i = 0; i < 3; ++i) {
      const VideoFrame* f = m.GetFrame(i);
      EXPECT_EQ(f->width, 0);
      EXPECT_DOUBLE_EQ(f->K(0, 0), 800.0);
      double x = 10.0;
      double y = 20.0;
      f->PixelToNormalized(x, y);
      EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    }
    EXPECT_NE(m.GetFrame(2)->image_file_name.find("0005"), std::string::npos);
  }
}

// Pictures that moved to another folder: the project follows them there, keeping every file
// name; a folder without frame 0's picture is refused and changes nothing.
TEST_F(ImageSequence, RelinkingPointsEveryFrameAtTheNewFolderOrChangesNothing) {
  ScratchDir moved("tirn-moved");
  std::filesystem::create_directory(moved.path() / "elsewhere");
  const std::string gone = folder_.File("gone");
  std::filesystem::create_directory(gone);
  // The sequence was imported from a folder that is gone: no picture, no size.
  CameraMotion m;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(m.SetupImageSequence({gone + "/shot0001.png", 0, 2, 1}));
  EXPECT_FALSE(m.RelinkPictures((moved.path() / "elsewhere").string()));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.GetFrame(0)->image_file_name, gone + "/shot0001.png") << "a refusal changes nothing";
  EXPECT_EQ(m.PictureFolder(), gone);

  ASSERT_TRUE(GradientPicture(320, 200).Save(moved.File("shot0001.png")));
  ASSERT_TRUE(m.RelinkPictures(moved.path().string()));
  EXPECT_EQ(m.sequence_pattern, moved.File("shot0001.png"));
  EXPECT_EQ(m.GetFrame(2)->image_file_name, moved.File("shot0003.png"));
  EXPECT_EQ(m.PictureFolder(), moved.path().string());
  EXPECT_EQ(m.image_width, 320);
  EXPECT_EQ(m.GetFrame(1)->height, 200) << "frames without a size take frame 0's";
}

TEST_F(ImageSequence, RangeTooLongForAFrameCountIsRefusedAndChangesNothing) {
  CameraMotion m;
  ASSERT_TRUE(m.SetupImageSequence({Pattern(), 0, 2, 1}));
  // Beyond the frames of a project file (a million) the frames alone would take gigabytes.
  const ImageSequenceSettings ranges[] = {
      {Pattern(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1},
      {Pattern(), 0, 2000000000, 1},
      {Pattern(), 0, 1000000, 1},
  };
  for (const ImageSequenceSettings& range : ranges) {
    SCOPED_TRACE(range.last);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(m.SetupImageSequence(range));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("too many frames"), std::string::npos);
    EXPECT_EQ(m.GetFrameCount(), 3);
    EXPECT_EQ(m.last_frame, 2);
  }
}

TEST(CameraFramePicture, LoadImageReadsThePictureAndItsSize) {
  ScratchDir folder;
  const Picture source = GradientPicture(64, 48);
  ASSERT_TRUE(source.Save(folder.File("f.png")));
  CameraFrame frame(nullptr);
  frame.image_file_name = folder.File("f.png");
  EXPECT_TRUE(frame.LoadImage());
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.height, 48);
  EXPECT_EQ(frame.picture.GetPixelColor(63, 0), source.GetPixelColor(63, 0));

  // Loading a missing file afterwards empties the picture and the size.
  frame.image_file_name = folder.File("gone.png");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(frame.LoadImage());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("gone.png"), std::string::npos);
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.height, 0);
  EXPECT_FALSE(frame.picture.IsValid());
}

}  // namespace
