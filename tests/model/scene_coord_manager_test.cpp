// The scene coordinate frame: fits keep a right-handed frame on the fitted axis, reversals and
// the plane mesh on the identity frame, the update re-expressing the scene, and the floor frame
// that puts chosen tracks on z = 0 with the cameras above.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>

#include "estimation/camera_matrix.h"
#include "model/scene_coord_manager.h"
#include "model_fixture.h"
#include "support/scratch_dir.h"

namespace {

using model_test::AddLinkedTrack;
using tirn::Mat3;
using tirn::Vec3;

SysManger::CSceneCoordManager Manager(const tirn::test::ScratchDir& dir) {
  SysManger::CSceneCoordManager m;
  // Reversing an axis writes the plane mesh to this path, so it is directed into the test's
  // scratch directory. The directory object has to outlive the use of the manager.
  m.plane_mesh_path = dir.File("plane.tm");
  return m;
}

TEST(SceneCoordManager, ReverseXOnTheIdentityFrameAndItsPlaneMesh) {
  tirn::test::ScratchDir dir;
  auto m = Manager(dir);
  // Negating X alone would mirror the frame. Y is negated with it, which amounts to a half turn
  // about Z and keeps the determinant at +1.
  m.ReverseXAxis();
  EXPECT_EQ(m.Axes().col(0), Vec3(-1, 0, 0));
  EXPECT_EQ(m.Axes().col(1), Vec3(0, -1, 0));
  EXPECT_EQ(m.Axes().col(2), Vec3(0, 0, 1));
  // The text holds the vertex count, the triangle count, the four corners of a 400 by 200
  // rectangle at y = 0, and two triangles given by zero-based corner indices. The comparison is
  // byte for byte, so a change in number formatting fails it too.
  EXPECT_EQ(tirn::test::ReadFileBytes(dir.File("plane.tm")),
            "4\n2\n-200 0 -100\n200 0 -100\n200 0 100\n-200 0 100\n0 1 2\n0 2 3\n");
  // This flips Y a second time together with Z, so Y returns to (0, 1, 0), and the two remaining
  // negations, X and Z, cancel in the determinant.
  m.ReverseZAxis();
  EXPECT_DOUBLE_EQ(m.Axes().determinant(), 1.0);
  EXPECT_EQ(m.Axes().col(1), Vec3(0, 1, 0));
}

// Points spread mostly along `major`, less along `minor`, barely along their normal.
std::vector<Vec3> Slab(const Vec3& centre, const Vec3& major, const Vec3& minor) {
  // The amplitudes 3, 1 and 0.01 keep the three spreads well apart, so the fitted directions are
  // unambiguous. This relies on major and minor being perpendicular unit vectors. The samples do
  // not average exactly to centre, so a caller that needs the mean must compute it.
  std::vector<Vec3> points;
  const Vec3 normal = major.cross(minor).normalized();
  for (int i = 0; i < 12; ++i)
    points.push_back(centre + 3.0 * std::cos(0.7 * i) * major + 1.0 * std::sin(1.3 * i) * minor +
                     0.01 * std::sin(2.9 * i) * normal);
  return points;
}

TEST(SceneCoordManager, AxisAndPlaneFitsKeepAFrameRightHandedOnTheFittedAxis) {
  tirn::test::ScratchDir dir;
  // Majors across all directions, including along the old Z (where Z x X vanishes).
  const Vec3 majors[] = {Vec3(1, 0.2, 0).normalized(), Vec3(0, 0, 1), Vec3(0.3, -0.9, 0.3).normalized()};
  for (const Vec3& major : majors) {
    const std::vector<Vec3> points = Slab(Vec3(1.0, -2.0, 4.0), major, major.unitOrthogonal());
    // Independent reference: the eigenvectors of the scatter, by increasing eigenvalue.
    Vec3 mean = Vec3::Zero();
    for (const Vec3& p : points) mean += p / points.size();
    // The sum is not divided by the point count: that would scale the eigenvalues but leave the
    // eigenvectors, which are what is compared, unchanged.
    Mat3 scatter = Mat3::Zero();
    for (const Vec3& p : points) scatter += (p - mean) * (p - mean).transpose();
    const Eigen::SelfAdjointEigenSolver<Mat3> eigen(scatter);
    // The solver sorts eigenvalues in increasing order, so column 2 is the direction of greatest
    // spread and column 0 the plane normal.
    const Vec3 largest = eigen.eigenvectors().col(2), normal = eigen.eigenvectors().col(0);
    struct Fit {
      const char* name;
      void (SysManger::CSceneCoordManager::*op)();
      int column;  // the axis that must follow `along`
      Vec3 along;
    };
    // FitXZPlane appears twice because it fixes two axes: X must follow the greatest spread and Y
    // the normal of the plane.
    for (const Fit& fit : {Fit{"X", &SysManger::CSceneCoordManager::FitXAxis, 0, largest},
                           Fit{"Z", &SysManger::CSceneCoordManager::FitZAxis, 2, largest},
                           Fit{"XZ X", &SysManger::CSceneCoordManager::FitXZPlane, 0, largest},
                           Fit{"XZ Y", &SysManger::CSceneCoordManager::FitXZPlane, 1, normal}}) {
      SCOPED_TRACE(std::string(fit.name) + " fit, major " + std::to_string(major.x()));
      // A new manager for each fit, so that every fit starts from the identity frame and no
      // earlier result affects it.
      auto m = Manager(dir);
      m.selected_points = points;
      testing::internal::CaptureStdout();
      (m.*fit.op)();
      testing::internal::GetCapturedStdout();
      const Mat3 axes = m.Axes();
      // Orthonormality alone would also accept a mirrored frame with determinant -1, so handedness
      // is checked separately.
      EXPECT_NEAR(axes.determinant(), 1.0, 1e-9);
      EXPECT_LT((axes.transpose() * axes - Mat3::Identity()).norm(), 1e-9);
      // An eigenvector's sign is arbitrary, so either direction along the fitted line is accepted.
      EXPECT_NEAR(std::abs(axes.col(fit.column).dot(fit.along)), 1.0, 1e-9);
      EXPECT_LT((m.Origin() - mean).norm(), 1e-12);
    }
  }
}

TEST(SceneCoordManager, SetOriginHoldsThroughLaterFitsAndEmptyListsChangeNothing) {
  tirn::test::ScratchDir dir;
  auto m = Manager(dir);
  testing::internal::CaptureStdout();
  // With an empty selection both calls must leave the frame at identity, and origin_set must stay
  // false; otherwise later fits would hold on to an origin nobody chose.
  m.FitXAxis();  // no points
  m.SetOrigin();
  EXPECT_EQ(m.scene_frame, tirn::Mat4::Identity());
  EXPECT_FALSE(m.origin_set);
  m.selected_points = {Vec3(5, 5, 5)};
  m.SetOrigin();
  // This slab lies around (-3, 0, 1), and a fit without a set origin moves the origin to the mean
  // of its points. Finding exactly (5, 5, 5) afterwards shows that neither fit touched it.
  m.selected_points = Slab(Vec3(-3, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0));
  m.FitXZPlane();
  m.FitZAxis();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.Origin(), Vec3(5, 5, 5));
}

