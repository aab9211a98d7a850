// The camera tracker: dispatch by motion type and camera model, preparation before a solve, the
// refinement, the factory, and the scene-scale normalisation.
#include "solve/camera_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/project_kit.h"

namespace {

using tirn::Vec3;
using tirn::test::CaptureStdout;

// Entry points that record which solve ran (and with which count) and return a set result; the
// verdict records itself too and returns a set outcome.
struct RecordedSolves {
  // Calls in the order they ran. The tests compare the whole list, so an extra, missing or
  // reordered call fails them.
  std::vector<std::string> calls;
  // What the recorded solves return. The refinements ignore it and return true, so a refinement
  // here can fail only through the verdict.
  bool result = true;
  tirn::SolveOutcome verdict = tirn::SolveOutcome::kSolved;

  // The lambdas capture this object by address and read `result` and `verdict` when they are
  // called. A test may therefore change those two after the tracker is built, but this object must
  // stay in place and outlive the tracker that holds the entry points.
  tirn::SolveEntryPoints EntryPoints() {
    tirn::SolveEntryPoints e;
    auto solve = [this](const char* name) {
      return [this, name](StructureMotion*) {
        calls.push_back(name);
        return result;
      };
    };
    // A refinement moves the second frame's camera one unit along its axis.
    auto refine = [this](const char* name) {
      return [this, name](StructureMotion* model, int32_t count) {
        calls.push_back(std::string(name) + " " + std::to_string(count));
        // This writes straight into the pose matrix and leaves the stored inverse pose as it was,
        // so the refinement tests can tell whether the tracker refreshed the inverse afterwards.
        // The frame count check lets the hook run on a model with a single frame.
        if (model->GetFrameCount() > 1) model->GetFrame(1)->pose(2, 3) += 1.0;
        return true;
      };
    };
    e.track_focal_known = solve("known");
    e.track_focal_constant = solve("constant");
    e.track_focal_variable = solve("variable");
    e.track_focal_variable_direct = solve("variable direct");
    e.track_rotate_camera = solve("rotate");
    e.refine_all_focal_known = refine("refine known");
    e.refine_all_focal_constant = refine("refine constant");
    e.refine_all_focal_variable = refine("refine variable");
    e.solve_frame_poses_focal_known = solve("poses known");
    e.solve_frame_poses_focal_constant = solve("poses constant");
    e.solve_frame_poses_focal_variable = solve("poses variable");
    e.judge = [this](StructureMotion*) {
      calls.push_back("judge");
      return verdict;
    };
    return e;
  }
};

// A linker whose key-frame choice is recorded and gives frames 0 and 2.
class RecordingLinker : public tirn::TrackLinker {
 public:
  // Replaces whatever the list held. The count in `runs` shows whether the tracker asked for a
  // choice or used the list it already had.
  bool SelectKeyFrames(std::vector<int32_t>& keys) override {
    ++runs;
    keys = {0, 2};
    return true;
  }
  int runs = 0;
};

// Three frames at the origin, 640 pixels wide; frame 0 sees one point at depth 2.
struct TrackerScene {
  tirn::test::HeapModel model;
  // Declared before `tracker`, so it is destroyed after it. The tracker's entry points hold this
  // object's address.
  RecordedSolves solves;
  // Not owned here: the model's linker pointer holds the object, and this one gives access to
  // `runs`.
  RecordingLinker* linker = nullptr;
  std::unique_ptr<CameraTracker> tracker;

