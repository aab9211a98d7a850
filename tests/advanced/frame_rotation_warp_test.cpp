// Tests of the warp of a frame's picture into another frame's view, the byte-image copies and
// bilinear samples it uses, and the sequence of the first frame warped into every view.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "advanced/frame_rotation_warp.h"
#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/pinhole_camera.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::testing::Rgb;

TEST(ByteImageCopy, PutsTheTopRowFirstWithRedInChannelZero) {
  tirn::Picture picture(2, 2);
  picture.SetPixelColor(0, 1, Rgb(10, 20, 30));  // top-left (rows stored bottom-up)
  picture.SetPixelColor(1, 0, Rgb(40, 50, 60));  // bottom-right
  ZImage<unsigned char> image;
  CopyCxImageToZImage(picture, image);
  ASSERT_EQ(image.Channels(), 3);
  // Two pixels of three bytes take 6 bytes, rounded up to 8.
  EXPECT_EQ(image.RowBytes(), 8) << "rows padded to four bytes";
  EXPECT_EQ(image.At(0, 0, 0), 10);
  EXPECT_EQ(image.At(0, 0, 2), 30);
  EXPECT_EQ(image.At(1, 1, 0), 40);
  EXPECT_EQ(image.At(1, 1, 1), 50);

  tirn::Picture back;
  CopyZImageToCxImage(image, back);
  EXPECT_EQ(tirn::testing::MaxChannelDifference(back, picture), 0);
}

TEST(ByteImageSample, BlendsTheFourPixelsAroundAPositionInsideTheImage) {
  ZImage<unsigned char> image;
  image.Create(3, 2, 3, 0);
  const unsigned char values[2][3] = {{0, 100, 200}, {40, 60, 250}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // The channels hold the value divided by 1, 2 and 3 in whole numbers, so 250 becomes 250,
      // 125 and 83 and a mix-up of channels changes the result.
      for (int c = 0; c < 3; ++c) image.At(x, y, c) = static_cast<unsigned char>(values[y][x] / (c + 1));
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    bool inside;
    float channel0;
  };
  // Between four pixels, the rows give (100 + 200) / 2 = 150 and (60 + 250) / 2 = 155, and their
  // mean is 152.5. At the last pixel the right and lower neighbours lie outside the image and must
  // not be needed. NaN compares false with everything, so a range check has to ask for inside, not
  // rule out outside.
  const Case cases[] = {
      {1.0f, 0.0f, true, 100.0f},                         // on a pixel: that pixel alone
      {0.5f, 0.0f, true, 50.0f},
      {1.5f, 0.5f, true, 0.5f * (0.5f * 300 + 0.5f * 310)},  // between four pixels
      {2.0f, 1.0f, true, 250.0f},                         // the last pixel itself
      {2.5f, 0.0f, false, 0.0f},                          // in (width - 1, width): outside
      {-0.01f, 0.0f, false, 0.0f},
      {0.0f, 1.2f, false, 0.0f},
      {nan, 0.0f, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    // No byte value is negative, so -1 shows whether a channel was written.
    float c0 = -1, c1 = -1, c2 = -1;
    EXPECT_EQ(SampleBilinearRGB(image, c.x, c.y, c0, c1, c2), c.inside);
    if (c.inside) {
      EXPECT_NEAR(c0, c.channel0, 1e-4);
    } else {
      EXPECT_EQ(c0, -1.0f) << "nothing written outside";
    }
  }
}

// Two frames of a camera that only turns, with one picture on disk.
struct TurningCamera {
  // Declared first, so the directory exists before the constructor body asks it for file names,
  // and it is destroyed after the other members.
  tirn::test::ScratchDir folder{"tirn-warp"};
  CameraMotion model;
  tirn::Picture picture;

  TurningCamera() {
    model.CreateFrames(3);
    picture = tirn::Picture(64, 48);  // black, with one bright pixel per corner
    // Rows are stored bottom-up, so 48 - 1 - 20 = 27 is row 20 counted from the top.
    picture.SetPixelColor(30, 48 - 1 - 20, Rgb(255, 255, 255));
    for (int i = 0; i < 3; ++i) {
      VideoFrame* f = model.GetFrame(i);
      Mat3 k;
      // The focal length grows from 80 to 90 over the frames, so a warp has to use the intrinsics
      // of both frames, not just their rotations.
      k << 80.0 + 5 * i, 0, 31.5, 0, 80.0 + 5 * i, 23.5, 0, 0, 1;
      f->SetIntrinsicMatrix(k);
      // With a zero translation all frames share one centre, so the mapping between two views does
      // not depend on scene depth.
      f->SetPose(tirn::RotationFromEulerZYX(0.02 * i, -0.05 * i, 0.03 * i), Vec3(0.0, 0.0, 0.0));
      f->width = 64;
      f->height = 48;
      f->image_file_name = folder.File("frame" + std::to_string(i) + ".png");
    }
    // Frame 0 is the one frame whose picture exists on disk. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(picture.Save(model.GetFrame(0)->image_file_name));
  }
};

TEST(FrameRotationWarp, TheSameFrameReproducesItsPicture) {
  TurningCamera scene;
  // A pattern replaces the nearly black picture, so that a shift or flip shows across the whole
  // frame.
  scene.picture = tirn::testing::PatternPicture(64, 48);
  ASSERT_TRUE(scene.picture.Save(scene.model.GetFrame(0)->image_file_name));
  FrameRotationWarper warper;
  ZImage<unsigned char> out;
  ASSERT_TRUE(warper.WarpFrameImageByRotation(scene.model, 0, 0, out));
  tirn::Picture back;
  CopyZImageToCxImage(out, back);
  // PNG is lossless, so no difference is allowed, not even at the border, where a mapped position
  // rounded to just below 0 would fall outside the sampler's range.
  EXPECT_EQ(tirn::testing::MaxChannelDifference(back, scene.picture), 0);
}

TEST(FrameRotationWarp, ASceneDirectionAppearsWhereTheOtherViewSeesIt) {
  TurningCamera scene;
  FrameRotationWarper warper;
  ZImage<unsigned char> out;
  // The view to produce comes first, then the frame whose picture is used.
  ASSERT_TRUE(warper.WarpFrameImageByRotation(scene.model, 2, 0, out));
  ASSERT_EQ(out.Width(), 64);
  // The bright pixel's ray, written out with the ground-truth camera model: pixel (30, 20) of
  // frame 0 back-projected and seen by frame 2's camera at the same centre.
  tirn::kit::Camera camera0, camera2;
  camera0.K = scene.model.GetFrame(0)->GetIntrinsicMatrix();
  camera0.R = scene.model.GetFrame(0)->GetRotation();
  camera2.K = scene.model.GetFrame(2)->GetIntrinsicMatrix();
  camera2.R = scene.model.GetFrame(2)->GetRotation();
  const Vec3 direction = camera0.R.transpose() * camera0.K.inverse() * Vec3(30.0, 20.0, 1.0);
  Eigen::Vector2d expected;
  // The factor 10 is arbitrary: with a shared centre, any positive distance along the ray projects
  // to the same pixel.
  ASSERT_TRUE(camera2.Project(direction * 10.0, &expected));
  // The brightness-weighted centre of the spot in the warped picture.
  double sum = 0, sx = 0, sy = 0;
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < out.Width(); ++x) {
      // The spot is white, so any one channel can serve as the weight.
      const double v = out.At(x, y, 1);
      sum += v;
      sx += v * x;
      sy += v * y;
    }
  }
  // Guards the divisions below, and fails if the spot was lost altogether.
  ASSERT_GT(sum, 0.0);
  EXPECT_NEAR(sx / sum, expected.x(), 0.35);
  EXPECT_NEAR(sy / sum, expected.y(), 0.35);
  // Ensures that returning the picture unwarped would miss the 0.35 pixel tolerance above.
  EXPECT_GT(std::hypot(expected.x() - 30.0, expected.y() - 20.0), 3.0) << "the views do differ";
}

