// The segment solve on a synthetic door turning on its hinge, seen by an orbiting camera: both
// ends recovered from their manual tracks, the sizes of the problem, the refused inputs and the
// numbered point files of the developer output.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "advanced/articulated_point_files.h"
#include "advanced/articulated_solver.h"
#include "estimation/camera_matrix.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/camera_paths.h"
#include "support/quiet_output.h"
#include "support/scratch_dir.h"

namespace {

using tirn::Vec3;

// The hinge (A) stands still; the door's edge (B) turns about it at a fixed distance, opening by
// 80 degrees over the frames while it also tilts a little out of the horizontal.
struct HingedDoor {
  // Distance from hinge to edge in every frame, and the scale of the 1% error bound in the
  // recovery test.
  static constexpr double kLength = 1.5;
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  std::vector<tirn::kit::Camera> cameras;
  Vec3 hinge{0.2, 0.9, -0.4};
  std::vector<Vec3> edge;  // world, per frame

  // Builds cameras, poses and tracks from one camera path, so the observations agree with the
  // poses up to float rounding. At least two frames are needed, because the opening angle divides
  // by frames - 1.
  explicit HingedDoor(int frames = 24) {
    tirn::kit::PathSpec path;
    path.frames = frames;
    path.sweep_deg = 40.0;
    tirn::kit::Intrinsics intrinsics;
    cameras = tirn::kit::MakeCameraPath(path, intrinsics);
    model->CreateFrames(frames);
    auto* track_a = new ManualMatchSet(model.get());
    // The spare track sits between the two real ones and holds one fixed pixel, so code that took
    // the second track as the door's edge would fail the tests.
    auto* spare = new ManualMatchSet(model.get());
    auto* track_b = new ManualMatchSet(model.get());
    for (int f = 0; f < frames; ++f) {
      VideoFrame* frame = model->GetFrame(f);
      frame->SetIntrinsicMatrix(cameras[f].K);
      frame->pose = MakePoseFromRT(cameras[f].R, cameras[f].t);
      // The opening angle runs linearly from 0.2 rad in the first frame to 0.8 rad in the last.
      const double open = 0.2 + 0.6 * f / (frames - 1);
      const double tilt = 0.05 * std::sin(0.2 * f);
      // The direction has unit length for any two angles, since cos²(tilt)(cos²(open) +
      // sin²(open)) + sin²(tilt) = 1, so the edge stays exactly kLength from the hinge.
      edge.push_back(hinge + kLength * Vec3(std::cos(tilt) * std::cos(open), std::sin(tilt),
                                            std::cos(tilt) * std::sin(open)));
      Eigen::Vector2d pa, pb;
      cameras[f].Project(hinge, &pa);
      cameras[f].Project(edge.back(), &pb);
      track_a->AddObservation({f, -1, static_cast<float>(pa.x()), static_cast<float>(pa.y()), 0});
      track_b->AddObservation({f, -1, static_cast<float>(pb.x()), static_cast<float>(pb.y()), 0});
      spare->AddObservation({f, -1, 10.0f, 10.0f, 0});
    }
    // Runs after the loop because the inverses depend on the poses set there.
    model->UpdateInversePoses();
    model->manual_tracks = {track_a, spare, track_b};
  }

  MatchSet& A() { return *model->manual_tracks[0]; }
  MatchSet& B() { return *model->manual_tracks[2]; }
  double Depth(const Vec3& world, int f) const { return cameras[f].ToCamera(world).z(); }