  // Leaves the model's key-frame list unfilled, so a test that needs no call to the recording
  // linker must fill it first. Motion type and camera model also keep the values of a new model,
  // and tests that set neither rely on these leading to the constant-focal solve.
  TrackerScene() {
    model->CreateFrames(3);
    model->image_width = 640;
    model->image_height = 360;
    auto recording = std::make_unique<RecordingLinker>();
    // Taken before the move, after which `recording` is null.
    linker = recording.get();
    model->linker = std::move(recording);
    model->linker->SetOwner(model.model.get());
    auto* track = new SIFTMatchSet(model.model.get());
    track->SetPoint(Vec3(0.0, 0.0, 2.0), 2);
    model->linker->all_tracks.push_back(track);
    // The feature lies at the centre of the 640 by 360 image. It links the track to frame 0, and
    // as the scene's single point its depth of 2 is also the median depth.
    FeaturePoint feature(320, 180);
    feature.track = track;
    model->GetFrame(0)->AddFeature(feature);
    tracker = std::make_unique<CameraTracker>(model.model.get(), solves.EntryPoints());
  }
};

TEST(CameraTracker, TrackDispatchesByMotionTypeAndCameraModel) {
  struct Case {
    int32_t motion_type, camera_model;
    std::vector<std::string> calls;
    bool result;
    const char* message;
  };
  const Case cases[] = {
      // Every solve that ends with cameras is judged.
      {ROTATION_ONLY, 0x1112, {"rotate", "judge"}, true, ""},  // never through the free-move dispatch
      {ROTATION_ONLY, 0x1113, {"rotate", "judge"}, true, ""},  // the rotating solve judges the model
      {FREE_MOVE, 0x1111, {"known", "judge"}, true, "Middle Depth: 2.000000\n"},
      {FREE_MOVE, 0x1112, {"constant", "judge"}, true, "Middle Depth: 2.000000\n"},
      {FREE_MOVE, 0x1114, {"variable", "judge"}, true, "Middle Depth: 2.000000\n"},
      {FREE_MOVE, 0x1113, {}, false, "Unsupport Type!\n"},
      {7, 0x1112, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.motion_type << " " << std::hex << c.camera_model);
    TrackerScene scene;
    scene.model->motion_type = c.motion_type;
    scene.model->camera_model = c.camera_model;
    // Starts at the opposite of the expected value, so the check cannot pass unless the result of
    // Track is really stored.
    bool result = !c.result;
    const std::string out = CaptureStdout([&] { result = scene.tracker->Track(); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(scene.solves.calls, c.calls);
    const std::string time_line = "\nTrack Camera Time:";
    ASSERT_NE(out.find(time_line), std::string::npos) << out;
    // Splits the output at the time line: what comes before it must be exactly the case's message,
    // and an empty message means that nothing was printed first. The elapsed time varies, so of
    // the rest just the last nine characters are compared.
    EXPECT_EQ(out.substr(0, out.find(time_line)), c.message);
    EXPECT_EQ(out.substr(out.size() - 9), " seconds\n");
  }
}

TEST(CameraTracker, TrackPreparesKeyFramesManualFeaturesAndIntrinsicsFirst) {
  TrackerScene scene;
  scene.model->fx = scene.model->fy = 777.0;
  scene.model->focal_estimated = 0;
  auto* manual = new ManualMatchSet(scene.model.model.get());
  // The observation belongs to frame 1 and starts out in the manual track alone. Track has to copy
  // it into that frame's manual features, which are checked below.
  manual->AddObservation({1, -1, 10.0f, 20.0f, 0});
  scene.model->manual_tracks.push_back(manual);
  CaptureStdout([&] { scene.tracker->Track(); });
  EXPECT_EQ(scene.linker->runs, 1);  // the empty linked list was filled first
  EXPECT_EQ(scene.model->linked_key_frames, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(scene.model->GetFrame(1)->manual_features.size(), 1u);
  EXPECT_EQ(scene.model->fx, 777.0);

  // With the flag at 0 the focal length of 777 survived the first run. With 1, Track replaces it
  // by a start value taken from the image width: 1.586 * 640 = 1015.04 for both fx and fy.
  scene.model->focal_estimated = 1;
  CaptureStdout([&] { scene.tracker->Track(); });
  EXPECT_EQ(scene.linker->runs, 1);  // a filled list is used as it is
  EXPECT_EQ(scene.model->fx, 1.586 * 640);
  EXPECT_EQ(scene.model->fy, 1.586 * 640);
}

// The one point at depth 2 is the median, so a successful solve scales the scene by 300 / 2 = 150
// and puts it at 300. After a failed solve the depth must still be 2.
TEST(CameraTracker, ASolvedSceneIsScaledToAMedianDepthOfThreeHundredAFailedOneIsNot) {
  for (bool solved : {true, false}) {
    TrackerScene scene;
    scene.solves.result = solved;
    scene.model->linked_key_frames = {0, 2};
    scene.model->focal_estimated = 0;
    CaptureStdout([&] { EXPECT_EQ(scene.tracker->Track(), solved); });
    EXPECT_EQ(scene.model->linker->all_tracks[0]->Z, solved ? 300.0 : 2.0);
  }
}

TEST(CameraTracker, ARefusedVerdictLeavesNoCamerasAndTheStartFocalLength) {
  TrackerScene scene;
  scene.solves.verdict = tirn::SolveOutcome::kRefused;
  scene.model->fx = scene.model->fy = 777.0;
  // Keeps Track from replacing the 777 by a value derived from the image width, so 777 is the
  // start focal length that has to come back.
  scene.model->focal_estimated = 0;
  // The solve moves a camera and the focal length; the verdict refuses them.
  scene.solves.result = true;
  // A copy of the recorded entry points with one solve replaced. The other hooks, the verdict
  // among them, still record into the scene.
  tirn::SolveEntryPoints entry = scene.solves.EntryPoints();
  entry.track_focal_constant = [&](StructureMotion* m) {
    scene.solves.calls.push_back("constant");
    m->fx = m->fy = 500.0;
    m->GetFrame(1)->SetPose(tirn::RotationFromEulerZYX(0.1, 0.2, 0.3), Vec3(1, 2, 3));
    return true;
  };
  // The tracker made by the scene was given the unchanged entry points, so a new one is needed for
  // the replaced solve to run.
  scene.tracker = std::make_unique<CameraTracker>(scene.model.model.get(), entry);
  bool solved = true;
  CaptureStdout([&] { solved = scene.tracker->Track(); });
  EXPECT_FALSE(solved);
  EXPECT_EQ(scene.solves.calls, (std::vector<std::string>{"constant", "judge"}));
  EXPECT_EQ(scene.model->fx, 777.0);
  EXPECT_TRUE(scene.model->GetFrame(1)->GetTranslation().isZero());
}

TEST(CameraTracker, AFailedTurningSolveTriesAMovingCameraUnlessTheRunWasStopped) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "running");
    TrackerScene scene;
    scene.model->motion_type = ROTATION_ONLY;
    scene.model->linked_key_frames = {0, 1, 2};
    // Makes the constant and variable solves fail too. Both are then tried in turn, and as neither
    // gives cameras the verdict is not called.
    scene.solves.result = false;
    tirn::SolveEntryPoints entry = scene.solves.EntryPoints();
    entry.track_rotate_camera = [&](StructureMotion* m) {
      scene.solves.calls.push_back("rotate");
      if (stop) m->Stop();
      return false;
    };
    scene.tracker = std::make_unique<CameraTracker>(scene.model.model.get(), entry);
    // Both cases start from a running model, so the Stop call inside the turning solve is the one
    // difference between them.
    scene.model->SetRunning();
    bool solved = true;
    CaptureStdout([&] { solved = scene.tracker->Track(); });
    EXPECT_FALSE(solved);
    // Running, the moving camera's copies are solved (and fail here); stopped, nothing more.
    const std::vector<std::string> after_turn =
        stop ? std::vector<std::string>{} : std::vector<std::string>{"constant", "variable"};
    std::vector<std::string> expected = {"rotate"};
    expected.insert(expected.end(), after_turn.begin(), after_turn.end());
    EXPECT_EQ(scene.solves.calls, expected);
  }
}

// The model's iteration count must reach the refinement unchanged, zero included. Camera model
// 0x1113 runs no refinement, yet its cameras are still judged and the call succeeds.
TEST(CameraTracker, RefineAllRunsTheModelsRefinementThenRefreshesEveryInversePose) {
  struct Case {
    int32_t camera_model, iterations;
    std::vector<std::string> calls;
  };
  // The refined cameras are judged as a solve's are.
  const Case cases[] = {{0x1111, 2, {"refine known 2", "judge"}},
                        {0x1112, 0, {"refine constant 0", "judge"}},
                        {0x1114, 5, {"refine variable 5", "judge"}},
                        {0x1113, 2, {"judge"}}};
  for (const Case& c : cases) {
    TrackerScene scene;
    scene.model->camera_model = c.camera_model;
    scene.model->full_adjust_iterations = c.iterations;
    scene.model->GetFrame(1)->SetPose(tirn::RotationFromEulerZYX(0.1, 0.2, 0.3), Vec3(1, 2, 3));
    std::string out;
    EXPECT_TRUE([&] {
      bool r = false;
      out = CaptureStdout([&] { r = scene.tracker->RefineAll(); });
      return r;
    }());
    EXPECT_EQ(scene.solves.calls, c.calls);
    // The key-frame list starts empty here, so RefineAll fills it just as Track does.
    EXPECT_EQ(scene.linker->runs, 1);
    tirn::Mat4 expected;
    // Computed from the pose as it is after the refinement. An inverse left over from SetPose
    // would differ wherever the hook moved the camera.
    InvertRigidPose(scene.model->GetFrame(1)->pose, expected);
    EXPECT_EQ(scene.model->GetFrame(1)->inverse_pose, expected);
  }
}

TEST(CameraTracker, ARefinementTheVerdictRefusesIsUndone) {
  TrackerScene scene;
  scene.model->camera_model = 0x1112;
  scene.model->GetFrame(1)->SetPose(tirn::RotationFromEulerZYX(0.1, 0.2, 0.3), Vec3(1, 2, 3));
  scene.model->solved_focal_spread = 0.01;
  // A copy by value, taken before the hook adds 1 to the pose. The comparison below is exact, so
  // the old pose must come back without rounding differences.
  const tirn::Mat4 solved = scene.model->GetFrame(1)->pose;
  scene.solves.verdict = tirn::SolveOutcome::kRefused;
  bool refined = true;
  const std::string out = CaptureStdout([&] { refined = scene.tracker->RefineAll(); });
  EXPECT_FALSE(refined);
  // The test sets no iteration count, so the 2 is the value a new model brings.
  EXPECT_EQ(scene.solves.calls, (std::vector<std::string>{"refine constant 2", "judge"}));
  EXPECT_NE(out.find("The refinement is not kept: the cameras are as the solve left them.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(scene.model->GetFrame(1)->pose, solved);
  tirn::Mat4 inverse;
  InvertRigidPose(solved, inverse);
  EXPECT_EQ(scene.model->GetFrame(1)->inverse_pose, inverse);
  EXPECT_EQ(scene.model->solved_focal_spread, 0.01);
}

TEST(CameraTracker, AMissingSolveIsReportedAndFails) {
  tirn::test::HeapModel model;
  model->CreateFrames(1);
  model->linked_key_frames = {0};
  model->focal_estimated = 0;
  // Default entry points hold no solves. The tracker has to notice this, print a message and
  // return false instead of calling an empty function.
  CameraTracker tracker(model.model.get(), tirn::SolveEntryPoints{});
  bool result = true;
  const std::string out = CaptureStdout([&] { result = tracker.Track(); });
  EXPECT_FALSE(result);
  // The message is 37 characters long. Track prints its time line after it, so just the start is
  // compared, while the direct call below must print its message and nothing else.
  EXPECT_EQ(out.substr(0, 37), "No focal-constant solve is installed.");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(tracker.SolveFramePosesFocalKnown()); }),
            "No focal-known frame pose solve is installed.\n");
}

