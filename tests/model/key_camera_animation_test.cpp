// Key-camera animation: eased generation between key rows, the shorter-arc rotation midpoint, a
// last segment without frames, and the key files read back or refused.
#include <gtest/gtest.h>

#include <cmath>

#include "model/key_camera_animation.h"
#include "model_fixture.h"
#include "support/scratch_dir.h"

namespace {

// Checks how rows of camera keys become one key per frame, and how keys survive a trip through
// text files. Key builds a row from one x and one Z angle, with pivot y set to twice x so the two
// vectors stay distinguishable. Rows pass through GenerateAnimation or InterpolateAnimationKeys,
// and general rotations are compared as matrices because different Euler triples can describe the
// same turn. The last test carries a key through the pose of frame zero.
AnimationKey Key(double frames, double x, double angle_z, double scale = 1.0) {
  AnimationKey k;
  k.frames = frames;
  k.position[0] = x;
  k.pivot[1] = 2.0 * x;
  k.angles[2] = angle_z;
  k.scale = scale;
  return k;
}

TEST(KeyCameraAnimation, TwoRowsGiveThirtyOneEasedKeysFromFirstToLast) {
  const std::vector<AnimationKey> out = tirn::GenerateAnimation({Key(30, 0.0, 0.0), Key(30, 3.0, 1.0, 2.0)});
  ASSERT_EQ(out.size(), 31u);
  EXPECT_DOUBLE_EQ(out.front().position[0], 0.0);
  EXPECT_DOUBLE_EQ(out.back().position[0], 3.0);
  EXPECT_NEAR(out.back().angles[2], 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(out.back().scale, 2.0);
  // Eased: slow at both ends, the middle key halfway, symmetric steps.
  EXPECT_NEAR(out[15].position[0], 1.5, 1e-12);
  EXPECT_NEAR(out[15].angles[2], 0.5, 1e-12);
  EXPECT_NEAR(out[15].pivot[1], 3.0, 1e-12);
  const double first_step = out[1].position[0] - out[0].position[0];
  const double middle_step = out[16].position[0] - out[15].position[0];
  // Even steps would each be 3.0 / 30 = 0.1, making the first step equal to the middle one, so
  // this fails without easing.
  EXPECT_LT(first_step, 0.1 * middle_step);
  EXPECT_NEAR(out[30].position[0] - out[29].position[0], first_step, 1e-12);
}

// A row's frame count belongs to the segment that ends on it, so the first row's count adds
// nothing. Each pair gives that many keys, and the last pair gives one more to land on its end:
// {0, 5, 0} gives 5 + 0 + 1 = 6.
TEST(KeyCameraAnimation, SegmentCounts) {
  const struct {
    std::vector<double> frames;
    size_t keys;
  } cases[] = {
      {{0, 10, 20}, 31u},  // 10 from the first pair (its B left out), 21 from the last
      {{7}, 0u},           // one row: nothing
      {{0, 0}, 1u},        // a last pair without frames ends on its key once
      {{0, 5, 0}, 6u},
      {{0, 0, 4}, 5u},     // a middle pair without frames adds nothing
  };
  for (const auto& c : cases) {
    std::vector<AnimationKey> rows;
    for (size_t i = 0; i < c.frames.size(); ++i) rows.push_back(Key(c.frames[i], 1.0 + i, 0.1 * i));
    const std::vector<AnimationKey> out = tirn::GenerateAnimation(rows);
    EXPECT_EQ(out.size(), c.keys) << ::testing::PrintToString(c.frames);
    for (const AnimationKey& k : out) {
      // Dividing by a zero frame count would show up here as NaN or infinity.
      EXPECT_TRUE(std::isfinite(k.position[0]) && std::isfinite(k.angles[2]));
    }
    if (!out.empty()) {
      EXPECT_DOUBLE_EQ(out.back().position[0], rows.back().position[0]);
    }
  }
}

TEST(KeyCameraAnimation, RotationsMoreThanHalfATurnApartTakeTheShorterArc) {
  // +170 and -170 degrees about Z: the short way passes 180, not 0.
  const double a = 170.0 * M_PI / 180.0;
  const AnimationKey mid = tirn::InterpolateAnimationKeys(Key(0, 0, a), Key(0, 0, -a), 0.5);
  // Averaging the two angles would give 0. The sign is dropped because +180 and -180 degrees are
  // the same rotation.
  EXPECT_NEAR(std::abs(mid.angles[2]), M_PI, 1e-9);
  // A general pair: the midpoint is the rotation halfway along the geodesic.
  AnimationKey p = Key(0, 0, 0.3), q = Key(0, 0, -0.4);
  p.angles[0] = 0.5;
  q.angles[1] = 0.7;
  const AnimationKey m = tirn::InterpolateAnimationKeys(p, q, 0.5);
  const tirn::Mat3 rp = tirn::RotationFromEulerZYX(p.angles[0], p.angles[1], p.angles[2]);
  const tirn::Mat3 rq = tirn::RotationFromEulerZYX(q.angles[0], q.angles[1], q.angles[2]);
  const tirn::Mat3 rm = tirn::RotationFromEulerZYX(m.angles[0], m.angles[1], m.angles[2]);
  // Both rotations are taken relative to p. The midpoint lies on the geodesic when it turns about
  // the same axis by half the angle.
  const Eigen::AngleAxisd whole(rp.transpose() * rq), first(rp.transpose() * rm);
  EXPECT_NEAR(first.angle(), 0.5 * whole.angle(), 1e-12);
  EXPECT_LT((first.axis() - whole.axis()).norm(), 1e-9);
}

TEST(KeyCameraAnimation, KeyFilesReadBackAndShortFilesAreRefused) {
  tirn::test::ScratchDir dir;
  AnimationKey key = Key(30, -1.25, 0.5, 1.5);
  key.position[2] = 7.0;
  key.pivot[0] = 0.125;
  std::string error;
  ASSERT_TRUE(tirn::WriteCameraKeyFile(dir.File("cam.txt"), key, &error)) << error;
  // The row holds scale, position, pivot and angles, in that order. The frame count of 30 is not
  // written.
  EXPECT_EQ(tirn::test::ReadFileBytes(dir.File("cam.txt")),
            "1.500000 -1.250000 0.000000 7.000000 0.125000 -2.500000 0.000000 0.000000 0.000000 "
            "0.500000\n");
  AnimationKey read;
  ASSERT_TRUE(tirn::ReadCameraKeyFile(dir.File("cam.txt"), &read, &error)) << error;
  EXPECT_DOUBLE_EQ(read.position[2], 7.0);
  EXPECT_DOUBLE_EQ(read.angles[2], 0.5);

  tirn::test::WriteFileBytes(dir.File("short.txt"), "1 2 3 4 5 6 7 8 9\n");
  // The x of 9 is a marker: a reader that stored numbers as it went would have replaced it with
  // the 2 from the short file.
  AnimationKey untouched = Key(3, 9.0, 0.0);
  EXPECT_FALSE(tirn::ReadCameraKeyFile(dir.File("short.txt"), &untouched, &error));
  EXPECT_NE(error.find("ten numbers"), std::string::npos);
  EXPECT_DOUBLE_EQ(untouched.position[0], 9.0);

  CAnimation animation;
  animation.keys = tirn::GenerateAnimation({Key(0, 0.0, 0.0), Key(3, 1.0, 0.2)});
  ASSERT_TRUE(animation.Save(dir.File("anim.txt"), &error)) << error;
  CAnimation loaded;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(loaded.Load(dir.File("anim.txt"), &error)) << error;
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(loaded.keys.size(), 4u);
  // Allows far less error than the six decimals of the single-key file above would.
  EXPECT_NEAR(loaded.keys[2].position[0], animation.keys[2].position[0], 1e-15);
  // Announces three keys, but the second stops after three numbers. The error counts keys from 1,
  // and the four keys loaded earlier must survive the failure.
  tirn::test::WriteFileBytes(dir.File("cut.txt"), "3\n1 2 3 4 5 6 7 8 9 10\n1 2 3\n");
  EXPECT_FALSE(loaded.Load(dir.File("cut.txt"), &error));
  EXPECT_NE(error.find("key 2 of 3"), std::string::npos) << error;
  EXPECT_EQ(loaded.keys.size(), 4u);
}

TEST(KeyCameraAnimation, ExchangeCameraIsBroughtIntoFrameZerosView) {
  auto model = model_test::ModelWithFrames(1);
  const tirn::Mat3 r = tirn::RotationFromEulerZYX(0.2, -0.1, 0.4);
  const tirn::Vec3 centre(1.0, 2.0, 3.0);
  // A translation of -r * centre puts the camera centre at (1, 2, 3), so going back to the world
  // is r transposed times the point, plus centre.
  model->GetFrame(0)->SetPose(r, -r * centre);
  model->UpdateInversePoses();
  AnimationKey key = Key(0, 25.58813, 0.3);
  const AnimationKey k = tirn::ConvertVrmlCamera(*model, key);
  const tirn::Vec3 p(k.position[0], k.position[1], k.position[2]);
  // An x of 25.58813 counts as 1 in frame zero's camera space before the pose is undone.
  EXPECT_LT((p - (r.transpose() * tirn::Vec3(1, 0, 0) + centre)).norm(), 1e-12);
  const tirn::Mat3 turned = tirn::RotationFromEulerZYX(k.angles[0], k.angles[1], k.angles[2]);
  EXPECT_LT((turned - r.transpose() * tirn::RotationFromEulerZYX(0, 0, 0.3)).norm(), 1e-12);
  // The pivot is neither scaled nor moved: 51.17626 goes in and comes out.
  EXPECT_DOUBLE_EQ(k.pivot[1], key.pivot[1]);
}

}  // namespace
