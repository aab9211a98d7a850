// Frame camera: intrinsics, normalised coordinates, pose parameters and reprojection errors.
#include "model/video_frame.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <random>

#include "model/camera_frame.h"
#include "model_fixture.h"

namespace {

using model_test::CaptureStdout;

// Reference rotation built by Eigen alone, independent of the frame's own code. The product
// applies the x rotation first, then y, then z; another order gives another matrix for the same
// angles.
Eigen::Matrix3d RotationZYX(double x, double y, double z) {
  return (Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

Eigen::Matrix3d K1000() {
  Eigen::Matrix3d K;
  K << 1000, 0, 320, 0, 1000, 240, 0, 0, 1;
  return K;
}

TEST(VideoFrame, NewFrameHasIdentityPosesUnitScaleAndNoFeatures) {
  CameraFrame f(nullptr);
  EXPECT_EQ(f.pose, Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.inverse_pose, Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.relative_transform, Eigen::Matrix3d::Identity());
  EXPECT_EQ(f.accumulated_transform, Eigen::Matrix3d::Identity());
  EXPECT_EQ(f.focal_scale, 1.0);
  EXPECT_TRUE(f.features.empty());
  EXPECT_TRUE(f.manual_features.empty());
}

// With the scale of 3 still in force the normalised x would be 3 / 3 = 1, so the value 3 shows
// that the scale is reset before the coordinates are refreshed.
TEST(VideoFrame, SetIntrinsicMatrixResetsScaleAndRefreshesBothArrays) {
  CameraFrame f(nullptr);
  f.focal_scale = 3.0;
  f.AddFeature(FeaturePoint(3, 4));
  f.manual_features.push_back(FeaturePoint(3, 4));
  f.SetIntrinsicMatrix(Eigen::Matrix3d::Identity());
  EXPECT_EQ(f.focal_scale, 1.0);
  for (const FeaturePoint& p : {f.features[0], f.manual_features[0]}) {
    EXPECT_EQ(p.normalized_x, 3.0);
    EXPECT_EQ(p.normalized_y, 4.0);
    EXPECT_EQ(p.base_normalized_x, 3.0);
    EXPECT_EQ(p.base_normalized_y, 4.0);
  }
}

TEST(VideoFrame, FocalScaleSplitsBaseAndEffectiveNormalisation) {
  CameraFrame f(nullptr);
  f.SetIntrinsicMatrix(K1000());
  // 200 pixels right of the principal point: 200 / 1000 = 0.2 with the stored K and 200 / 2000 =
  // 0.1 once the scale of 2 applies.
  f.AddFeature(FeaturePoint(520, 240));
  const double params[7] = {2.0, 0, 0, 0, 0, 0, 0};
  f.SetPoseAndScaleFromParameters(params);
  // Whoever changes the scale through the parameters has to call UpdateNormalizedCoordinates
  // afterwards, or the features keep stale values.
  EXPECT_EQ(f.features[0].normalized_x, 0.0);  // not refreshed by the parameter setter
  f.UpdateNormalizedCoordinates();
  EXPECT_DOUBLE_EQ(f.features[0].base_normalized_x, 0.2);
  EXPECT_DOUBLE_EQ(f.features[0].base_normalized_y, 0.0);
  EXPECT_DOUBLE_EQ(f.features[0].normalized_x, 0.1);
  EXPECT_DOUBLE_EQ(f.features[0].normalized_y, 0.0);
  const Eigen::Matrix3d K = f.GetIntrinsicMatrix();
  // The scale multiplies both focal lengths and leaves the principal point where it is.
  EXPECT_EQ(K(0, 0), 2000.0);
  EXPECT_EQ(K(1, 1), 2000.0);
  EXPECT_EQ(K(0, 2), 320.0);
  EXPECT_EQ(f.K(0, 0), 1000.0);  // the stored K keeps its value
}

// The skew of 12 makes x depend on y, so an inversion that treats the axes separately fails here.
// The effective focal lengths are 800 * 1.25 = 1000 and 760 * 1.25 = 950.
TEST(VideoFrame, PixelToNormalizedInvertsTheEffectiveK) {
  CameraFrame f(nullptr);
  Eigen::Matrix3d K;
  K << 800, 12, 330, 0, 760, 250, 0, 0, 1;
  f.K = K;
  f.focal_scale = 1.25;
  const Eigen::Matrix3d inverse = f.GetIntrinsicMatrix().inverse();
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, {640.0, 480.0}, {123.4, 432.1}}) {
    double x = u, y = v;
    // Converts in place, so the pixel is kept in u and v for the reference computation.
    f.PixelToNormalized(x, y);
    const Eigen::Vector3d expected = inverse * Eigen::Vector3d(u, v, 1);
    EXPECT_NEAR(x, expected.x(), 1e-14);
    EXPECT_NEAR(y, expected.y(), 1e-14);
  }
}

TEST(VideoFrame, FieldOfViewUsesTheWrittenPiAndTheEffectiveFx) {
  CameraFrame f(nullptr);
  f.width = 640;
  f.height = 320;
  f.K = Eigen::Matrix3d::Identity();
  f.K(0, 0) = 160;
  f.K(1, 1) = 999;  // the vertical angle ignores fy
  f.focal_scale = 2.0;
  // The effective fx is 160 * 2 = 320, half the width, so the angle is 2 * atan(1). Dividing by
  // 3.1415926 instead of the full pi puts it about 1.5e-6 above 90 degrees, which the next check
  // relies on.
  EXPECT_NEAR(f.GetHorizontalFieldOfView(), 90.0000015, 1e-7);
  EXPECT_NE(f.GetHorizontalFieldOfView(), 90.0);
  // Half the height over the effective fx is 160 / 320 = 0.5; using fy would give a much smaller
  // angle.
  EXPECT_DOUBLE_EQ(f.GetVerticalFieldOfView(), std::atan(0.5) * 360 / 3.1415926);
}

TEST(VideoFrame, ZeroParametersGiveIdentityPoses) {
  CameraFrame f(nullptr);
  // Stale translations in both matrices make sure that the setter overwrites them instead of
  // relying on a fresh frame.
  f.pose(0, 3) = 5;
  f.inverse_pose(1, 3) = 5;
  const double zeros[6] = {};
  f.SetPoseFromParameters(zeros);
  EXPECT_EQ(f.pose, Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.inverse_pose, Eigen::Matrix4d::Identity());
}

// Random poses plus the two gimbal-lock angles: the frame's rotation is Rz*Ry*Rx, its inverse is
// the rigid inverse, and the parameters read back rebuild the same pose.
TEST(VideoFrame, PoseParametersFollowZYXEulerComposition) {
  // The fixed seed repeats the same poses in each run, so the index printed on a failure
  // identifies the pose.
  std::mt19937 rng(7);
  // The middle angle stays within a quarter turn either way, the range that covers each rotation
  // once in this angle order.
  std::uniform_real_distribution<double> angle(-M_PI, M_PI), half(-M_PI / 2, M_PI / 2), shift(-10, 10);
  CameraFrame f(nullptr);
  for (int n = 0; n < 1000; ++n) {
    double p[6] = {angle(rng), half(rng), angle(rng), shift(rng), shift(rng), shift(rng)};
    // Random draws would practically never hit the singular angles, so ten of the 1000 rounds
    // force them: n = 0, 200, ... take the positive one and n = 100, 300, ... the negative one.
    if (n % 100 == 0) p[1] = (n % 200 == 0) ? M_PI / 2 : -M_PI / 2;  // gimbal branch
    f.SetPoseFromParameters(p);
    const Eigen::Matrix3d R = RotationZYX(p[0], p[1], p[2]);
    ASSERT_LT((f.GetRotation() - R).cwiseAbs().maxCoeff(), 1e-12) << n;
    EXPECT_EQ(f.GetTranslation(), Eigen::Vector3d(p[3], p[4], p[5]));
    EXPECT_LT((f.pose * f.inverse_pose - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    // The centre c satisfies R * c + t = 0, so c = -R^T * t and the sum must vanish.
    EXPECT_LT((f.GetCameraCenter() + R.transpose() * f.GetTranslation()).norm(), 1e-12);

    double back[6];
    // The poses are compared, not the six numbers: at gimbal lock the x and z angles are not
    // unique, so other angles may describe the same rotation.
    f.GetPoseParameters(back);
    CameraFrame g(nullptr);
    g.SetPoseFromParameters(back);
    ASSERT_LT((g.pose - f.pose).cwiseAbs().maxCoeff(), 1e-12) << n;
  }
}

TEST(VideoFrame, PoseAndScaleParametersPutTheScaleFirst) {
  CameraFrame f(nullptr);
  const double p[7] = {1.5, 0.1, -0.2, 0.3, 4, 5, 6};
  f.SetPoseAndScaleFromParameters(p);
  double back[7];
  f.GetPoseAndScaleParameters(back);
  EXPECT_EQ(back[0], 1.5);
  // The angles pass through a rotation matrix and back, hence the tolerance; the scale is merely
  // stored and must return exactly.
  for (int k = 1; k < 7; ++k) EXPECT_NEAR(back[k], p[k], 1e-12) << k;
}

TEST(VideoFrame, ScaleTranslationsScalesPoseAndCentreOnly) {
  CameraFrame f(nullptr);
  const double p[6] = {0.3, 0.2, 0.1, 1, 2, 3};
  f.SetPoseFromParameters(p);
  const Eigen::Matrix3d R = f.GetRotation();
  const Eigen::Vector3d centre = f.GetCameraCenter();
  // Since the centre is -R^T * t, doubling the translation doubles the centre too, while the
  // rotation must stay bit for bit the same.
  f.ScaleTranslations(2);
  EXPECT_EQ(f.GetTranslation(), Eigen::Vector3d(2, 4, 6));
  EXPECT_LT((f.GetCameraCenter() - 2 * centre).norm(), 1e-12);
  EXPECT_EQ(f.GetRotation(), R);
}

// The two matrices are set independently: GetTranslation reads the pose and GetCameraCenter the
// inverse pose. A caller that wants them consistent has to set both.
TEST(VideoFrame, PoseSettersLeaveTheOtherDirectionAlone) {
  CameraFrame f(nullptr);
  f.SetPose(RotationZYX(0.1, 0.2, 0.3), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(f.inverse_pose, Eigen::Matrix4d::Identity());
  f.SetInversePose(RotationZYX(0.3, 0.2, 0.1), Eigen::Vector3d(4, 5, 6));
  EXPECT_EQ(f.GetTranslation(), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(f.GetCameraCenter(), Eigen::Vector3d(4, 5, 6));
  f.ResetTransforms();
  EXPECT_EQ(f.pose, Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.inverse_pose, Eigen::Matrix4d::Identity());
}

// A camera with skew and focal scale, one track point, and an independent projection.
struct ProjectionFixture {
  CameraFrame frame{nullptr};
  SIFTMatchSet track{nullptr};
  ProjectionFixture() {
    Eigen::Matrix3d K;
    K << 900, 5, 300, 0, 880, 200, 0, 0, 1;
    frame.K = K;
    frame.focal_scale = 1.1;
    const double p[6] = {0.05, -0.1, 0.2, 0.5, -0.3, 4};
    frame.SetPoseFromParameters(p);
    // Status 1 marks the track as having a point; the error sums leave out tracks with status -1.
    // With a translation of 4 along z the point lies well in front of the camera.
    track.SetPoint({0.4, -0.2, 3}, 1);
  }
  // Moves the point into camera coordinates, applies the effective K and divides by the depth. It
  // avoids the frame's own error functions so that they can be checked against it.
  Eigen::Vector2d Project() const {
    const Eigen::Vector3d c = frame.GetRotation() * track.GetPoint() + frame.GetTranslation();
    const Eigen::Vector3d h = frame.GetIntrinsicMatrix() * c;
    return h.head<2>() / h.z();
  }
};

TEST(VideoFrame, ReprojectionErrorIsThePixelDistanceToTheProjection) {
  ProjectionFixture s;
  const Eigen::Vector2d uv = s.Project();
  // Offsets of 3 and -4 pixels from the exact projection give a distance of 5.
  FeaturePoint f(uv.x() + 3, uv.y() - 4);
  f.track = &s.track;
  EXPECT_NEAR(s.frame.ComputeReprojectionError(f), 5.0, 1e-9);
  EXPECT_NEAR(s.frame.ComputePointReprojectionError(uv.x(), uv.y(), s.track.X, s.track.Y, s.track.Z),
              0.0, 1e-9);
}

TEST(VideoFrame, RmseCountsOnlyTracksWithPointsInBothArrays) {
  ProjectionFixture s;
  const Eigen::Vector2d uv = s.Project();
  SIFTMatchSet no_point(nullptr);  // status -1: left out
  FeaturePoint a(uv.x() + 3, uv.y());
  a.track = &s.track;
  FeaturePoint b(uv.x(), uv.y() + 4);
  b.track = &s.track;
  FeaturePoint c(0, 0);
  c.track = &no_point;
  FeaturePoint d(0, 0);  // no track at all
  s.frame.features = {a, c, d};
  s.frame.manual_features = {b};
  // One automatic feature is 3 pixels off and one manual feature 4, so the two squares 9 and 16
  // are averaged over 2; c and d must not enter the divisor.
  EXPECT_NEAR(s.frame.ComputeReprojectionRMSE(), std::sqrt((9.0 + 16.0) / 2), 1e-9);
  EXPECT_NEAR(s.frame.MeanSquaredManualReprojectionError(), 16.0, 1e-8);
  // Starts at an impossible count to show that the function sets it rather than adding to it.
  int32_t count = -1;
  EXPECT_NEAR(s.frame.SumSquaredReprojectionError(count), 9.0, 1e-8);
  EXPECT_EQ(count, 1);
  EXPECT_NEAR(s.frame.SumSquaredManualReprojectionError(), 16.0, 1e-8);

  s.frame.features.clear();
  s.frame.manual_features.clear();
  // With nothing to average the combined RMSE is NaN, while the manual mean returns 0, so callers
  // have to treat the two cases differently.
  EXPECT_TRUE(std::isnan(s.frame.ComputeReprojectionRMSE()));
  EXPECT_EQ(s.frame.MeanSquaredManualReprojectionError(), 0.0);
}

TEST(VideoFrame, TrackCountsAndResetsFollowTrackStates) {
  CameraFrame f(nullptr);
  std::vector<std::unique_ptr<SIFTMatchSet>> tracks;
  // One track for each state, all with status 1, so that both the counts and the reset can be told
  // apart by state. The tracks are held by pointer, so the addresses stored in the features stay
  // valid as the vector grows.
  for (int32_t state : {-1, 0, 1, 2, 3}) {
    tracks.push_back(std::make_unique<SIFTMatchSet>(nullptr));
    tracks.back()->state = state;
    tracks.back()->status = 1;
    FeaturePoint p;
    p.track = tracks.back().get();
    p.previous = 4;
    p.next = 5;
    f.AddFeature(p);
  }
  f.AddFeature(FeaturePoint());
  EXPECT_EQ(f.CountTrackedFeatures(), 2.0);          // states 0 and 2
  EXPECT_EQ(f.CountTrackedFeaturesAnyState(), 3.0);  // states 0 to 2
  f.ResetTrackStatuses();
  // States 0 to 2 lose their status, while the tracks in states -1 and 3 keep theirs.
  const int32_t expected[] = {1, -1, -1, -1, 1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(tracks[k]->status, expected[k]) << k;
  f.ResetFeatureLinks();
  EXPECT_EQ(f.features[0].previous, -1);
  EXPECT_EQ(f.features[0].next, -1);
  // Resetting the links between frames must not detach the feature from its track.
  EXPECT_NE(f.features[0].track, nullptr);
}

TEST(VideoFrame, TrackRmseAveragesOverObservations) {
  auto model = model_test::ModelWithFrames(2);
  for (int32_t i = 0; i < 2; ++i) model->GetFrame(i)->K = K1000();
  SIFTMatchSet track(model.get());
  // A point on the optical axis lands on the principal point at any positive depth, so the
  // observations below are off by exactly 3 and 4 pixels.
  track.SetPoint({0, 0, 2}, 1);  // projects to (320, 240) in both identity cameras
  track.AddObservation({0, 0, 323, 240, 0});
  track.AddObservation({1, 0, 320, 236, 0});
  // The track is the sole argument; its frames are reached through the model it was created with.
  EXPECT_NEAR(ComputeTrackRMSE(track), std::sqrt((9.0 + 16.0) / 2), 1e-9);
}

TEST(CameraFrame, FindFeatureNearPicksTheClosestTrackedFeatureInTheBox) {
  CameraFrame f(nullptr);
  SIFTMatchSet t(nullptr);
  auto add = [&](double x, double y, bool tracked) {
    FeaturePoint p(x, y);
    if (tracked) p.track = &t;
    f.AddFeature(p);
  };
  add(101, 101, false);  // nearest but untracked
  add(103, 100, true);
  add(99.5, 98.5, true);  // nearest tracked
  add(105.2, 100, true);  // truncates to 105: outside [95, 105)
  // A value that is no valid index, so the checks prove that the argument is written on a hit and
  // on a miss.
  int32_t index = 77;
  // Feature 2 is about 1.58 pixels away and feature 1 is 3 away. The untracked feature 0 is nearer
  // than both and must be passed over.
  EXPECT_EQ(f.FindFeatureNear(index, 100, 100), 2);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(f.FindFeatureNear(index, 200, 200), -1);
  EXPECT_EQ(index, -1);
}

TEST(CameraFrame, SelectFeaturesInRectIsStrict) {
  CameraFrame f(nullptr);
  for (const auto& [x, y] : {std::pair{10.0, 15.0}, {15.0, 15.0}, {19.999, 10.001}, {20.0, 15.0}})
    f.AddFeature(FeaturePoint(x, y));
  // Marked beforehand and lying on the right edge, so its flag must be cleared by the call
  // although the rectangle does not contain it.
  f.features[3].selected = 1;
  std::vector<int32_t> selected;
  f.SelectFeaturesInRect(selected, 10, 10, 20, 20);
  EXPECT_EQ(selected, (std::vector<int32_t>{1, 2}));
  const int32_t flags[] = {0, 1, 1, 0};  // edges stay unselected, earlier marks are cleared
  for (int k = 0; k < 4; ++k) EXPECT_EQ(f.features[k].selected, flags[k]) << k;
}

TEST(CameraFrame, LoadImageWithoutPictureReportsAnEmptyPicture) {
  CameraFrame f(nullptr);
  f.image_file_name = "/nonexistent/frame0001.png";
  // Non-zero sizes make the zeros checked below a result of the failed load.
  f.width = 640;
  f.height = 480;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(f.LoadImage());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.height, 0);
}

TEST(VideoFrame, DumpTransformsWritesPosesAndPrintsAnglesIntrinsicsAndRmse) {
  CameraFrame f(nullptr);
  const double p[6] = {0.1, -0.2, 0.3, 1, 2, 3};
  f.SetPoseFromParameters(p);
  Eigen::Matrix3d K;
  K << 1000, 0, 320, 0, 1000, 240, 0, 0, 1;
  f.K = K;
  f.focal_scale = 2;
  SIFTMatchSet track(nullptr);
  track.SetPoint({0.5, 0.5, 5}, 2);
  FeaturePoint feature(700, 300);
  feature.track = &track;
  f.AddFeature(feature);
  // A temporary file receives the poses while the angles, matrices and RMSE go to standard output,
  // so each stream is checked separately. It is deleted when closed.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string printed = CaptureStdout([&] { f.DumpTransforms(file); });

  char angles[128];
  // The expected degrees use the same shortened pi as the dump. The angles are the ones set above,
  // read back from the rotation.
  std::snprintf(angles, sizeof angles, "angle:%f,%f,%f\n", 0.1 * 180 / 3.1415926, -0.2 * 180 / 3.1415926,
                0.3 * 180 / 3.1415926);
  char rmse[64];
  // With a single tracked feature the RMSE equals that feature's own error.
  std::snprintf(rmse, sizeof rmse, "RMSE:%f\n", f.ComputeReprojectionError(feature));
  // The stored K is printed first and the effective one second, with focal lengths 1000 and then
  // 2000 at the same principal point.
  EXPECT_EQ(printed, std::string(angles) +
                         "\n1000.0000000\t0.0000000\t320.0000000\t\n"
                         "0.0000000\t1000.0000000\t240.0000000\t\n"
                         "0.0000000\t0.0000000\t1.0000000\t\n"
                         "\n2000.0000000\t0.0000000\t320.0000000\t\n"
                         "0.0000000\t2000.0000000\t240.0000000\t\n"
                         "0.0000000\t0.0000000\t1.0000000\t\n" +
                         rmse);

  // The stream was just written to, so it must be repositioned before it can be read, here to the
  // start.
  std::rewind(file);
  std::string written;
  // The character is kept in an int so that EOF differs from each byte value.
  for (int c; (c = std::fgetc(file)) != EOF;) written.push_back(static_cast<char>(c));
  std::fclose(file);
  auto rows = [](const Eigen::Matrix4d& m) {
    std::string s;
    char cell[64];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        std::snprintf(cell, sizeof cell, "%lf\t", m(r, c));
        s += cell;
      }
      s += "\n";
    }
    return s;
  };
  // The object transform is the pose and the view transform its inverse, each row ending with a
  // tab before the newline.
  EXPECT_EQ(written, "obj absolute transform!\n" + rows(f.pose) + "view absolute transform!\n" +
                         rows(f.inverse_pose));
}

}  // namespace