TEST(CameraTracker, InstalledFactoryGivesEveryNewModelATrackerOverTheEntryPoints) {
  RecordedSolves solves;
  // Acts on process-wide state: models created from here on get their tracker from the installed
  // factory.
  tirn::InstallCameraTracker(solves.EntryPoints());
  {
    tirn::test::HeapModel model;
    auto* tracker = dynamic_cast<CameraTracker*>(model->camera_tracker.get());
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->model, model.model.get());
    EXPECT_TRUE(model->camera_tracker->SolveFramePosesFocalVariable());
    EXPECT_EQ(solves.calls, (std::vector<std::string>{"poses variable"}));
  }
  // Clears the factory before `solves` goes out of scope. Otherwise models made by later tests
  // would get entry points that refer to a destroyed object.
  tirn::SetCameraSolverFactory({});
}

// Frames 0 to 59 at the origin; the listed keys get translations of the given norm.
struct ScaleScene {
  tirn::test::HeapModel model;

  ScaleScene(const std::vector<int32_t>& keys, double norm) {
    model->CreateFrames(60);
    // The listed keys move along y and frame 59 along x, so a check on either axis shows which
    // group of frames was scaled.
    for (int32_t k : keys) model->GetFrame(k)->SetPose(tirn::Mat3::Identity(), Vec3(0, norm, 0));
    model->GetFrame(59)->SetPose(tirn::Mat3::Identity(), Vec3(1, 0, 0));  // not listed
    auto* track = new SIFTMatchSet(model.model.get());
    track->SetPoint(Vec3(1, 2, 3), 2);
    model->linker->all_tracks.push_back(track);
  }
  Vec3 point() { return model->linker->all_tracks[0]->GetPoint(); }
};

