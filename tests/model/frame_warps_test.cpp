// Tests of the stabilisation warps of a frame: constant depth, the two warp homographies and the
// saved pictures.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <filesystem>
#include <random>

#include "estimation/camera_matrix.h"
#include "image/image_helpers.h"
#include "model_fixture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using model_test::CaptureStdout;
using model_test::ModelWithFrames;
using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// A model with one frame looking at the world from a known pose, and tracks owned by the test.
struct WarpScene {
  // The initialiser of `frame` reads `model`, so `model` must stay declared before `frame`;
  // members are built in declaration order.
  WarpScene() : model(ModelWithFrames(1)), frame(static_cast<CameraFrame*>(model->GetFrame(0))) {
    Mat3 k;
    // Focal length 500 and principal point (80, 60), the middle of the 160 x 120 frame: a camera
    // point (x, y, z) lands on pixel (500 x/z + 80, 500 y/z + 60).
    k << 500, 0, 80, 0, 500, 60, 0, 0, 1;
    frame->SetIntrinsicMatrix(k);
    frame->width = 160;
    frame->height = 120;
    // Neither the rotation nor the translation is trivial, so code that mixes up world and camera
    // coordinates gives wrong numbers in the tests below.
    const double pose[6] = {0.05, -0.1, 0.02, 0.3, -0.2, 1.0};
    frame->SetPoseFromParameters(pose);
  }
  // A track with the given point and status, seen by the frame where its camera projects it.
  void AddPoint(const Vec3& world, int32_t status, Vec3 offset = Vec3::Zero()) {
    auto track = std::make_unique<SIFTMatchSet>(model.get());
    track->SetPoint(world, status);
    // World to camera is R * X + t. The last row of K is (0, 0, 1), so p[2] is still the depth,
    // and dividing by it gives the pixel. A nonzero offset puts the feature off the true
    // projection.
    const Vec3 p = frame->GetIntrinsicMatrix() * (frame->GetRotation() * world + frame->GetTranslation());
    FeaturePoint feature(p[0] / p[2] + offset[0], p[1] / p[2] + offset[1]);
    feature.track = track.get();
    frame->AddFeature(feature);
    // The feature keeps a raw pointer to the track. When the vector grows it moves the
    // unique_ptrs, not the tracks themselves, so that pointer stays valid as long as the scene
    // does.
    tracks.push_back(std::move(track));
  }
  // The reference camera is the frame's camera moved by (dR, dC) with another focal length.
  void SetReference(const Mat3& turn, const Vec3& shift, double focal) {
    // Copying the whole inverse pose first fills the last row; the next two lines replace just the
    // rotation and the centre. The matrix maps camera to world: `turn`, multiplied on the right,
    // acts in the camera's own axes, while `shift` is in world axes.
    frame->reference_camera = frame->inverse_pose;
    frame->reference_camera.block<3, 3>(0, 0) = frame->GetInverseRotation() * turn;
    frame->reference_camera.block<3, 1>(0, 3) = frame->GetCameraCenter() + shift;
    frame->reference_focal = focal;
  }
  // Where the frame sees the point that reference pixel (u, v) sees on the plane at depth d of
  // the reference camera: back-projection and projection written out independently.
  Vec3 FramePixelOfReferencePixel(double u, double v, double d) const {
    Mat3 k_ref = frame->GetIntrinsicMatrix();
    // The reference camera shares the frame's principal point and differs in focal length alone.
    k_ref(0, 0) = k_ref(1, 1) = frame->reference_focal;
    const Vec3 ray = k_ref.inverse() * Vec3(u, v, 1);
    // Scales the ray until its z is d. Depth here is the z coordinate, not the distance along the
    // ray, so the points of one depth form a plane parallel to the reference picture.
    const Vec3 in_reference = ray * (d / ray[2]);
    const Vec3 world = frame->reference_camera.block<3, 3>(0, 0) * in_reference +
                       frame->reference_camera.block<3, 1>(0, 3);
    // From here on it is the ordinary projection into the frame, the same formula as in AddPoint.
    const Vec3 p = frame->GetIntrinsicMatrix() * (frame->GetRotation() * world + frame->GetTranslation());
    return p / p[2];
  }

  std::unique_ptr<CameraMotion> model;
  // Borrowed from `model`; the scene never deletes it.
  CameraFrame* frame;
  std::vector<std::unique_ptr<SIFTMatchSet>> tracks;
};

