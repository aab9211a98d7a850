// Pipeline stages: stage bits and run state around the tracker, linker and camera solver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/camera_solver.h"
#include "model/feature_match.h"
#include "model_fixture.h"

namespace {

using model_test::AddLinkedTrack;
using model_test::CaptureStdout;
using model_test::ModelWithFrames;

// Records the range it was asked for and the status word it saw; optionally presses Stop.
class FakeTracker : public FeatureMatch {
 public:
  // Reads the status while the stage is under way, which the test cannot do from outside. It
  // returns false, yet the model's TrackFeatures is expected to return true, so the tracker's own
  // result does not become the stage's result.
  bool TrackFeatures(StructureMotion* model, int32_t first, int32_t last) override {
    calls.push_back({first, last});
    seen_status = model->GetStatus();
    if (stop) model->Stop();
    return false;
  }
  std::vector<std::pair<int32_t, int32_t>> calls;
  int32_t seen_status = 0;
  bool stop = false;
};

// Stands in for the solver behind a CameraMotion. Track notes the status word during the solve and
// answers with the result chosen by the test; the three pose solvers note which of them was
// called. Track reads the inherited model pointer, which must be set by then.
class FakeSolver : public tirn::CameraSolver {
 public:
  explicit FakeSolver(bool result, bool stop = false) : result(result), stop(stop) {}
  bool Track() override {
    seen_status = model->GetStatus();
    if (stop) model->Stop();
    return result;
  }
  // Succeeds whatever Track returned, so RefineCamera can be checked after a failed solve as well.
  bool RefineAll() override { return true; }
  bool SolveFramePosesFocalKnown() override { return Record(0x1111); }
  bool SolveFramePosesFocalConstant() override { return Record(0x1112); }
  bool SolveFramePosesFocalVariable() override { return Record(0x1114); }
  // Each pose solver passes the camera model word it belongs to, so the recorded list can be
  // compared directly with the words the test put in camera_model.
  bool Record(int32_t which) {
    solved.push_back(which);
    return true;
  }
  bool result, stop;
  int32_t seen_status = 0;
  std::vector<int32_t> solved;
};

// Installs a factory or source for one test and restores the default afterwards.
struct SolverFactoryScope {
  // The tests open this scope before they construct the model. Locals are destroyed in reverse
  // order, so the model goes first and the default factory comes back after it.
  explicit SolverFactoryScope(tirn::CameraSolverFactory f) { tirn::SetCameraSolverFactory(std::move(f)); }
  ~SolverFactoryScope() { tirn::SetCameraSolverFactory(nullptr); }
};
// Lends the tracker to models built while the scope lasts. The lambda holds a bare pointer and the
// scope does not delete it, so the tracker has to be declared before the scope and outlive the
// models that borrow it.
struct TrackerSourceScope {
  explicit TrackerSourceScope(FeatureMatch* t) {
    tirn::SetActiveTrackerSource([t] { return t; });
  }
  ~TrackerSourceScope() { tirn::SetActiveTrackerSource(nullptr); }
};

TEST(Pipeline, TrackFeaturesRunsTheTrackerOverTheRangeAndSetsTheTrackedBit) {
  struct Case {
    int32_t first, last, want_first, want_last;
  };
  // Only negative bounds are replaced; a range past the end or reversed goes to the tracker as
  // asked, which clamps or refuses it.
  const Case cases[] = {{-1, -1, 0, 5}, {-1, 5, 0, 5}, {2, -4, 0, 5}, {1, 3, 1, 3}, {4, 9, 4, 9}, {4, 2, 4, 2}};
  for (const Case& c : cases) {
    // Declared before the model, so the tracker still exists when the model that points to it is
    // destroyed.
    FakeTracker tracker;
    auto m = ModelWithFrames(6);
    m->tracker = &tracker;
    m->SetStatus(0x111);
    EXPECT_TRUE(m->TrackFeatures(c.first, c.last));
    // Stops the test here if no call was recorded, because the next line reads calls[0].
    ASSERT_EQ(tracker.calls.size(), 1u);
    EXPECT_EQ(tracker.calls[0], std::make_pair(c.want_first, c.want_last));
    // The lowest hex digit is the run state: 1 before and after, 2 while the tracker runs. The
    // digits above it, 0x110, stay as they were.
    EXPECT_EQ(tracker.seen_status, 0x112);
    EXPECT_EQ(m->GetStatus(), 0x111);
  }
}

TEST(Pipeline, TrackingEndStateClearsTheBitsBetweenTrackedAndSolved) {
  FakeTracker tracker;
  tracker.stop = true;  // a stop during tracking ends the same way
  auto m = ModelWithFrames(2);
  m->tracker = &tracker;
  // The second digit starts as f, with bits beyond the tracked bit 0x10 set. The end state turns
  // 0xf0 into 0x10, and the 0x1200 above it survives: 0x12f1 becomes 0x1211.
  m->SetStatus(0x12f1);
  m->TrackFeatures(-1, -1);
  EXPECT_EQ(m->GetStatus(), 0x1211);
}

TEST(Pipeline, TrackFeaturesWithoutTrackerOrFramesStillEndsIdle) {
  // With no tracker the stage prints a line, still returns true and still writes the tracked bit,
  // so a new model ends at 0x11. The second half reaches the same end state with a tracker but no
  // frames.
  auto m = ModelWithFrames(3);
  m->tracker = nullptr;
  const std::string printed = CaptureStdout([&] { EXPECT_TRUE(m->TrackFeatures(-1, -1)); });
  EXPECT_NE(printed.find("No feature tracker"), std::string::npos);
  EXPECT_EQ(m->GetStatus(), 0x11);

  FakeTracker tracker;
  auto empty = ModelWithFrames(0);
  empty->tracker = &tracker;
  CaptureStdout([&] { EXPECT_TRUE(empty->TrackFeatures(-1, -1)); });
  EXPECT_TRUE(tracker.calls.empty());  // no tracker runs on an empty sequence
  EXPECT_EQ(empty->GetStatus(), 0x11);
}

TEST(Pipeline, SolveCameraBracketsTheSolveWithRunStateAndSolvedBit) {
  struct Case {
    int32_t before;
    bool result, stop;
    int32_t seen, after;
  };
  // In the last case 0x1ff1 shows which digits the solve owns: the lowest becomes 2 during the run
  // and 1 after it, and the third goes from f to 1, which gives 0x11f1. The second digit keeps its
  // f.
  const Case cases[] = {
      {0x11, true, false, 0x12, 0x111},
      {0x111, false, false, 0x112, 0x111},
      {0x1ff1, true, true, 0x1ff2, 0x11f1},  // stop inside the solve; end state written anyway
  };
  for (const Case& c : cases) {
    FakeSolver* solver = nullptr;
    // The factory gives the solver away, so its address is noted first. The pointer can be used
    // for as long as the model m holds the solver.
    SolverFactoryScope scope([&] {
      auto s = std::make_unique<FakeSolver>(c.result, c.stop);
      solver = s.get();
      return s;
    });
    CameraMotion m;
    m.SetStatus(c.before);
    EXPECT_EQ(m.SolveCamera(), c.result);
    EXPECT_EQ(solver->seen_status, c.seen);
    EXPECT_EQ(m.GetStatus(), c.after) << std::hex << c.before;
    EXPECT_TRUE(m.RefineCamera());
    EXPECT_EQ(m.GetStatus(), c.after);  // refinement leaves the status word alone
  }
}

// A pause holds the stop check of a running stage until it ends; a Stop during the pause then
// ends the stage at that very check.
TEST(Pipeline, APauseHoldsTheStopCheckUntilResumeAndAStopDuringItEndsTheRun) {
  // Both rounds pause the same way and differ only in a Stop before the Resume, so the answer of
  // the check shows whether that Stop was noticed.
  for (const bool stop_while_paused : {false, true}) {
    SCOPED_TRACE(stop_while_paused ? "stopped" : "resumed");
    CameraMotion m;
    // KeepRunning answers false on an idle model, as the end of the test shows, so the model has
    // to be running for the resumed round to yield true.
    ASSERT_TRUE(m.SetRunning());
    // Requested before the worker starts, so its very first check meets the pause.
    m.RequestPause();
    std::atomic<int> checks_passed{0};
    std::atomic<bool> answer{false};
    std::thread worker([&] {
      answer = m.KeepRunning();
      ++checks_passed;
    });
    // Gives the worker time to reach the check and pass it wrongly. A worker that starts late
    // leaves the count at 0 as well, so a slow machine does not fail the test here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(checks_passed.load(), 0) << "the check waits while the pause is on";
    EXPECT_TRUE(m.IsPauseRequested());
    // The Stop has to come before the Resume. The other way round, the worker could wake and
    // answer true before the Stop was recorded.
    if (stop_while_paused) m.Stop();
    m.Resume();
    worker.join();
    EXPECT_EQ(checks_passed.load(), 1);
    EXPECT_EQ(answer.load(), !stop_while_paused);
    EXPECT_FALSE(m.IsPauseRequested());
  }
  CameraMotion idle;
  EXPECT_FALSE(idle.KeepRunning()) << "without a pause the check answers at once";
}

// Selection and adjustment run with the status word idle: they read a Stop from the stoppable
// run, which records one only while it lasts, and wait like the other checks while a pause is on.
TEST(Pipeline, AStopIsRequestedOnlyDuringAStoppableRunAndItsCheckWaitsOutAPause) {
  CameraMotion m;
  // No stoppable run has begun, so this Stop leaves no request behind.
  m.Stop();
  EXPECT_FALSE(m.StopRequested()) << "a Stop outside a run leaves later selections alone";
  m.BeginStoppableRun();
  EXPECT_FALSE(m.StopRequested());
  m.RequestPause();
  std::atomic<bool> checked{false};
  std::atomic<bool> answer{false};
  std::thread worker([&] {
    answer = m.StopRequested();
    // Set after the answer, so a false value during the pause means that StopRequested has not
    // returned yet.
    checked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(checked.load()) << "the check waits while the pause is on";
  // Recorded while the worker still waits, so the check finds the request as soon as Resume lets
  // it go on.
  m.Stop();
  m.Resume();
  worker.join();
  EXPECT_TRUE(answer.load());
  m.EndStoppableRun();
  EXPECT_FALSE(m.StopRequested()) << "the request ends with its run";
  m.BeginStoppableRun();
  EXPECT_FALSE(m.StopRequested()) << "a new run starts without the old request";
  m.EndStoppableRun();
}

TEST(Pipeline, WithoutCameraSolverSolveAndRefineFailAndLeaveTheStatus) {
  // A factory may return null. The model then has no solver, and both stages fail without writing
  // the status, unlike the headless solver in the next test, whose failed solve still changes it.
  SolverFactoryScope scope([] { return std::unique_ptr<tirn::CameraSolver>(); });
  CameraMotion m;
  EXPECT_EQ(m.camera_tracker, nullptr);
  m.SetStatus(0x11);
  EXPECT_FALSE(m.SolveCamera());
  EXPECT_FALSE(m.RefineCamera());
  EXPECT_EQ(m.GetStatus(), 0x11);
}

TEST(Pipeline, HeadlessSolverFailsWithAClearLine) {
  CameraMotion m;
  bool solved = true;
  const std::string printed = CaptureStdout([&] { solved = m.SolveCamera(); });
  EXPECT_FALSE(solved);
  EXPECT_EQ(printed, "No camera solver is installed: camera solve failed.\n");
  // A new model ends at 0x101: the solved bit 0x100 is written although the solve failed, and the
  // tracked bit stays clear because no tracking ran.
  EXPECT_EQ(m.GetStatus(), 0x101);
}

TEST(Pipeline, SolveByCameraModelDispatchesOnTheFlagWord) {
  FakeSolver* solver = nullptr;
  SolverFactoryScope scope([&] {
    auto s = std::make_unique<FakeSolver>(true);
    solver = s.get();
    return s;
  });
  CameraMotion m;
  for (int32_t flags : {0x1111, 0x1112, 0x1114}) {
    m.camera_model = flags;
    EXPECT_EQ(CaptureStdout([&] { m.SolveByCameraModel(); }), "");
  }
  EXPECT_EQ(solver->solved, (std::vector<int32_t>{0x1111, 0x1112, 0x1114}));
  // None of these words is one of the three supported ones. 0x1122 ends in 2 like 0x1112 but
  // differs in the second digit, so comparing the lowest digit alone would not be enough.
  for (int32_t flags : {0x1113, 0x1122, 0}) {
    m.camera_model = flags;
    EXPECT_EQ(CaptureStdout([&] { m.SolveByCameraModel(); }), "Unsupport Type!\n");
  }
  // Still three entries: an unsupported word reaches none of the pose solvers.
  EXPECT_EQ(solver->solved.size(), 3u);
}

TEST(Pipeline, ClearFeatureTracksEmptiesFeaturesBeforeDeletingTracks) {
  auto m = ModelWithFrames(3);
  AddLinkedTrack(*m, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}});
  // Both lists now hold the same pointers. Clearing has to empty the two of them, or the selection
  // would keep the addresses of deleted tracks.
  m->linker->selected_tracks = m->linker->all_tracks;
  // A hand-placed feature is kept in a separate list and has to survive the clearing of the
  // automatic ones.
  m->GetFrame(1)->manual_features.push_back(FeaturePoint(4, 4));
  EXPECT_TRUE(m->ClearFeatureTracks());
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(m->GetFrame(i)->features.empty());
  EXPECT_EQ(m->GetFrame(1)->manual_features.size(), 1u);
  EXPECT_TRUE(m->linker->all_tracks.empty());
  EXPECT_TRUE(m->linker->selected_tracks.empty());
}

TEST(Pipeline, SelectTracksEmptiesTheLinkedKeysEvenWhenItFails) {
  CameraMotion m;
  m.linked_key_frames = {0, 4, 8};
  CaptureStdout([&] { m.SelectTracks(); });
  EXPECT_TRUE(m.linked_key_frames.empty());
}

TEST(Pipeline, LinkerStagesForwardToTheInstalledLinker) {
  // Notes the arguments it receives. Both notes start at -1, which no forwarded value in this test
  // equals, so a call that never arrived would show.
  struct Linker : tirn::TrackLinker {
    bool LinkTracks(bool select) override {
      link_select = select;
      return true;
    }
    bool SelectTracks(int32_t n) override {
      min_length = n;
      return true;
    }
    // Writes into the list passed by reference; the test then finds these numbers in the model's
    // linked_key_frames.
    bool SelectKeyFrames(std::vector<int32_t>& keys) override {
      keys = {0, 5};
      return true;
    }
    int link_select = -1;
    int32_t min_length = -1;
  };
  Linker* linker = nullptr;
  tirn::SetTrackLinkerFactory([&] {
    auto l = std::make_unique<Linker>();
    linker = l.get();
    return l;
  });
  CameraMotion m;
  // The model took its linker while it was constructed, so the factory can be reset at once. This
  // also keeps the lambda, which refers to a local variable, from outliving the test.
  tirn::SetTrackLinkerFactory(nullptr);
  m.min_track_length = 9;
  EXPECT_TRUE(m.LinkTracks(false));
  EXPECT_EQ(linker->link_select, 0);
  EXPECT_TRUE(m.SelectTracks());
  EXPECT_EQ(linker->min_length, 9);
  EXPECT_TRUE(m.SelectKeyFrames());
  EXPECT_EQ(m.linked_key_frames, (std::vector<int32_t>{0, 5}));
}

TEST(Pipeline, RebuildSelectedTracksKeepsStatesZeroAndOneInOrder) {
  auto m = ModelWithFrames(1);
  std::vector<SIFTMatchSet*> t;
  for (int32_t state : {1, -1, 0, 2, 0, 3}) t.push_back(AddLinkedTrack(*m, {{0, 0, 0}}, state));
  // The old selection holds the track with state -1. It has to disappear, which shows that the
  // list is rebuilt and not added to.
  m->linker->selected_tracks = {t[1]};
  m->RebuildSelectedTracks();
  EXPECT_EQ(m->linker->selected_tracks, (std::vector<MatchSet*>{t[0], t[2], t[4]}));
}

TEST(Pipeline, ResetSolutionResetsIntrinsicsStatusesAndPoses) {
  auto m = ModelWithFrames(2);
  SIFTMatchSet* automatic = AddLinkedTrack(*m, {{0, 1, 1}});
  automatic->status = 1;
  auto* manual = new ManualMatchSet(m.get());
  manual->status = 2;
  m->manual_tracks = {manual};
  // The reset works out the intrinsics from this scale and hands them on to the frames: fx and the
  // first entry of K in frame 0 are both expected to be 2000.
  m->focal_scale = 2;
  m->GetFrame(1)->pose(0, 3) = 4;
  m->GetFrame(1)->relative_transform(0, 2) = 4;
  EXPECT_TRUE(m->ResetSolution());
  EXPECT_EQ(m->fx, 2000);
  EXPECT_EQ(m->GetFrame(0)->K(0, 0), 2000);
  EXPECT_EQ(automatic->status, -1);
  EXPECT_EQ(manual->status, -1);
  EXPECT_EQ(m->GetFrame(1)->pose, Eigen::Matrix4d::Identity());
  EXPECT_EQ(m->GetFrame(1)->relative_transform, Eigen::Matrix3d::Identity());
}

TEST(ModelHelpers, ModelsBorrowTheActiveTrackerWithoutDeletingIt) {
  // Deleting a model must leave the tracking manager's tracker alive for the next model.
  struct CountedTracker : FakeTracker {
    // Counts through a pointer to a variable of the test, since a count kept in the tracker would
    // be lost with it.
    ~CountedTracker() override { ++*deleted; }
    int* deleted = nullptr;
  };
  int deleted = 0;
  auto tracker = std::make_unique<CountedTracker>();
  tracker->deleted = &deleted;
  TrackerSourceScope scope(tracker.get());
  {
    CameraMotion first;
    EXPECT_EQ(first.tracker, tracker.get());
  }
  CameraMotion second;
  EXPECT_EQ(second.tracker, tracker.get());
  EXPECT_EQ(deleted, 0);
}

TEST(ModelHelpers, ReleaseHelpersNullsEveryPointerAndIsIdempotent) {
  FakeTracker tracker;
  TrackerSourceScope scope(&tracker);
  auto m = ModelWithFrames(2);
  AddLinkedTrack(*m, {{0, 1, 1}});
  // The tracks are cleared while the linker that lists them is still there; the release afterwards
  // sets the linker to null.
  m->ClearFeatureTracks();
  m->ReleaseHelpers();
  EXPECT_EQ(m->tracker, nullptr);
  EXPECT_EQ(m->linker, nullptr);
  EXPECT_EQ(m->camera_tracker, nullptr);
  EXPECT_EQ(m->progress, nullptr);
  m->ReleaseHelpers();
  EXPECT_TRUE(m->ClearFeatureTracks());  // still safe without a linker
}

}  // namespace