// Three posed frames above a tilted floor of five reconstructed tracks, plus one track off it.
struct TiltedFloor {
  std::unique_ptr<CameraMotion> model = model_test::ModelWithFrames(3);
  Mat3 tilt = tirn::RotationFromEulerZYX(0.3, -0.2, 0.9);
  Vec3 shift{4.0, -1.0, 2.5};

  TiltedFloor() {
    const Vec3 floor[] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2, 3, 0}, {1, 1, 0}};
    for (int k = 0; k < 6; ++k) {
      const Vec3 local = k < 5 ? floor[k] : Vec3(1, 1, 1.5);
      MatchSet* t = AddLinkedTrack(*model, {{0, 10.0 * k, 5.0}});
      // Tracks are added in the order of k, so k is also the index into all_tracks that Point uses
      // and the number by which the requests name a track.
      model->linker->selected_tracks.push_back(t);
      t->SetPoint(World(local), 1);
    }
    for (int f = 0; f < 3; ++f) {
      // Cameras 6 units above the floor, looking down at it.
      const Vec3 centre = World(Vec3(0.5 * f, 1.0, 6.0));
      const Mat3 r = (tilt * tirn::RotationFromEulerZYX(3.1, 0.05 * f, 0.0)).transpose();
      // A pose maps world to camera coordinates, so the translation -r * centre sends the camera
      // centre to zero. The poses are assigned directly, hence the UpdateInversePoses call after
      // the loop.
      model->GetFrame(f)->pose = MakePoseFromRT(r, -r * centre);
    }
    model->UpdateInversePoses();
  }
  // Takes floor coordinates, where the floor is z = 0, to the tilted and shifted scene. The floor
  // fit has to undo this mapping.
  Vec3 World(const Vec3& local) const { return tilt * local + shift; }
  Vec3 Point(int k) const {
    const MatchSet* t = model->linker->all_tracks[k];
    return {t->X, t->Y, t->Z};
  }
};