Vec3 PointAtDepth(const CameraFrame& frame, double x, double y, double depth) {
  // Inverts R * X + t: the point has camera coordinates (x, y, depth), whatever the pose is.
  return frame.GetInverseRotation() * Vec3(x, y, depth) + frame.GetCameraCenter();
}

Vec3 Apply(const Mat3& h, double u, double v) {
  const Vec3 q = h * Vec3(u, v, 1);
  return q / q[2];
}

TEST(ConstantDepth, IsTheHarmonicMeanOfTheFiveAndNinetyFivePercentQuantiles) {
  WarpScene scene;
  std::vector<int> depths;
  for (int d = 1; d <= 20; ++d) depths.push_back(d);
  // The fixed seed makes the order repeatable, and shuffling means a result that relies on
  // insertion order instead of sorted depths fails.
  std::shuffle(depths.begin(), depths.end(), std::mt19937(4));
  // x and y grow with d, so the points lie on one viewing ray and project to the same pixel, (130,
  // 35); they differ in depth alone. Odd depths get status 1 and even depths status 2, so both
  // statuses have to count.
  for (int d : depths) scene.AddPoint(PointAtDepth(*scene.frame, 0.1 * d, -0.05 * d, d), d % 2 ? 1 : 2);
  // Tracks without a usable point do not count.
  scene.AddPoint(PointAtDepth(*scene.frame, 0, 0, 500), 3);
  // The depths 500 and 0.01 lie outside the range 1 to 20 at either end, so counting these tracks
  // would shift the sorted list the quantiles are taken from.
  scene.AddPoint(PointAtDepth(*scene.frame, 0, 0, 0.01), -1);
  // Of 20 sorted depths, 5% is index 1 (depth 2) and 95% is index 19 (depth 20). Their harmonic
  // mean is 2 / (0.5 + 0.05) = 40/11, about 3.64, well below the arithmetic mean of 11.
  EXPECT_NEAR(scene.frame->ComputeConstantDepth(), 2.0 / (1.0 / 2 + 1.0 / 20), 1e-9);
  EXPECT_NEAR(scene.frame->constant_depth, 40.0 / 11.0, 1e-9);

  WarpScene single;
  // With one point both quantiles are that point, and the harmonic mean of 6.25 with itself is
  // 6.25.
  single.AddPoint(PointAtDepth(*single.frame, 0.2, 0.1, 6.25), 2);
  EXPECT_NEAR(single.frame->ComputeConstantDepth(), 6.25, 1e-9);
}

TEST(ConstantDepth, WithoutAReconstructedPointIsZeroAndNoWarpRuns) {
  tirn::test::ScratchDir folder;
  WarpScene scene;
  scene.AddPoint(PointAtDepth(*scene.frame, 0, 0, 5), -1);
  // Old values are planted on purpose: the depth must be overwritten with zero, while the
  // homography must survive.
  scene.frame->constant_depth = 3.0;
  scene.frame->warp_homography = 2.0 * Mat3::Identity();
  std::string printed = CaptureStdout([&] { EXPECT_EQ(scene.frame->ComputeConstantDepth(), 0.0); });
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(scene.frame->constant_depth, 0.0);

  scene.SetReference(Mat3::Identity(), Vec3::Zero(), 500);
  printed = CaptureStdout([&] { scene.frame->ComputeConstantDepthHomography(); });
  EXPECT_EQ(printed, "constant depth:0.000000\n");
  // Exact comparison is right here, since the matrix must not have been written at all.
  EXPECT_EQ(scene.frame->warp_homography, 2.0 * Mat3::Identity());

  const std::string source = folder.File("source.png");
  // The source picture exists and can be read, so the refusal below comes from the zero depth and
  // not from a missing file.
  ASSERT_TRUE(tirn::testing::GradientPicture(160, 120).Save(source));
  scene.frame->image_file_name = source;
  CaptureStdout([&] { EXPECT_FALSE(scene.frame->SaveConstantDepthWarpedImage(folder.File("out.png"))); });
  EXPECT_FALSE(std::filesystem::exists(folder.File("out.png")));
}

