// Frames a solve leaves unposed: every route of the camera tracker marks the frame whose pose
// lands far from its tracks and says so, a failed solve leaves every frame unposed, and a new
// solve starts without old marks.
#include "solve/unposed_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/camera_tracker.h"
#include "support/capture_output.h"
#include "support/project_kit.h"

namespace {

using tirn::test::CaptureStdout;

// Drives the camera tracker with test solve functions that push one of three cameras off its
// tracks, then checks which frames still count as posed. The scene builds a model whose features
// fit exactly and hands the tracker its solve functions. The tests set the motion type, the camera
// model or the reported success on that shared model before running a route, and read the marks
// and the printed lines afterwards.
constexpr double kFocalPx = 500.0;

// Three frames at the origin that see eight points 5 units ahead, each feature where its point
// projects; key frames 0 and 2. Every solve "found" moves frame 1 by half a unit along X, which
// puts its features 50 px from their points' projections.
struct SpoiledSolveScene {
  // Declared before the tracker, which is built on a pointer to this model, so the tracker is
  // destroyed first.
  tirn::test::HeapModel model;
  // Read at the time of each solve, not when the tracker is made, so a test can change it between
  // two runs.
  bool solves_succeed = true;
  std::unique_ptr<CameraTracker> tracker;

  SpoiledSolveScene() {
    model->CreateFrames(3);
    model->image_width = 640;
    model->image_height = 360;
    model->focal_estimated = 0;  // the solve keeps the intrinsics the features were made with
    Eigen::Matrix3d K;
    K << kFocalPx, 0, 320, 0, kFocalPx, 180, 0, 0, 1;
    model->SetIntrinsicMatrix(K);
    model->ApplyIntrinsicsToAllFrames();
    for (int j = 0; j < 8; ++j) {
      // A grid of 4 by 2 points. For j = 0 the point is (-0.75, -0.25, 5), which projects to x =
      // 320 - 75 = 245 and y = 180 - 25 = 155.
      const tirn::Vec3 point(0.5 * (j % 4) - 0.75, 0.5 * (j / 4) - 0.25, 5.0);
      auto* track = new SIFTMatchSet(model.model.get());
      track->SetPoint(point, 1);
      for (VideoFrame* frame : model->frames) {
        // No pose enters the projection because the cameras stand at the origin; the features
        // therefore fit with no error until a solve moves a frame.
        FeaturePoint feature(320 + kFocalPx * point.x() / point.z(), 180 + kFocalPx * point.y() / point.z());
        feature.track = track;
        frame->AddFeature(feature);
      }
      model->linker->all_tracks.push_back(track);
    }
    model->linked_key_frames = {0, 2};
    tracker = std::make_unique<CameraTracker>(model.model.get(), EntryPoints());
  }

  // The functions capture the scene's address, so the tracker may run them only while the scene is
  // alive and has not moved.
  tirn::SolveEntryPoints EntryPoints() {
    auto solve = [this](StructureMotion* m) {
      MoveFrameOne(m);
      return solves_succeed;
    };
    // Reports success whatever solves_succeed says; only the solve functions can be made to fail.
    auto refine = [this](StructureMotion* m, int32_t) {
      MoveFrameOne(m);
      return true;
    };
    tirn::SolveEntryPoints e;
    // Each entry point gets a function that moves frame 1, so the test does not depend on which
    // one a route picks.
    e.track_focal_known = e.track_focal_constant = e.track_focal_variable = solve;
    e.track_focal_variable_direct = e.track_rotate_camera = solve;
    e.solve_frame_poses_focal_known = e.solve_frame_poses_focal_constant = solve;
    e.solve_frame_poses_focal_variable = solve;
    e.refine_all_focal_known = e.refine_all_focal_constant = e.refine_all_focal_variable = refine;
    // The verdict is fixed, which leaves the solve function's own return value to decide between
    // success and failure.
    e.judge = [](StructureMotion*) { return tirn::SolveOutcome::kSolved; };
    return e;
  }

  static void MoveFrameOne(StructureMotion* m) {
    m->GetFrame(1)->SetPose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.5, 0.0, 0.0));
    m->UpdateInversePoses();
  }
};

