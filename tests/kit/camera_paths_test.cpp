// Camera paths move and turn as their kind promises, and intrinsics follow the pixel conventions.
#include <gtest/gtest.h>

#include "support/camera_paths.h"

namespace tirn::kit {
namespace {

// Sets the focal length, aspect and skew explicitly but no principal point, so that the default
// centre can be checked apart from the scaling.
TEST(Intrinsics, DefaultPrincipalPointIsThePictureCentre) {
  Intrinsics intrinsics;
  intrinsics.width = 641;
  intrinsics.height = 360;
  intrinsics.focal_px = 500;
  intrinsics.aspect = 1.2;
  intrinsics.skew = 3;
  Eigen::Matrix3d expected;
  // The argument 2.0 scales the focal terms and the skew: 500 * 2 = 1000, 500 * 1.2 * 2 = 1200, 3
  // * 2 = 6. The principal point is not scaled. Pixel centres lie at whole coordinates, so it is
  // (641 - 1) / 2 = 320 and (360 - 1) / 2 = 179.5.
  expected << 1000, 6, 320, 0, 1200, 179.5, 0, 0, 1;
  EXPECT_EQ(intrinsics.Matrix(2.0), expected);
  // An explicit value replaces the computed centre.
  intrinsics.cx = 10.0;
  EXPECT_EQ(intrinsics.Matrix()(0, 2), 10.0);
}

TEST(CameraPaths, LookAtKeepsThePictureUpright) {
  const Eigen::Vector3d eye(1, 2, 10), target(0, 1, 0), up(0, 1, 0);
  Camera camera;
  camera.K << 500, 0, 320, 0, 500, 240, 0, 0, 1;
  camera.R = LookAtRotation(eye, target, up);
  // World points map to R * X + t, so this t puts the camera centre at the eye; R must be set
  // first.
  camera.t = -camera.R * eye;
  // A determinant of +1 rules out a mirrored picture, which orthogonality alone would let through.
  EXPECT_NEAR(camera.R.determinant(), 1.0, 1e-12);
  Eigen::Vector2d centre, above, right;
  ASSERT_TRUE(camera.Project(target, &centre));
  ASSERT_TRUE(camera.Project(target + up, &above));
  ASSERT_TRUE(camera.Project(target + Eigen::Vector3d(1, 0, 0), &right));
  EXPECT_NEAR(centre.x(), 320, 1e-9);
  EXPECT_NEAR(centre.y(), 240, 1e-9);
  EXPECT_LT(above.y(), centre.y());  // y grows downwards in the picture
  EXPECT_GT(right.x(), centre.x());
}

TEST(CameraPaths, EachKindMovesAsDescribed) {
  Intrinsics intrinsics;
  for (PathKind kind : {PathKind::kOrbit, PathKind::kTruck, PathKind::kPush, PathKind::kPanTilt,
                        PathKind::kWalk, PathKind::kDolly}) {
    // A fresh spec for each kind, so the walk's start, end and target do not carry over to the
    // next.
    PathSpec path;
    path.kind = kind;
    path.frames = 25;
    if (kind == PathKind::kWalk) {
      path.start = Eigen::Vector3d(0.0, 1.7, 9.0);
      path.end = Eigen::Vector3d(0.0, 1.7, 4.0);
      path.target = Eigen::Vector3d(0.0, 1.2, -5.0);
    }
    const std::vector<Camera> cameras = MakeCameraPath(path, intrinsics);
    ASSERT_EQ(cameras.size(), 25u);
    EXPECT_EQ(cameras[7].name, "frame0007.png");
    const Eigen::Vector3d first = cameras.front().Centre();
    for (const Camera& c : cameras) {
      SCOPED_TRACE(c.name);
      EXPECT_LT((c.R * c.R.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
      EXPECT_NEAR(c.R.determinant(), 1.0, 1e-12);
      const Eigen::Vector3d centre = c.Centre();
      const Eigen::Vector3d axis = c.R.row(2).transpose();  // viewing direction in the world
      switch (kind) {
        case PathKind::kOrbit: {
          Eigen::Vector2d pixel;
          ASSERT_TRUE(c.Project(path.target, &pixel));
          // The same centre rule for the default intrinsics: 319.5 = (640 - 1) / 2 and 179.5 =
          // (360 - 1) / 2.
          EXPECT_LT((pixel - Eigen::Vector2d(319.5, 179.5)).norm(), 1e-9);
          const Eigen::Vector3d offset = centre - path.target;
          EXPECT_NEAR(std::hypot(offset.x(), offset.z()), path.radius, 1e-9);
          EXPECT_NEAR(offset.y(), path.height, 1e-9);
          break;
        }
        case PathKind::kTruck:
          EXPECT_LT((c.R - cameras.front().R).norm(), 1e-12);
          // The cross product vanishes when the displacement is parallel to the path, and also for
          // the first frame, which has not moved.
          EXPECT_LT((centre - first).cross(path.end - path.start).norm(), 1e-9);
          break;
        case PathKind::kPush:
          EXPECT_LT((c.R - cameras.front().R).norm(), 1e-12);
          EXPECT_LT((centre - first).cross(axis).norm(), 1e-9);  // moves along its own axis
          break;
        case PathKind::kPanTilt:
          EXPECT_LT((centre - first).norm(), 1e-9);
          break;
        case PathKind::kWalk: {
          // Hand held: off the straight line by no more than the sway and bob, and turned from
          // the start by at most the jitter about each of three axes.
          const Eigen::Vector3d line = (path.end - path.start).normalized();
          // Removing the part along the unit vector leaves the sideways offset from the line.
          const Eigen::Vector3d off = (centre - path.start) - (centre - path.start).dot(line) * line;
          EXPECT_LE(off.norm(), std::hypot(path.sway, path.bob) + 1e-9);
          EXPECT_LE(RotationAngleDeg(c.R * cameras.front().R.transpose()),
                    2.0 * std::sqrt(3.0) * path.jitter_deg);
          // A cosine of 0.8 allows about 37 degrees between the view and the walk.
          EXPECT_GT(axis.dot(line), 0.8);  // it looks where it walks
          break;
        }
        case PathKind::kDolly: {
          Eigen::Vector2d pixel;
          ASSERT_TRUE(c.Project(path.target, &pixel));
          EXPECT_LT((pixel - Eigen::Vector2d(319.5, 179.5)).norm(), 1e-9);
          EXPECT_LT((centre - first).cross(path.end - path.start).norm(), 1e-9);
          break;
        }
      }
    }
    if (kind == PathKind::kWalk) {
      // It does turn, and moves forward the whole way.
      EXPECT_GT(RotationAngleDeg(cameras.front().R * cameras[12].R.transpose()), 0.2);
      // Start to end is 5 units, from z = 9 to z = 4; the slack covers sway and bob.
      EXPECT_NEAR((cameras.back().Centre() - first).dot((path.end - path.start).normalized()),
                  (path.end - path.start).norm(), std::hypot(path.sway, path.bob) + 1e-9);
    }
    if (kind == PathKind::kPanTilt) {
      // The whole turn equals the pan alone, so the tilt must add nothing between the first and
      // last frame.
      EXPECT_NEAR(RotationAngleDeg(cameras.front().R * cameras.back().R.transpose()), path.pan_deg, 1e-6);
    }
  }
}

TEST(CameraPaths, ZoomRampAndSineChangeOnlyTheFocalLength) {
  Intrinsics intrinsics;
  PathSpec path;
  path.frames = 21;
  // The unzoomed baseline; later calls change only the zoom fields of the same spec.
  const std::vector<Camera> fixed = MakeCameraPath(path, intrinsics);
  path.zoom = ZoomKind::kRamp;
  path.zoom_amount = 0.5;
  const std::vector<Camera> ramp = MakeCameraPath(path, intrinsics);
  path.zoom = ZoomKind::kSine;
  path.zoom_amount = 0.2;
  const std::vector<Camera> sine = MakeCameraPath(path, intrinsics);
  EXPECT_DOUBLE_EQ(ramp.front().K(0, 0), 560.0);
  // The ramp ends at 560 * (1 + 0.5) = 840.
  EXPECT_DOUBLE_EQ(ramp.back().K(0, 0), 840.0);
  // 21 frames make 20 steps, so frames 5 and 15 fall exactly on the sine's peak and trough.
  EXPECT_NEAR(sine[5].K(1, 1), 560.0 * 1.2, 1e-9);   // a quarter period
  EXPECT_NEAR(sine[15].K(1, 1), 560.0 * 0.8, 1e-9);  // three quarters
  for (int i = 0; i < 21; ++i) {
    // Compared exactly, without a tolerance: zoom must not enter the pose computation at all.
    EXPECT_EQ(ramp[i].R, fixed[i].R);
    EXPECT_EQ(ramp[i].t, fixed[i].t);
    EXPECT_EQ(ramp[i].K(0, 2), fixed[i].K(0, 2));
    if (i > 0) {
      EXPECT_GT(ramp[i].K(0, 0), ramp[i - 1].K(0, 0));
    }
  }
}

}  // namespace
}  // namespace tirn::kit