TEST(ConstantDepthHomography, IsDepthTimesIdentityForTheFrameCameraItself) {
  WarpScene scene;
  scene.SetReference(Mat3::Identity(), Vec3::Zero(), 500);
  scene.frame->constant_depth = 7.5;
  EXPECT_EQ(CaptureStdout([&] { scene.frame->ComputeConstantDepthHomography(); }), "constant depth:7.500000\n");
  // With equal cameras the rotation and both intrinsic matrices cancel and the depth remains as a
  // factor. Comparing the matrix itself, without Apply, checks this scale too.
  EXPECT_LT((scene.frame->warp_homography - 7.5 * Mat3::Identity()).norm(), 1e-9);
}

TEST(ConstantDepthHomography, MapsReferencePixelsToTheFramePixelsShowingThePlane) {
  WarpScene scene;
  const Mat3 turn = tirn::RotationFromEulerZYX(0.03, -0.02, 0.05);
  // The two focal lengths differ, so exchanging the two intrinsic matrices shows.
  scene.SetReference(turn, Vec3(0.2, -0.1, 0.3), 650);
  scene.frame->constant_depth = 4.0;
  CaptureStdout([&] { scene.frame->ComputeConstantDepthHomography(); });
  // Four pixels, no three of them on a line, fix a homography up to scale, so agreement at these
  // four covers the whole picture.
  for (auto [u, v] : {std::pair{80.0, 60.0}, {10.0, 5.0}, {150.0, 110.0}, {33.0, 97.0}}) {
    const Vec3 expected = scene.FramePixelOfReferencePixel(u, v, 4.0);
    const Vec3 got = Apply(scene.frame->warp_homography, u, v);
    EXPECT_NEAR(got[0], expected[0], 1e-9) << u << "," << v;
    EXPECT_NEAR(got[1], expected[1], 1e-9) << u << "," << v;
  }
}

TEST(ConstantDepthWarp, ShowsTheFramePixelsTheHomographyNames) {
  tirn::test::ScratchDir folder;
  WarpScene scene;
  const tirn::Picture source = tirn::testing::GradientPicture(160, 120);
  ASSERT_TRUE(source.Save(folder.File("source.png")));
  scene.frame->image_file_name = folder.File("source.png");
  scene.SetReference(tirn::RotationFromEulerZYX(0.0, 0.01, -0.02), Vec3(0.05, 0.02, 0.1), 540);
  scene.frame->constant_depth = 5.0;
  CaptureStdout([&] { scene.frame->ComputeConstantDepthHomography(); });
  const std::string out = folder.File("warped.png");
  // Saving prints the depth line again, in addition to the one captured from the call above.
  EXPECT_EQ(CaptureStdout([&] { scene.frame->SaveConstantDepthWarpedImage(out); }), "constant depth:5.000000\n");

  tirn::Picture warped;
  ASSERT_TRUE(warped.Load(out));
  ASSERT_EQ(warped.Width(), 160);
  ASSERT_EQ(warped.Height(), 120);
  for (int v = 10; v < 110; v += 13) {
    for (int u = 10; u < 150; u += 17) {
      const Vec3 q = Apply(scene.frame->warp_homography, u, v);
      // Picture rows run opposite to the v of the homography, so both the source and the output
      // row are flipped with 119 = height - 1: v = 10 is read from row 109 of the warped picture.
      const tirn::PictureColor want = BilinearSampleColor(source, q[0], 119 - q[1]);
      const tirn::PictureColor got = warped.GetPixelColor(u, 119 - v);
      // One grey level of tolerance leaves room for rounding to whole colour values.
      EXPECT_NEAR(got.red, want.red, 1) << u << "," << v;
      EXPECT_NEAR(got.green, want.green, 1) << u << "," << v;
      EXPECT_NEAR(got.blue, want.blue, 1) << u << "," << v;
    }
  }
}

