// The camera path files (focal lengths; focal, Euler angles and centre per frame), the
// reprojection statistic, and ground-truth paths read back into the frames.
#include "export/camera_path_files.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <sstream>

#include "export/export_fixture.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

// R = Rz(az) Ry(ay) Rx(ax), built from axis rotations rather than the program's own helper.
Eigen::Matrix3d ZyxRotation(double ax, double ay, double az) {
  // The rightmost factor acts first: a vector turns about X, then Y, then Z. For example, angles
  // (0, 0, pi/2) take the X axis to the Y axis.
  return (Eigen::AngleAxisd(az, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(ay, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(ax, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

TEST(CameraPathFiles, EveryLineRebuildsItsFramesFocalRotationAndCentre) {
  HeapModel model;
  tirn::test::BuildKitExportModel(*model, "orbit", 6);
  // Scales of 1.0 to 1.5 differ from frame to frame, so a writer that left the scale out, or used
  // one frame's scale for all six, would fail the comparison below.
  for (int32_t i = 0; i < model->GetFrameCount(); ++i)
    model->GetFrame(i)->focal_scale = 1.0 + 0.1 * i;
  tirn::test::ScratchDir dir;
  ASSERT_TRUE(tirn::WriteFocalLengthFile(*model, dir.File("focal.txt")));
  ASSERT_TRUE(tirn::WriteCameraFile(*model, dir.File("camera.txt")));

  // The two files are read side by side. Only the camera file starts with a frame count; the focal
  // file is bare numbers, one for each frame.
  std::istringstream focal(ReadFileBytes(dir.File("focal.txt")));
  std::istringstream camera(ReadFileBytes(dir.File("camera.txt")));
  int count = 0;
  camera >> count;
  ASSERT_EQ(count, 6);
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const VideoFrame& frame = *model->GetFrame(i);
    // The expected value is a magnitude, so the sign of K(0, 0) does not matter.
    const double expected_focal = std::fabs(frame.K(0, 0) * frame.focal_scale);
    double f1 = 0, f2 = 0, ax = 0, ay = 0, az = 0;
    Eigen::Vector3d centre;
    // A failed read has to stop the test here, since a stream stays failed and the later frames
    // would be compared with numbers that were never read.
    ASSERT_TRUE(focal >> f1);
    ASSERT_TRUE(camera >> f2 >> ax >> ay >> az >> centre[0] >> centre[1] >> centre[2]);
    // 5e-7 is half a unit of the sixth decimal, the largest error that rounding to six decimals
    // can cause.
    EXPECT_NEAR(f1, expected_focal, 5e-7);
    EXPECT_NEAR(f2, expected_focal, 5e-7);
    // Six decimals of each angle rebuild the rotation to about 1e-6.
    EXPECT_TRUE(ZyxRotation(ax, ay, az).isApprox(frame.GetInverseRotation(), 1e-5));
    // isApprox is relative to the length of the vectors, so the allowed error grows with the
    // distance of the camera from the origin.
    EXPECT_TRUE(centre.isApprox(frame.GetCameraCenter(), 1e-5));
  }
  // Six numbers have been taken, so one more successful read would mean that the focal file has a
  // line too many.
  double extra = 0;
  EXPECT_FALSE(focal >> extra);
}

TEST(CameraPathFiles, StatisticSumsEveryProjectionOfATrackWithAPoint) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  // An independent projection: x ~ K (R X + t) for the eight tracks with a point in frames 0..2.
  double sum = 0.0;
  int projections = 0;
  for (int32_t f = 0; f < 3; ++f) {
    const VideoFrame& frame = *model->GetFrame(f);
    for (const FeaturePoint& feature : frame.features) {
      // The ninth track is seen in frames 1 and 2 but has status 3. Counting it would give 26
      // projections instead of 3 * 8 = 24.
      if (feature.track->status != 1) continue;
      const Eigen::Vector3d X(feature.track->X, feature.track->Y, feature.track->Z);
      const Eigen::Vector3d p = frame.K * (frame.GetRotation() * X + frame.GetTranslation());
      // The fixture's features do not lie on their projections, so the sum is far from zero. In
      // frame 0 the first track's point (-1.5, -0.5, 10) projects to (170, 190) while its feature
      // is at (10, 20.5), which adds 160^2 + 169.5^2.
      sum += std::pow(p.x() / p.z() - feature.x, 2) + std::pow(p.y() / p.z() - feature.y, 2);
      ++projections;
    }
  }
  const tirn::ReprojectionStatistic statistic = tirn::ComputeReprojectionStatistic(*model);
  EXPECT_EQ(statistic.projections, 24);
  EXPECT_EQ(projections, 24);
  // The mean is taken over projections, not over single coordinates: the divisor is 24, not 48.
  EXPECT_NEAR(statistic.total_rmse, std::sqrt(sum / 24), 1e-9);
  EXPECT_EQ(statistic.points, 8);

  // Without projections there is no mean and the result is NaN. It has to be tested with isnan
  // because NaN is unequal even to itself.
  HeapModel empty;
  EXPECT_TRUE(std::isnan(tirn::ComputeReprojectionStatistic(*empty).total_rmse));
}

// Each test gets its own five-frame export fixture, so changes to the poses or to fx do not reach
// the next test.
class GroundTruthTest : public ::testing::Test {
 protected:
  GroundTruthTest() { tirn::test::BuildExportFixture(*model_); }

  // The same file name is used for each text, so a call overwrites the previous one and the file
  // has to be read before the next call.
  std::string File(const std::string& text) {
    WriteFileBytes(dir_.File("truth.txt"), text);
    return dir_.File("truth.txt");
  }

  HeapModel model_;
  tirn::test::ScratchDir dir_;
};

TEST_F(GroundTruthTest, SetsScaleAndBothPosesOfEveryFrameAndTheScaleOfTheLastCentre) {
  // The focal scale is the file's focal length divided by fx, so the lengths 800 to 1200 written
  // below become scales 0.8 to 1.2.
  model_->fx = 1000.0;
  std::string text;
  // For i = 2 the line reads 1000 2 4 0 0.1 -0.400000 0.3. The double blank is deliberate input
  // too: numbers may be separated by more than one.
  for (int i = 0; i < 5; ++i) {
    // focal, centre, angles about X, Y and Z
    text += std::to_string(800 + 100 * i) + " " + std::to_string(i) + " 4 0  0.1 " +
            std::to_string(-0.2 * i) + " 0.3\n";
  }
  std::string problem;
  // Reading stops after the five cameras asked for, so the words after them do no harm, whereas a
  // word among the numbers is refused in the next test.
  const auto cameras =
      tirn::ReadGroundTruthFile(File(text + "trailing words are not read"), 5, &problem);
  ASSERT_TRUE(cameras.has_value()) << problem;
  const tirn::GroundTruthResult result = tirn::ApplyGroundTruth(*model_, *cameras);
  ASSERT_TRUE(result.applied);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const VideoFrame& frame = *model_->GetFrame(i);
    const Eigen::Matrix3d R = ZyxRotation(0.1, -0.2 * i, 0.3);
    // The Y of 4 keeps frame 0's centre away from zero, where a relative comparison such as
    // isApprox would accept nothing but an exact match.
    const Eigen::Vector3d c(i, 4, 0);
    EXPECT_DOUBLE_EQ(frame.focal_scale, (800 + 100 * i) / 1000.0);
    EXPECT_TRUE(frame.GetInverseRotation().isApprox(R, 1e-12));
    EXPECT_TRUE(frame.GetCameraCenter().isApprox(c, 1e-12));
    EXPECT_TRUE(frame.GetRotation().isApprox(R.transpose(), 1e-12));
    EXPECT_TRUE(frame.GetTranslation().isApprox(-R.transpose() * c, 1e-12));
  }
  // The last centre was (0.4, 0, 0) and is (4, 4, 0) now.
  ASSERT_TRUE(result.scale.has_value());
  // The scale is the old distance of the last centre from the origin over the new one: 0.4 /
  // sqrt(4^2 + 4^2), about 0.0707.
  EXPECT_NEAR(*result.scale, 0.4 / std::sqrt(32.0), 1e-12);
}

TEST_F(GroundTruthTest, ShortOrDamagedFilesAreRefusedWhole) {
  const std::string line = "1000 1 2 3 0 0 0\n";
  struct Row {
    const char* name;
    std::string text;
    const char* says;
  };
  // Frames are counted from 0 in the messages, so four whole lines fill frames 0 to 3 and the file
  // ends at frame 4. A fifth line with six of its seven numbers gives the same message, as an
  // incomplete frame does not count.
  const Row rows[] = {
      {"empty", "", "ends at frame 0 of 5"},
      {"four frames", line + line + line + line, "ends at frame 4 of 5"},
      {"a number short", line + line + line + line + "1000 1 2 3 0 0", "ends at frame 4 of 5"},
      {"word", line + "1000 1 two 3 0 0 0\n", "holds \"two\" at frame 1"},
      {"glued word", line + line + "1000 1 2 3 0 0 0.5x\n", "holds \"0.5x\" at frame 2"},
      {"nan", "nan 1 2 3 0 0 0\n", "not a finite number"},
      {"infinity", "1000 inf 2 3 0 0 0\n", "not a finite number"},
      {"overflow", "1000 1 1e999 3 0 0 0\n", "not a finite number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string problem;
    EXPECT_FALSE(tirn::ReadGroundTruthFile(File(row.text), 5, &problem).has_value());
    EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
  }
  std::string problem;
  EXPECT_FALSE(tirn::ReadGroundTruthFile(dir_.File("missing.txt"), 5, &problem).has_value());
  EXPECT_NE(problem.find("cannot be opened"), std::string::npos);
}

TEST_F(GroundTruthTest, NoFrameChangesWithoutAFocalLengthOrWithTheWrongCount) {
  // This is a copy, so the comparison after both refused calls is with the state before them.
  const Eigen::Matrix4d pose = model_->GetFrame(3)->pose;
  const std::vector<tirn::GroundTruthCamera> five(5, {1000.0, {1, 2, 3}, {0, 0, 0}});
  model_->fx = 0.0;  // the focal scale would be infinite
  EXPECT_FALSE(tirn::ApplyGroundTruth(*model_, five).applied);
  model_->fx = 1000.0;
  // Four cameras for five frames: the call has to refuse before it sets a frame, not stop after
  // the fourth.
  EXPECT_FALSE(tirn::ApplyGroundTruth(*model_, {five.begin(), five.end() - 1}).applied);
  EXPECT_EQ(model_->GetFrame(3)->pose, pose);
  EXPECT_EQ(model_->GetFrame(3)->focal_scale, 1.0);

  // A last centre at the origin gives no scale, but the frames are set.
  std::vector<tirn::GroundTruthCamera> to_origin = five;
  // The new distance of the last centre becomes zero and would be the divisor of the scale.
  to_origin.back().centre = {0, 0, 0};
  const tirn::GroundTruthResult result = tirn::ApplyGroundTruth(*model_, to_origin);
  EXPECT_TRUE(result.applied);
  EXPECT_FALSE(result.scale.has_value());
  EXPECT_EQ(model_->GetFrame(3)->GetCameraCenter(), Eigen::Vector3d(1, 2, 3));
}

}  // namespace