TEST(SceneCoordManager, FloorFramePutsTheFloorOnZeroWithTheCamerasAboveAndTheKnownLength) {
  TiltedFloor scene;
  tirn::FloorFrameRequest request;
  // Tracks are named by strings: a bare number is an automatic track, and a leading m, as in the
  // refusal cases, a manual one. Tracks 0 to 1 run along the local X axis, so the fitted axes
  // should coincide with the local ones.
  request.floor = {"0", "1", "2"};
  request.origin = "4";
  request.x_from = "0";
  request.x_to = "1";
  request.length_from = "0";
  request.length_to = "2";
  request.length = 1.5;  // 3 units apart in the scene: everything halves
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(tirn::FitFloorFrame(*scene.model, request, &error)) << error;
  testing::internal::GetCapturedStdout();
  // The floor's own coordinates come back, halved and moved to track 4's foot.
  const Vec3 floor[] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2, 3, 0}, {1, 1, 0}, {1, 1, 1.5}};
  // Track 3 at (2, 3, 0) must land on (0.5, 1, 0) and track 5 at (1, 1, 1.5) on (0, 0, 0.75).
  // Neither is named in the request, so this also shows that the other tracks move along.
  for (int k = 0; k < 6; ++k)
    EXPECT_LT((scene.Point(k) - 0.5 * (floor[k] - Vec3(1, 1, 0))).norm(), 1e-9) << k;
  for (int f = 0; f < 3; ++f) {
    const VideoFrame* frame = scene.model->GetFrame(f);
    // The halving must go into the translation, not the rotation, whose determinant has to stay 1.
    // The cameras start 6 above the floor, so they end at +3; a flipped normal would put them at
    // -3.
    EXPECT_NEAR(frame->GetRotation().determinant(), 1.0, 1e-12);
    EXPECT_NEAR(frame->GetCameraCenter().z(), 3.0, 1e-9);
  }
}

TEST(SceneCoordManager, FloorFrameRefusalsLeaveTheSceneAlone) {
  const struct {
    std::vector<std::string> floor;
    const char* origin;
    const char* message;
  } cases[] = {
      {{"0", "1"}, "", "at least 3 tracks"},
      {{"0", "1", "9"}, "", "no automatic track 9"},
      {{"0", "1", "m0"}, "", "no manual track 0"},
      {{"0", "1", "x2"}, "", "names no track"},
      {{"0", "1", "2"}, "7", "no automatic track 7"},
      {{"0", "1", "5"}, "", "lie on a line"},  // 5 is made collinear below
      {{"0", "1", "3"}, "", "has no 3D point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TiltedFloor scene;
    // Puts track 5 on the line through tracks 0 and 1, at local x = 4, 0 and 2, and the next line
    // takes track 3's point away. Both edits apply in every case, but each matters just to the one
    // case that names that track.
    scene.model->linker->all_tracks[5]->SetPoint(scene.World(Vec3(4, 0, 0)), 1);
    scene.model->linker->all_tracks[3]->status = -1;
    const Eigen::Matrix4d pose = scene.model->GetFrame(1)->pose;
    const Vec3 point = scene.Point(1);
    tirn::FloorFrameRequest request;
    request.floor = c.floor;
    request.origin = c.origin;
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tirn::FitFloorFrame(*scene.model, request, &error));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Exact equality with the copies taken before the call: a refusal must come before anything is
    // written, not be undone afterwards.
    EXPECT_EQ(scene.model->GetFrame(1)->pose, pose);
    EXPECT_EQ(scene.Point(1), point);
  }
}

TEST(SceneCoordManager, UpdateOnTheIdentityFrameLeavesTheScene) {
  TiltedFloor scene;
  const Eigen::Matrix4d pose = scene.model->GetFrame(2)->pose;
  SysManger::CSceneCoordManager m;
  m.plane_mesh_path.clear();
  m.UpdateCoordinateSystem(*scene.model);
  // The bound is about the spacing of doubles near 4, so it leaves almost no room for rounding:
  // the identity update must practically reproduce the pose.
  EXPECT_LT((scene.model->GetFrame(2)->pose - pose).norm(), 1e-15);
  EXPECT_EQ(m.scene_frame, tirn::Mat4::Identity());
}

}  // namespace