TEST(PlanarImpostor, FitsTheAdjustedPointsSeenFromTheReferenceCamera) {
  WarpScene scene;
  scene.SetReference(tirn::RotationFromEulerZYX(0.02, 0.04, -0.01), Vec3(-0.3, 0.1, 0.2), 620);
  // Points of a plane at depth 6 in the frame camera, adjusted (status 1).
  for (double x : {-1.0, -0.3, 0.4, 1.1})
    for (double y : {-0.8, 0.1, 0.7}) scene.AddPoint(PointAtDepth(*scene.frame, x, y, 6.0), 1);
  // Triangulated-only tracks off the plane and off their features must not pull the fit.
  scene.AddPoint(PointAtDepth(*scene.frame, 0.2, 0.2, 2.0), 2, Vec3(9, -7, 0));
  // Twelve status 1 points (four x by three y values) carry the fit.
  scene.frame->ComputePlanarImpostorHomography();
  for (auto [u, v] : {std::pair{80.0, 60.0}, {20.0, 30.0}, {140.0, 100.0}}) {
    // The reference pixel's ray meets the plane z = 6 of the frame camera.
    Mat3 k_ref = scene.frame->GetIntrinsicMatrix();
    // Must equal the focal length given to SetReference above.
    k_ref(0, 0) = k_ref(1, 1) = 620;
    const Vec3 ray_world = scene.frame->reference_camera.block<3, 3>(0, 0) * (k_ref.inverse() * Vec3(u, v, 1));
    const Vec3 origin = scene.frame->reference_camera.block<3, 1>(0, 3);
    const Vec3 ray_cam = scene.frame->GetRotation() * ray_world;
    const Vec3 origin_cam = scene.frame->GetRotation() * origin + scene.frame->GetTranslation();
    // Solves origin z + t * ray z = 6 for t, in frame camera coordinates. The plane belongs to the
    // frame here, whereas the constant depth plane belongs to the reference camera.
    const Vec3 hit = origin_cam + ray_cam * ((6.0 - origin_cam[2]) / ray_cam[2]);
    // The third component of K * hit is hit[2], so the division yields the pixel directly.
    const Vec3 expected = scene.frame->GetIntrinsicMatrix() * hit / hit[2];
    const Vec3 got = Apply(scene.frame->warp_homography, u, v);
    EXPECT_NEAR(got[0], expected[0], 1e-6) << u << "," << v;
    EXPECT_NEAR(got[1], expected[1], 1e-6) << u << "," << v;
  }
}

TEST(PlanarImpostor, FewerThanFourAdjustedPointsLeaveTheHomography) {
  WarpScene scene;
  scene.SetReference(Mat3::Identity(), Vec3::Zero(), 500);
  // Three points, one short of the minimum.
  for (double x : {-1.0, 0.0, 1.0}) scene.AddPoint(PointAtDepth(*scene.frame, x, 0.3 * x, 6.0), 1);
  scene.frame->warp_homography = 3.0 * Mat3::Identity();
  const std::string printed = CaptureStdout([&] { scene.frame->ComputePlanarImpostorHomography(); });
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(scene.frame->warp_homography, 3.0 * Mat3::Identity());
}

TEST(WarpedPictures, TheInverseWarpAndTheBlankReferenceKeepThePictureSize) {
  tirn::test::ScratchDir folder;
  WarpScene scene;
  const tirn::Picture source = tirn::testing::PatternPicture(40, 30);
  ASSERT_TRUE(source.Save(folder.File("source.png")));
  scene.frame->image_file_name = folder.File("source.png");

  // A pure shift: the inverse of "reference x -> frame x + 3" shows frame pixel x - 3 at x.
  scene.frame->warp_homography << 1, 0, 3, 0, 1, 0, 0, 0, 1;
  // The saved picture is made with the inverse of warp_homography, unlike the constant depth warp,
  // which samples the source at the homography's own result.
  ASSERT_TRUE(scene.frame->SaveWarpedImage(folder.File("shifted.png")));
  tirn::Picture shifted;
  ASSERT_TRUE(shifted.Load(folder.File("shifted.png")));
  // The shift is purely horizontal, so the direction in which rows are counted does not matter for
  // this check.
  EXPECT_EQ(shifted.GetPixelColor(10, 7), source.GetPixelColor(7, 7));
  // Pixel 1 would need source column -2, which lies outside the picture and comes out as the
  // default colour.
  EXPECT_EQ(shifted.GetPixelColor(1, 7), tirn::PictureColor{});

  scene.frame->constant_depth = 2.5;
  EXPECT_EQ(CaptureStdout([&] { EXPECT_TRUE(scene.frame->SaveBlankReferenceImage(folder.File("blank.png"))); }),
            "constant depth:2.500000\n");
  tirn::Picture blank;
  ASSERT_TRUE(blank.Load(folder.File("blank.png")));
  // The frame's own fields still say 160 x 120 from WarpScene, so 40 x 30 shows that the size
  // comes from the source picture.
  EXPECT_EQ(blank.Width(), 40);
  EXPECT_EQ(blank.Height(), 30);
  EXPECT_TRUE(std::all_of(blank.Pixels().begin(), blank.Pixels().end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
