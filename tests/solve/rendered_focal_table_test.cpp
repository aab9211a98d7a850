// Camera solves of rendered pictures from several start focal lengths: each shot is rendered by the
// scene kit, tracked by KLT and saved as a project once, then solved as tirn-cli solve does (the
// project loaded, tracks and key frames selected again, seed 1) from the true focal length, the
// default 1.586 x width, twice and 0.6 times the truth, and scored against the truth after a
// similarity alignment. Each test prints its table of figures.
//
// Cost: 24 frames of 640x360 with 2 x 2 samples a pixel; rendering, tracking and solving the whole
// table takes about 55 seconds of one core (about 50 s on two). These tests run as their own CTest
// entry (label "rendered"), outside the sanitizer build's unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "solve/freemove_solve.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/evaluation.h"
#include "support/random_shot.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scratch_dir.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/tracking_services.h"

namespace {

namespace kit = tirn::kit;

// The model's start when no focal length is given: 1.586 x the picture width.
constexpr double kDefaultFocalOverWidth = 1.586;

// Shots of 24 frames with 2 x 2 samples a pixel keep the focal errors a factor of three or more
// inside their bounds (the walk ends 0.14% off, the dolly-zoom's worst frame 0.29%), and the open
// shots' spreads at 0.03 (the three frames) to 0.29 against the 0.02 that calls a focal length
// fixed, at less than half the cost of the presets' own 40 to 60 frames with 3 x 3 samples (53
// against 120 seconds of one core). One sample a pixel holds as well but aliases, and saves 4 s.
constexpr int kFrames = 24;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSupersampling = 2;

// A shot rendered, tracked and saved as a project, with the truth of its tracked frames.
struct TrackedShot {
  std::string project;
  std::vector<kit::Camera> truth;
  double true_focal_px = 0.0;  // frame 0's
  int width = kWidth;          // of the pictures
};

struct ShotKey {
  // A preset, or "random N" for the sweep's shot of seed N (24-240 frames, 320-960 wide), or
  // "random N F1-F2 W1-W2" drawn from those frame counts and widths; every frame of a random shot
  // is tracked, at its own size.
  std::string preset;
  int tracked_frames = kFrames;  // the first frames of the motion that are rendered and tracked
  int motion_frames = kFrames;   // the frames the preset's whole motion is spread over

  bool operator<(const ShotKey& other) const {
    if (preset != other.preset) return preset < other.preset;
    if (tracked_frames != other.tracked_frames) return tracked_frames < other.tracked_frames;
    return motion_frames < other.motion_frames;
  }
  std::string Name() const {
    if (tracked_frames == motion_frames) return preset;
    return preset + " " + std::to_string(tracked_frames) + " of " + std::to_string(motion_frames);
  }
  std::string Folder() const {
    std::string folder = preset + "-" + std::to_string(tracked_frames) + "-" + std::to_string(motion_frames);
    std::replace(folder.begin(), folder.end(), ' ', '-');
    return folder;
  }
};

// The tail of what a stage printed, for a failure message.
std::string Tail(const std::string& output) {
  return output.substr(output.size() > 1500 ? output.size() - 1500 : 0);
}

// The sentences among a solve's lines of numbers (its verdicts and advice), for a failure message.
std::string Sentences(const std::string& output) {
  std::string sentences;
  size_t begin = 0;
  while (begin < output.size()) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(begin, end - begin);
    if (line.size() > 20 && std::isupper(static_cast<unsigned char>(line[0])) &&
        line.find(' ') != std::string::npos && line.back() == '.') {
      sentences += line + "\n";
    }
    begin = end + 1;
  }
  return sentences;
}

tirn::test::ScratchDir& Scratch() {
  static tirn::test::ScratchDir folder("tirn-rendered-focal");
  return folder;
}