TEST(FrameRotationWarp, AnUnreadablePictureGivesABlackImageAndSaysWhy) {
  TurningCamera scene;
  std::filesystem::remove(scene.model.GetFrame(0)->image_file_name);
  FrameRotationWarper warper;
  ZImage<unsigned char> out;
  std::string why;
  EXPECT_FALSE(warper.WarpFrameImageByRotation(scene.model, 1, 0, out, &why));
  EXPECT_NE(why.find("frame0.png"), std::string::npos) << why;
  // Even on failure the output has the size of the view, so a caller still gets a usable black
  // image.
  ASSERT_EQ(out.Width(), 64);
  for (int y = 0; y < out.Height(); ++y) {
    // The OR of the three bytes is zero exactly when all of them are.
    for (int x = 0; x < out.Width(); ++x) ASSERT_EQ(out.At(x, y, 0) | out.At(x, y, 1) | out.At(x, y, 2), 0);
  }
  // The model has frames 0 to 2, so source frame 5 must be refused.
  EXPECT_FALSE(warper.WarpFrameImageByRotation(scene.model, 1, 5, out, &why));
}

TEST(FrameRotationWarp, TheInitialImageIsWrittenIntoEveryView) {
  TurningCamera scene;
  FrameRotationWarper warper;
  // The number in the file name counts up per frame and keeps its two digits across the carry from
  // 09 to 10.
  const tirn::PictureSequenceReport report =
      warper.WarpInitialImage(scene.model, scene.folder.File("view08.jpg"));
  EXPECT_TRUE(report.Succeeded()) << report.Summary();
  for (const char* name : {"view08.jpg", "view09.jpg", "view10.jpg"}) {
    tirn::Picture p;
    ASSERT_TRUE(p.Load(scene.folder.File(name))) << name;
    EXPECT_EQ(p.Width(), 64);
  }
  std::filesystem::remove(scene.model.GetFrame(0)->image_file_name);
  const tirn::PictureSequenceReport failed =
      warper.WarpInitialImage(scene.model, scene.folder.File("again0.png"));
  // Each of the three views needs frame 0's picture, so each counts as a failure.
  EXPECT_EQ(failed.failures, 3);
  EXPECT_NE(failed.Summary().find("frame0.png"), std::string::npos) << failed.Summary();
}

}  // namespace