  // Starting points on each observed ray, the depths off by up to 3 % except in frame 0.
  std::vector<Vec3> Starts(const std::vector<Vec3>& world) const {
    std::vector<Vec3> points;
    for (size_t f = 0; f < world.size(); ++f) {
      const Vec3 c = cameras[f].ToCamera(world[f]);
      // Scaling a camera-space point moves it along its viewing ray, so its projection is
      // unchanged and only the depth is wrong. In frame 0 the sine is 0 and the point is exact.
      points.push_back(c * (1.0 + 0.03 * std::sin(0.5 * f)));
    }
    return points;
  }
};

// Starts from disturbed depths and checks the problem's size, the fall in cost and the recovered
// points.
TEST(ArticulatedSolver, RecoversBothEndsOfATurningDoor) {
  HingedDoor door;
  std::vector<Vec3> hinge_world(door.cameras.size(), door.hinge);
  std::vector<Vec3> a = door.Starts(hinge_world);
  std::vector<Vec3> b = door.Starts(door.edge);
  // Frame 18 is the last of the 19 solved frames, so track A's depth is pinned at both ends, while
  // track B is pinned only at frame 0.
  const std::vector<tirn::DepthAnchor> anchors_a = {{0, door.Depth(door.hinge, 0)},
                                                     {18, door.Depth(door.hinge, 18)}};
  const std::vector<tirn::DepthAnchor> anchors_b = {{0, door.Depth(door.edge[0], 0)}};
  // Both starting points are exact in frame 0, so this equals the true length of 1.5.
  const double length = (b[0] - a[0]).norm();
  std::string error;
  tirn::ArticulatedSolveReport report;
  bool solved;
  {
    tirn::test::QuietOutput quiet;
    solved = ArticulatedSFM::SparsePointsSolver::SolveArticulatedPoints(
        *door.model, door.A(), door.B(), a, b, anchors_a, anchors_b, length, &error, &report);
  }
  ASSERT_TRUE(solved) << error;
  // Each of the 19 frames has three coordinates per end and two angles, and one length is shared:
  // 19 * 8 + 1 = 153.
  EXPECT_EQ(report.variables, 153);
  // One projection term per end and frame: 2 * 19.
  EXPECT_EQ(report.projection_terms, 38);
  EXPECT_EQ(report.anchor_terms, 3);
  // A smoothness term spans three consecutive depths, so 19 frames give 17 per end, 34 in all.
  EXPECT_EQ(report.smoothness_terms, 34);
  EXPECT_EQ(report.joint_terms, 19);
  EXPECT_EQ(report.prior_terms, 1);
  EXPECT_LT(report.final_cost, 1e-3 * report.start_cost);
  double worst = 0.0;
  for (int f = 0; f < tirn::kArticulatedFrames; ++f) {
    // The starting points were in camera space, but the results are compared with world positions:
    // the solve converts the solved entries in place.
    worst = std::max(worst, (a[f] - door.hinge).norm());
    worst = std::max(worst, (b[f] - door.edge[f]).norm());
  }
  EXPECT_LT(worst, 0.01 * HingedDoor::kLength);
  // Entries past the solved frames stay as they came.
  EXPECT_EQ(a[20], door.Starts(hinge_world)[20]);
}

// Exact starting points must give almost no cost, and the solve must not drift away from them.
TEST(ArticulatedSolver, TrueStartingPointsCostNothingAndStay) {
  HingedDoor door;
  std::vector<Vec3> a, b;
  for (int f = 0; f < 24; ++f) {
    a.push_back(door.cameras[f].ToCamera(door.hinge));
    b.push_back(door.cameras[f].ToCamera(door.edge[f]));
  }
  // A door that does not turn keeps both ends still, so every smoothness term is met too.
  for (int f = 0; f < 24; ++f) {
    // Track B is rewritten to observe the edge's frame 0 position throughout, and the starting
    // points of b are replaced to match. Changing only one of them would leave a projection error.
    Eigen::Vector2d pb;
    door.cameras[f].Project(door.edge[0], &pb);
    door.B().GetObservation(f)->x = static_cast<float>(pb.x());
    door.B().GetObservation(f)->y = static_cast<float>(pb.y());
    b[f] = door.cameras[f].ToCamera(door.edge[0]);
  }
  std::string error;
  tirn::ArticulatedSolveReport report;
  tirn::test::QuietOutput quiet;
  ASSERT_TRUE(ArticulatedSFM::SparsePointsSolver::SolveArticulatedPoints(
      *door.model, door.A(), door.B(), a, b, {{0, a[0].z()}, {18, a[18].z()}}, {{0, b[0].z()}},
      HingedDoor::kLength, &error, &report));
  // Only the rounding of the observations to float is left.
  EXPECT_LT(report.start_cost, 1e-6);
  // Only frames 0 to 18 are checked, again in world space, with B compared to the one fixed edge
  // position.
  for (int f = 0; f < 19; ++f) {
    EXPECT_LT((a[f] - door.hinge).norm(), 1e-4);
    EXPECT_LT((b[f] - door.edge[0]).norm(), 1e-4);
  }
}

// Each case spoils one input of an otherwise complete setup and looks for a part of the message
// that names that fault, so a refusal for another reason fails the test.
TEST(ArticulatedSolver, RefusesInputsItCannotRead) {
  struct Case {
    const char* name;
    std::function<void(HingedDoor&, std::vector<Vec3>&, std::vector<tirn::DepthAnchor>&)> spoil;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"too few observations",
       [](HingedDoor& d, auto&, auto&) {
         // Removing frames 10 to 23 leaves the ten observations of frames 0 to 9.
         static_cast<ManualMatchSet&>(d.B()).EraseFrameRange(10, 23);
       },
       "track B has 10 observations"},
      {"a frame skipped",
       [](HingedDoor& d, auto&, auto&) {
         // 23 observations remain, which is enough by count, but the entry at index 5 now belongs
         // to frame 6. The case shows that the frames must also be consecutive.
         static_cast<ManualMatchSet&>(d.A()).EraseFrameRange(5, 5);
       },
       "observation 5 lies in frame 6"},
      {"anchor outside the solved frames",
       [](HingedDoor&, auto&, auto& anchors) { anchors.push_back({20, 100.0}); },
       "names frame 20"},
      {"short point list", [](HingedDoor&, auto& points, auto&) { points.resize(12); },
       "12 starting points for track A"},
      {"too few frames", [](HingedDoor& d, auto&, auto&) { d.model->CreateFrames(15); },
       "the project has 15 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HingedDoor door;
    std::vector<Vec3> a(24, Vec3(0, 0, 9)), b(24, Vec3(1, 0, 9));
    std::vector<tirn::DepthAnchor> anchors_a = {{0, 9.0}};
    c.spoil(door, a, anchors_a);
    // Copied after the spoiling, so the comparisons below show that a refused solve leaves both
    // point lists as they were passed in.
    const std::vector<Vec3> a_before = a, b_before = b;
    std::string error;
    EXPECT_FALSE(ArticulatedSFM::SparsePointsSolver::SolveArticulatedPoints(
        *door.model, door.A(), door.B(), a, b, anchors_a, {}, 1.0, &error));
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    EXPECT_EQ(a, a_before);
    EXPECT_EQ(b, b_before);
  }
}

// Checks the prepared input on the full door first, then takes observations and finally a track
// away from the same model, so the order of the steps matters.
TEST(ArticulatedSolver, ProjectInputNeedsThreeManualTracksWithNineteenObservations) {
  HingedDoor door;
  tirn::ArticulatedPointInput input;
  std::string error;
  ASSERT_TRUE(tirn::PrepareArticulatedPointInput(*door.model, &input, &error)) << error;
  EXPECT_EQ(input.track_b, door.model->manual_tracks[2]);
  // An assertion that stops the test, because the lines below index the list up to entry 19.
  ASSERT_EQ(input.points_a.size(), 24u);
  // Depth ramp 130 .. 146 over frames 0 .. 18 on each observed ray; later entries stay zero.
  EXPECT_DOUBLE_EQ(input.points_a[0].z(), 130.0);
  // Halfway along the ramp: 130 + 16 * 9 / 18 = 138.
  EXPECT_DOUBLE_EQ(input.points_a[9].z(), 138.0);
  EXPECT_DOUBLE_EQ(input.points_a[18].z(), 146.0);
  EXPECT_EQ(input.points_a[19], Vec3::Zero());
  EXPECT_NEAR(input.segment_length, (input.points_b[0] - input.points_a[0]).norm(), 1e-12);

  // Leaves track B only the observations of frames 0 to 2, below the 19 required.
  static_cast<ManualMatchSet&>(door.B()).EraseFrameRange(3, 23);
  EXPECT_FALSE(tirn::PrepareArticulatedPointInput(*door.model, &input, &error));
  EXPECT_NE(error.find("19 observations"), std::string::npos) << error;

  // The list holds raw pointers, so the track is deleted before its entry is dropped. B() must not
  // be called after this, as index 2 no longer exists.
  delete door.model->manual_tracks.back();
  door.model->manual_tracks.pop_back();
  EXPECT_FALSE(tirn::PrepareArticulatedPointInput(*door.model, &input, &error));
  EXPECT_NE(error.find("2 manual tracks"), std::string::npos) << error;
}

TEST(ArticulatedSolver, PointFilesStopAtTheShorterList) {
  tirn::test::ScratchDir dir;
  std::vector<Vec3> a(30), b(24);
  // The index goes into x for one list and y for the other, so a file's text shows which entry of
  // each list it came from.
  for (int i = 0; i < 30; ++i) a[i] = Vec3(i, 0.5, -1.25);
  for (int i = 0; i < 24; ++i) b[i] = Vec3(0, i, 2);
  std::string error;
  // Numbering starts at the number in the given name and keeps its three digits: 24 pairs from 007
  // end at 030, so 031 must not exist.
  EXPECT_EQ(tirn::WriteArticulatedPointFiles(dir.File("pts007.txt"), a, b, &error), 24);
  EXPECT_EQ(tirn::test::ReadFileBytes(dir.File("pts007.txt")),
            "2\n1\n0.000000 0.500000 -1.250000\n0.000000 0.000000 2.000000\n0 1\n");
  EXPECT_EQ(tirn::test::ReadFileBytes(dir.File("pts030.txt")),
            "2\n1\n23.000000 0.500000 -1.250000\n0.000000 23.000000 2.000000\n0 1\n");
  EXPECT_TRUE(tirn::test::ReadFileBytes(dir.File("pts031.txt")).empty());
  // The folder does not exist, so no file is written: the count is 0 and the error text is filled.
  EXPECT_EQ(tirn::WriteArticulatedPointFiles(dir.File("missing/p0.txt"), a, b, &error), 0);
  EXPECT_FALSE(error.empty());
}

// Runs the solver's built-in check, whose returned cost must be close to zero.
TEST(ArticulatedSolver, SelfTestReachesZeroCost) {
  tirn::test::QuietOutput quiet;
  EXPECT_LT(ArticulatedSFM::SparsePointsSolver::SelfTest(), 1e-8);
}

}  // namespace