// The shot's pictures (the first tracked frames of the preset's motion), rendered once per test
// program. Empty on failure, after a test failure.
const kit::SyntheticSequence* Rendered(const ShotKey& key) {
  static std::map<ShotKey, kit::SyntheticSequence> rendered;
  const auto found = rendered.find(key);
  if (found != rendered.end()) return &found->second;
  kit::SyntheticSequence sequence;
  std::string error;
  kit::RenderReport report;
  unsigned random_seed = 0;
  kit::RandomShotRanges ranges;
  if (std::sscanf(key.preset.c_str(), "random %u %d-%d %d-%d", &random_seed, &ranges.min_frames,
                  &ranges.max_frames, &ranges.min_width, &ranges.max_width) >= 1) {
    kit::RandomShot shot;
    if (!kit::DrawRandomShot(random_seed, ranges, &shot, &error)) {
      ADD_FAILURE() << key.Name() << ": " << error;
      return nullptr;
    }
    sequence = std::move(shot.sequence);
  } else {
    kit::PresetOptions options;
    options.frames = key.motion_frames;
    options.width = kWidth;
    options.height = kHeight;
    options.supersampling = kSupersampling;
    if (!kit::MakePreset(key.preset, options, &sequence, &error)) {
      ADD_FAILURE() << key.Name() << ": " << error;
      return nullptr;
    }
    sequence.cameras.resize(static_cast<size_t>(key.tracked_frames));
  }
  if (!kit::RenderSequence(sequence.scene, sequence.cameras, sequence.render,
                           Scratch().path() / key.Folder(), &report, &error)) {
    ADD_FAILURE() << key.Name() << ": " << error;
    return nullptr;
  }
  return &rendered.emplace(key, std::move(sequence)).first->second;
}

// The shot tracked as tirn-cli track --sequence FIRST 0 LAST --save does it: KLT, then track and
// key-frame selection, in a fresh model with the random sequence a new process starts with.
const TrackedShot* Tracked(const ShotKey& key) {
  static std::map<ShotKey, TrackedShot> tracked;
  const auto found = tracked.find(key);
  if (found != tracked.end()) return &found->second;
  const kit::SyntheticSequence* sequence = Rendered(key);
  if (sequence == nullptr) return nullptr;
  // As tirn-cli starts: the SIFT parameter block belongs to the log of SIFT runs only.
  SetSiftParameterPrinting(false);
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();

  TrackedShot shot;
  shot.project = Scratch().File(key.Folder() + ".tir");
  shot.truth = sequence->cameras;
  shot.true_focal_px = shot.truth.front().K(0, 0);
  shot.width = shot.truth.front().width;
  const std::string first_picture =
      (Scratch().path() / key.Folder() / shot.truth.front().name).string();
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::test::CurrentDirectoryGuard keep_directory;
  CameraMotion model;
  bool done = false;
  std::string out;
  // The tracker reports each picture's features on standard error.
  tirn::test::CaptureStderr([&] {
    out = tirn::test::CaptureStdout([&] {
      FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
      if (manager == nullptr) return;
      manager->SetMode(1);  // KLT
      manager->ApplyParameters();
      const int last = static_cast<int>(shot.truth.size()) - 1;
      done = model.SetupImageSequence({first_picture, 0, last, 1}) &&
             model.TrackFeatures(-1, -1) && !model.tracking_report.ended_early &&
             model.SelectTracks() && model.SelectKeyFrames() && model.SaveProject(shot.project);
    });
  });
  if (!done) {
    ADD_FAILURE() << key.Name() << " could not be tracked:\n" << Tail(out);
    return nullptr;
  }
  return &tracked.emplace(key, std::move(shot)).first->second;
}

struct Start {
  const char* name;
  double factor;  // of the true focal length; 0 keeps the model's default start
};
constexpr Start kStarts[] = {{"truth", 1.0}, {"default", 0.0}, {"2x", 2.0}, {"0.6x", 0.6}};

// What tirn-cli solve would end with: 0 solved, 3 solved with the focal length left open, 1 failed.
enum class Verdict { kSolved, kFocalOpen, kFailed };

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kSolved: return "solved";
    case Verdict::kFocalOpen: return "focal open";
    case Verdict::kFailed: return "failed";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, Verdict verdict) { return out << VerdictName(verdict); }

struct SolveRun {
  Verdict verdict = Verdict::kFailed;
  double start_px = 0.0;
  double focal_spread = NAN;  // the solve's own measure of how well the pictures fix it
  bool evaluated = false;
  kit::CameraEvaluation evaluation;
  std::string output;  // what the solve printed
};

struct Solve {
  int32_t motion_type = FREE_MOVE;
  int32_t camera_model = tirn::kCameraFocalConstant;
};