// Each route starts from a fresh scene, so marks or a moved pose from one route cannot make the
// next one pass. The motion type and camera model are set before the run because they belong to
// the route being tested.
TEST(UnposedFrames, EveryTrackerRouteMarksTheFramePosedFarOffAndSaysSo) {
  struct Route {
    const char* name;
    int32_t motion_type, camera_model;
    std::function<bool(CameraTracker&)> run;
  };
  const auto track = [](CameraTracker& t) { return t.Track(); };
  const auto refine = [](CameraTracker& t) { return t.RefineAll(); };
  const Route routes[] = {
      {"rotating solve", ROTATION_ONLY, tirn::kCameraFocalConstant, track},
      {"free move, focal known", FREE_MOVE, tirn::kCameraAllKnown, track},
      {"free move, focal constant", FREE_MOVE, tirn::kCameraFocalConstant, track},
      {"free move, focal variable", FREE_MOVE, tirn::kCameraFocalVariable, track},
      {"refinement, focal known", FREE_MOVE, tirn::kCameraAllKnown, refine},
      {"refinement, focal constant", FREE_MOVE, tirn::kCameraFocalConstant, refine},
      {"refinement, focal variable", FREE_MOVE, tirn::kCameraFocalVariable, refine},
      {"frame poses, focal known", FREE_MOVE, tirn::kCameraAllKnown,
       [](CameraTracker& t) { return t.SolveFramePosesFocalKnown(); }},
      {"frame poses, focal constant", FREE_MOVE, tirn::kCameraFocalConstant,
       [](CameraTracker& t) { return t.SolveFramePosesFocalConstant(); }},
      {"frame poses, focal variable", FREE_MOVE, tirn::kCameraFocalVariable,
       [](CameraTracker& t) { return t.SolveFramePosesFocalVariable(); }},
      {"direct focal variable", FREE_MOVE, tirn::kCameraFocalVariable,
       [](CameraTracker& t) {
         // This entry makes the preparing call itself before the direct solve; the other entries
         // each call a single tracker method.
         t.PrepareForSolve();
         return t.TrackFocalVariableDirect();
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    SpoiledSolveScene scene;
    scene.model->motion_type = route.motion_type;
    scene.model->camera_model = route.camera_model;
    bool solved = false;
    const std::string out = CaptureStdout([&] { solved = route.run(*scene.tracker); });
    ASSERT_TRUE(solved) << out;
    EXPECT_EQ(tirn::PosedFrames(*scene.model), (std::vector<int32_t>{0, 2}));
    // All eight points lie at depth 5, so half a unit along X shifts every feature by 500 * 0.5 /
    // 5 = 50 px, and the RMSE is exactly that shift.
    EXPECT_NE(out.find("Frame 1 reprojects its tracks with an RMSE of 50.00 px, far above the 0.05 px the "
                       "key frames allow: it is left unposed.\n1 of 3 frames are left unposed.\n"),
              std::string::npos)
        << out;
  }
}

TEST(UnposedFrames, AFailedSolveLeavesEveryFrameUnposedAndTheNextStartsWithoutMarks) {
  SpoiledSolveScene scene;
  scene.solves_succeed = false;
  // Starts as the opposite of the expected result, so the assertion holds only if the run assigned
  // it.
  bool solved = true;
  CaptureStdout([&] { solved = scene.tracker->Track(); });
  ASSERT_FALSE(solved);
  EXPECT_TRUE(tirn::PosedFrames(*scene.model).empty()) << "none of a failed solve's cameras is a result";

  // The same scene and tracker are used again: marks kept from the failed run would leave frames 0
  // and 2 out of the list below.
  scene.solves_succeed = true;
  CaptureStdout([&] { solved = scene.tracker->Track(); });
  ASSERT_TRUE(solved);
  EXPECT_EQ(tirn::PosedFrames(*scene.model), (std::vector<int32_t>{0, 2}));
}

TEST(UnposedFrames, FramesThatSeeNoPointAreLeftUnposedWithoutALine) {
  SpoiledSolveScene scene;
  // Frame 2 is a key frame, so this also shows that being one does not exempt a frame without
  // features.
  scene.model->GetFrame(2)->features.clear();
  const std::vector<tirn::UnposedFrame> unposed = tirn::FramesToLeaveUnposed(*scene.model);
  ASSERT_EQ(unposed.size(), 1u);
  EXPECT_EQ(unposed[0].frame, 2);
  EXPECT_EQ(unposed[0].reason, "");
  bool solved = false;
  // Called directly, without the tracker, so no solve function moves frame 1 and it stays posed.
  // The empty reason suppresses the summary line as well as the frame's own line.
  const std::string out = CaptureStdout([&] { solved = tirn::FinishSolve(scene.model.model.get(), true); });
  EXPECT_TRUE(solved);
  EXPECT_EQ(out, "");
  EXPECT_EQ(tirn::PosedFrames(*scene.model), (std::vector<int32_t>{0, 1}));
}

}  // namespace