// The factor s is the sum of the key frame numbers divided by the sum of their translation norms.
// For keys 10, 20 and 30 at norm 0.1 that is 60 / 0.3 = 200, at norm 1 it is 60 / 3 = 20. The
// range from 0.01 to 100, both ends included, leaves the scene alone, as do a zero, infinite or
// undefined factor.
TEST(NormalizeSceneScale, RescalesOnlyFarFromUnitScaleAndOnlyByAFinitePositiveFactor) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    double norm;
    double scale;  // 0: unchanged
    const char* printed;
  };
  const Case cases[] = {
      {"s = 60 / 0.3 = 200", {10, 20, 30}, 0.1, 200.0, "scale=200.000000\n"},
      {"s = 20", {10, 20, 30}, 1.0, 0.0, ""},
      {"s = 0.01 exactly", {1}, 100.0, 0.0, ""},
      {"s = 100 exactly", {50}, 0.5, 0.0, ""},
      {"s = 0.001", {1}, 1000.0, 0.001, "scale=0.001000\n"},
      {"cameras at the origin: s infinite", {10, 20}, 0.0, 0.0, ""},
      {"frame 0 alone: s = 0", {0}, 1.0, 0.0, ""},
      {"no key: s not a number", {}, 1.0, 0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScaleScene scene(c.keys, c.norm);
    const std::string out = CaptureStdout([&] { NormalizeSceneScale(scene.model.model.get(), c.keys); });
    EXPECT_EQ(out, c.printed);
    // Zero marks an unchanged scene, for which the expected factor is 1. The tolerances grow with
    // s because rounding errors grow with the values: at 200 the point's depth goes from 3 to 600.
    const double s = c.scale == 0.0 ? 1.0 : c.scale;
    EXPECT_NEAR(scene.point().z(), 3.0 * s, 1e-12 * s);
    for (int32_t k : c.keys) EXPECT_NEAR(scene.model->GetFrame(k)->GetTranslation().y(), c.norm * s, 1e-12 * s);
    EXPECT_EQ(scene.model->GetFrame(59)->GetTranslation().x(), 1.0);  // unlisted frames stay
  }
}

// The listed keys still decide the factor of 200, but frame 59, which is not among them, is scaled
// as well: its x goes from 1 to 200, in step with the point's.
TEST(NormalizeSceneScaleAll, TheSameTestScalingEveryFrame) {
  ScaleScene scene({10, 20, 30}, 0.1);
  const std::string out = CaptureStdout([&] { NormalizeSceneScaleAll(scene.model.model.get(), {10, 20, 30}); });
  EXPECT_EQ(out, "scale=200.000000\n");
  EXPECT_NEAR(scene.model->GetFrame(59)->GetTranslation().x(), 200.0, 1e-9);
  EXPECT_NEAR(scene.point().x(), 200.0, 1e-9);
}

}  // namespace