// The project solved from `start` in a fresh model, as tirn-cli solve --project --seed 1 [--focal]
// does, and its posed cameras scored against the truth.
SolveRun SolveFrom(const TrackedShot& shot, const Solve& solve, const Start& start) {
  SolveRun run;
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::test::CurrentDirectoryGuard keep_directory;
  CameraMotion model;
  bool solved = false;
  run.output = tirn::test::CaptureStdout([&] {
    if (!model.LoadProject(shot.project, true)) return;
    model.motion_type = solve.motion_type;
    model.camera_model = solve.camera_model;
    if (start.factor > 0.0) {
      model.fx = model.fy = start.factor * shot.true_focal_px;
      model.focal_scale = 1.0;
      model.focal_estimated = 0;
    }
    model.solve_random_seed = 1;
    solved = model.SelectTracks() && model.SelectKeyFrames() && model.SolveCamera();
  });
  run.start_px = start.factor > 0.0 ? start.factor * shot.true_focal_px
                                    : kDefaultFocalOverWidth * shot.width;
  if (!solved) return run;
  run.verdict = tirn::FocalDetermined(model) ? Verdict::kSolved : Verdict::kFocalOpen;
  run.focal_spread = model.solved_focal_spread;
  const std::vector<kit::Camera> all = kit::ModelCameras(model);
  std::vector<kit::Camera> posed;
  for (int32_t f : tirn::PosedFrames(model)) posed.push_back(all[f]);
  std::string error;
  run.evaluated = kit::EvaluateCameras(shot.truth, posed, kit::EvaluationOptions{},
                                       &run.evaluation, &error);
  EXPECT_TRUE(run.evaluated) << error;
  return run;
}

void PrintTableHead(const char* title) {
  std::printf("\n%s\n%-22s %-7s %8s  %-10s %8s  %9s %9s  %6s\n", title, "shot", "start", "start px",
              "verdict", "spread", "focal med", "max", "posed");
}

// The spread is the solve's relative standard deviation of the focal length; the focal errors are
// the median and largest over the posed frames, relative to the truth.
void PrintTableRow(const std::string& shot, const Start& start, const SolveRun& run) {
  std::printf("%-22s %-7s %8.1f  %-10s", shot.c_str(), start.name, run.start_px,
              VerdictName(run.verdict));
  if (std::isfinite(run.focal_spread)) {
    std::printf(" %8.4f", run.focal_spread);
  } else {
    std::printf(" %8s", "-");
  }
  if (run.evaluated) {
    const kit::CameraEvaluation& e = run.evaluation;
    std::printf("  %8.3f%% %8.3f%%  %2d/%-3d\n", 100.0 * e.focal.median, 100.0 * e.focal.max,
                e.frames_posed, e.frames_total);
  } else {
    std::printf("  %9s %9s  %6s\n", "-", "-", "-");
  }
  std::fflush(stdout);
}

TEST(RenderedShots, AConstantFocalLengthIsFoundFromEveryStart) {
  PrintTableHead("constant focal length (0x1112), free move");
  for (const char* preset : {"orbit", "sample", "walk"}) {
    const TrackedShot* shot = Tracked({preset});
    ASSERT_NE(shot, nullptr);
    for (const Start& start : kStarts) {
      SCOPED_TRACE(std::string(preset) + " from " + start.name);
      const SolveRun run = SolveFrom(*shot, {}, start);
      PrintTableRow(preset, start, run);
      ASSERT_EQ(run.verdict, Verdict::kSolved) << Sentences(run.output);
      ASSERT_TRUE(run.evaluated);
      EXPECT_EQ(run.evaluation.frames_posed, run.evaluation.frames_total);
      EXPECT_LT(run.evaluation.focal.max, 0.005);
    }
  }
}

TEST(RenderedShots, AZoomIsFollowedFromEveryStart) {
  PrintTableHead("varying focal length (0x1114), free move");
  const Solve zoom{FREE_MOVE, tirn::kCameraFocalVariable};
  for (const char* preset : {"zoom-ramp", "dolly-zoom"}) {
    const TrackedShot* shot = Tracked({preset});
    ASSERT_NE(shot, nullptr);
    for (const Start& start : kStarts) {
      SCOPED_TRACE(std::string(preset) + " from " + start.name);
      const SolveRun run = SolveFrom(*shot, zoom, start);
      PrintTableRow(preset, start, run);
      ASSERT_EQ(run.verdict, Verdict::kSolved) << Sentences(run.output);
      ASSERT_TRUE(run.evaluated);
      EXPECT_EQ(run.evaluation.frames_posed, run.evaluation.frames_total);
      EXPECT_LT(run.evaluation.focal.median, 0.01);
      EXPECT_LT(run.evaluation.focal.max, 0.02);
    }
  }
}

TEST(RenderedShots, ShotsThatDoNotFixTheFocalLengthLeaveItOpenFromEveryStart) {
  // Sideways without turning, straight ahead, and the sample's first three frames (a few degrees
  // of its orbit) at the speed of 24 and of its own 60 frames: each is solved, but the focal
  // length found from such pictures may be far off, and the solve must call it open. At the
  // slower speed the start of 0.6 times the truth used to settle in a steep minimum of its own,
  // 40% off, that the spread called fixed.
  PrintTableHead("focal length left open (0x1112), free move");
  for (const ShotKey& key :
       {ShotKey{"truck"}, ShotKey{"push"}, ShotKey{"sample", 3}, ShotKey{"sample", 3, 60}}) {
    const TrackedShot* shot = Tracked(key);
    ASSERT_NE(shot, nullptr);
    for (const Start& start : kStarts) {
      SCOPED_TRACE(key.Name() + " from " + start.name);
      const SolveRun run = SolveFrom(*shot, {}, start);
      PrintTableRow(key.Name(), start, run);
      EXPECT_EQ(run.verdict, Verdict::kFocalOpen) << Sentences(run.output);
    }
  }
}

TEST(RenderedShots, APushWhoseNeighbouringKeyFramesDifferByAScaleIsSolvedAsAMovingCamera) {
  // 265 frames of 832 x 468 pushing toward a shallow scene with one lens: neighbouring key frames
  // differ by little more than a scale, as under a zoom, and only the key frames furthest apart,
  // sharing hundreds of features, show that their homography is no turn. The push leaves the
  // focal length open. (About 70 s of one core: the rendering takes half.)
  const ShotKey key{"random 410 120-400 640-1280"};
  const TrackedShot* shot = Tracked(key);
  ASSERT_NE(shot, nullptr);
  PrintTableHead("a push whose neighbouring key frames look like a zoom (0x1112), free move");
  const Start& start = kStarts[1];
  const SolveRun run = SolveFrom(*shot, {}, start);
  PrintTableRow(key.Name(), start, run);
  ASSERT_EQ(run.verdict, Verdict::kFocalOpen) << Sentences(run.output);
  ASSERT_TRUE(run.evaluated);
  EXPECT_EQ(run.evaluation.frames_posed, run.evaluation.frames_total);
  EXPECT_LT(run.evaluation.centre.max, 0.01);
  EXPECT_LT(run.evaluation.rotation.max, 0.1);
}

TEST(RenderedShots, AMotionOfTheOtherKindFailsAndNamesTheRightOne) {
  struct Case {
    const char* shot;
    Solve solve;
    const char* advice;
  };
  const Case cases[] = {
      // Turning on the spot: no parallax to place a moving camera.
      {"pan", {FREE_MOVE, tirn::kCameraFocalConstant},
       "Solve it as a rotating camera (ROTATION_ONLY): so solved, the key frames fit"},
      // Orbiting: no turn about one centre explains the tracks.
      {"orbit", {ROTATION_ONLY, tirn::kCameraFocalConstant},
       "Solve it as a freely moving camera (FREE_MOVE): so solved, the key frames fit"},
      // Panning 48 degrees while zooming out by 47%, 128 frames of 384 x 216: key frames far
      // apart share few features, whose homography fits them to their scatter yet departs a little
      // from a turn; that once read as parallax and let a moving camera stand.
      {"random 17", {FREE_MOVE, tirn::kCameraFocalVariable},
       "Solve it as a rotating camera (ROTATION_ONLY): so solved, the key frames fit"},
  };
  PrintTableHead("the other kind of motion: pans as FREE_MOVE, orbit as ROTATION_ONLY");
  for (const Case& c : cases) {
    const TrackedShot* shot = Tracked({c.shot});
    ASSERT_NE(shot, nullptr);
    for (const Start& start : kStarts) {
      SCOPED_TRACE(std::string(c.shot) + " from " + start.name);
      const SolveRun run = SolveFrom(*shot, c.solve, start);
      PrintTableRow(c.shot, start, run);
      EXPECT_EQ(run.verdict, Verdict::kFailed);
      EXPECT_NE(run.output.find(c.advice), std::string::npos) << Sentences(run.output);
    }
  }
}

}  // namespace
