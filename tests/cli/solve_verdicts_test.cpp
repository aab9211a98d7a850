// tirn-cli solve on rendered kit shots that are tracked by KLT as a user's run does: the verdicts a
// solve reaches (a given focal length that does not fit, a ground plane, frames posed far off)
// and the words it says them in, on standard output and standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "support/spoiled_frames.h"

namespace {

using tirn::test::ReadFileBytes;

// The kit's presets at 320 x 180 have a focal length of 280 px.
constexpr double kTrueFocalPx = 280.0;

class SolveVerdictsTest : public ::testing::Test {
 protected:
  SolveVerdictsTest() { std::filesystem::current_path(dir_.path()); }

  static void SetUpTestSuite() { shots_ = new tirn::test::ScratchDir("tirn-solve-verdicts"); }
  static void TearDownTestSuite() {
    delete shots_;
    shots_ = nullptr;
  }

  // The first picture of 24 frames of the preset, rendered once for the whole program.
  static std::string FirstPicture(const std::string& preset) {
    static std::map<std::string, std::string> rendered;
    const auto found = rendered.find(preset);
    if (found != rendered.end()) return found->second;
    const int code = tirn::kit::RunSceneToolQuietly(
        {"--frames", "24", "--size", "320x180", preset, shots_->File(preset)});
    EXPECT_EQ(code, 0) << preset;
    return rendered[preset] = shots_->File(preset + "/frame0000.png");
  }

  int Solve(const std::string& preset, std::vector<std::string> words) {
    words.insert(words.begin(), {"--sequence", FirstPicture(preset), "0", "23", "--seed", "1"});
    return tirn::test::RunCliCommand("solve", std::move(words), &output_, &errors_);
  }

  bool Printed(const std::string& text) const { return output_.find(text) != std::string::npos; }
  bool Said(const std::string& text) const { return errors_.find(text) != std::string::npos; }
  std::string Summary() const {
    const size_t at = output_.find("solve summary:");
    return at == std::string::npos ? output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0)
                                   : output_.substr(at);
  }
  // The solved focal length the summary gives, 0 without one.
  double SummaryFocal() const {
    const size_t at = output_.find("\n  focal: ");
    double focal = 0.0;
    if (at != std::string::npos) std::sscanf(output_.c_str() + at, "\n  focal: %lf", &focal);
    return focal;
  }
  int LinesOf(const std::string& name) const {
    const std::string text = ReadFileBytes(dir_.File(name));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  static tirn::test::ScratchDir* shots_;
  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* SolveVerdictsTest::shots_ = nullptr;

TEST_F(SolveVerdictsTest, AKnownFocalLengthIsCheckedAgainstTheTracks) {
  struct Case {
    const char* focal;
    int exit;
  };
  // Twice and 0.6 times the truth used to be solved with cameras degrees off, and 1.1 times it
  // passed the refit's 10% tolerance; the truth solves.
  for (const Case& c : {Case{"560", 1}, Case{"170", 1}, Case{"308", 1}, Case{"280", 0}}) {
    SCOPED_TRACE(c.focal);
    std::filesystem::remove(dir_.File("known.txt"));
    EXPECT_EQ(Solve("orbit", {"--camera-model", "0x1111", "--focal", c.focal, "--cameras",
                              "known.txt"}),
              c.exit)
        << errors_ << Summary();
    if (c.exit == 0) {
      EXPECT_EQ(LinesOf("known.txt"), 24);
      continue;
    }
    // The refusal names the focal length the tracks give, from a solve that never started from
    // the given one.
    // The advice was tried: a copy solved at the focal length it names passed the verdict.
    EXPECT_TRUE(Said(std::string("tirn-cli solve: The key frames reproject their tracks")) &&
                Said("The given focal length does not fit the tracks.") &&
                Said("The tracks give a focal length of about 2") &&
                Said("give that focal length (0x1111): so solved, the key frames fit their tracks"))
        << errors_;
    const size_t about = errors_.find("of about ");
    ASSERT_NE(about, std::string::npos);
    EXPECT_NEAR(std::stod(errors_.substr(about + 9)), 280.0, 2.8) << errors_;
    EXPECT_TRUE(Said("the camera solve failed; nothing written\n")) << errors_;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("known.txt")));
  }
}

TEST_F(SolveVerdictsTest, AGroundPlaneAloneIsSolvedWithItsFocalLength) {
  ASSERT_EQ(Solve("planar", {"--cameras", "plane.txt"}), 0) << errors_ << Summary();
  EXPECT_TRUE(Printed("  result: solved\n  frames posed: 24 of 24\n")) << Summary();
  EXPECT_NEAR(SummaryFocal() / kTrueFocalPx, 1.0, 0.01) << Summary();
  EXPECT_FALSE(Printed("(0x1114)")) << Summary();
}

TEST_F(SolveVerdictsTest, EveryRefusalSaysWhyOnStandardError) {
  struct Case {
    const char* preset;
    std::vector<std::string> words;
    const char* reason;
  };
  const Case cases[] = {
      {"orbit", {"--motion", "ROTATION_ONLY"}, "Solve it as a freely moving camera (FREE_MOVE): so solved"},
      {"pan", {}, "Solve it as a rotating camera (ROTATION_ONLY): so solved"},
      {"orbit", {"--camera-model", "0x1111", "--focal", "560"},
       "give that focal length (0x1111): so solved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + (c.words.empty() ? "" : c.words.front()));
    EXPECT_EQ(Solve(c.preset, c.words), 1) << Summary();
    // The reason first, then what became of the outputs.
    const size_t reason = errors_.find(c.reason);
    ASSERT_NE(reason, std::string::npos) << errors_;
    EXPECT_EQ(errors_.rfind("tirn-cli solve: ", reason), errors_.rfind('\n', reason) + 1) << errors_;
    EXPECT_GT(errors_.find("the camera solve failed; nothing written\n"), reason) << errors_;
    // A failed solve's cameras are no result: no figure is made of them.
    EXPECT_TRUE(Printed("  focal: none\n")) << Summary();
    EXPECT_TRUE(Printed("  reprojection RMSE: none\n")) << Summary();
  }
}

TEST_F(SolveVerdictsTest, AVaryingFocalLengthSummaryGivesTheSolvedRange) {
  ASSERT_EQ(Solve("zoom-ramp", {"--camera-model", "0x1114"}), 0) << errors_ << Summary();
  double smallest = 0.0, largest = 0.0;
  const size_t at = output_.find("\n  focal: ");
  ASSERT_NE(at, std::string::npos) << Summary();
  ASSERT_EQ(std::sscanf(output_.c_str() + at, "\n  focal: %lf to %lf px\n", &smallest, &largest), 2)
      << Summary();
  // The ramp grows by 60% over its 40 frames, of which 24 are rendered: from 280 to about 380 px.
  EXPECT_NEAR(smallest / kTrueFocalPx, 1.0, 0.03) << Summary();
  EXPECT_GT(largest, 1.25 * smallest) << Summary();
}

TEST_F(SolveVerdictsTest, AnOpenFocalLengthGivenAsAStartAdvisesTakingItAsKnown) {
  struct Case {
    std::vector<std::string> words;
    const char* advice;
    const char* summary;
  };
  const Case cases[] = {
      {{}, "give the focal length with --focal\n", "give --focal\n"},
      {{"--focal", "280"}, "add --camera-model 0x1111 to take the focal length as known\n",
       "add --camera-model 0x1111\n"},
      // Taken as known, it is kept, and said to be unconfirmed rather than asked for again.
      {{"--camera-model", "0x1111", "--focal", "280"},
       "the pictures cannot confirm the given focal length of 280.000 px; the cameras found "
       "with it are written\n",
       "kept as given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    EXPECT_EQ(Solve("truck", c.words), 3) << errors_ << Summary();
    EXPECT_TRUE(Said(c.advice)) << errors_;
    EXPECT_TRUE(Printed(c.summary)) << Summary();
  }
}

TEST_F(SolveVerdictsTest, AFramePosedFarWorseThanTheKeyFramesIsLeftUnposedCountedAndNotExported) {
  // The orbit's tracks saved once, then a frame between key frames whose features jumped by
  // about 10 px: its pose cannot fit them as the key frames fit theirs.
  const std::string tracked = dir_.File("tracked.tir");
  ASSERT_EQ(tirn::test::RunCliCommand("track", {"--sequence", FirstPicture("orbit"), "0", "23",
                                                "--save", tracked},
                                      &output_, &errors_),
            0)
      << errors_;
  ASSERT_EQ(Solve("orbit", {"--cameras", "clean.txt"}), 0) << errors_;
  EXPECT_EQ(LinesOf("clean.txt"), 24);
  EXPECT_FALSE(Printed("frames left unposed")) << Summary();
  {
    CameraMotion model;
    tirn::test::CaptureStdout([&] {
      ASSERT_TRUE(model.LoadProject(tracked, true));
      VideoFrame* frame = model.GetFrame(10);
      tirn::kit::JitterFrameFeatures(frame, 10.0, 5);
      // The project file keeps what each track observed: the jumps go there too.
      for (const FeaturePoint& feature : frame->features) {
        TrackObservation* seen = feature.track ? feature.track->FindObservation(10) : nullptr;
        if (seen == nullptr) continue;
        seen->x = static_cast<float>(feature.x);
        seen->y = static_cast<float>(feature.y);
      }
      ASSERT_TRUE(model.SaveProject(dir_.File("spoiled.tir")));
    });
  }
  ASSERT_EQ(tirn::test::RunCliCommand("solve", {"--project", dir_.File("spoiled.tir"), "--seed", "1",
                                                "--cameras", "spoiled.txt", "--export", "spoiled.ma"},
                                      &output_, &errors_),
            0)
      << errors_ << Summary();
  EXPECT_TRUE(Printed("Frame 10 reprojects its tracks with an RMSE of ")) << Summary();
  EXPECT_TRUE(Printed("  frames posed: 23 of 24\n  frames left unposed: 1, ")) << Summary();
  EXPECT_EQ(LinesOf("spoiled.txt"), 23);
  EXPECT_EQ(ReadFileBytes(dir_.File("spoiled.txt")).find("frame0010.png"), std::string::npos);
  // The scene keys the camera on the 23 posed frames, each at its own time, and none at 10.
  const std::string scene = ReadFileBytes(dir_.File("spoiled.ma"));
  const size_t curve = scene.find("-n \"Camera_1_1_translateX\"");
  ASSERT_NE(curve, std::string::npos);
  const size_t keyed = scene.find("setAttr", curve);
  const std::string keys = scene.substr(keyed, scene.find(';', keyed) - keyed);
  EXPECT_NE(keys.find("setAttr -s 23 \".ktv[0:22]\" 0 "), std::string::npos) << keys;
  for (int f = 0; f < 24; ++f) {
    const std::string key = " " + std::to_string(f) + " ";
    // Times are whole numbers, the values (centres in scene units) are not.
    EXPECT_EQ(keys.find(key) != std::string::npos, f != 10) << f << ": " << keys;
  }
  // The RMSE is that of the posed frames: frame 10's 10 px would lift it above 2 px.
  const std::string summary = Summary();
  const size_t line = summary.find("  reprojection RMSE: ");
  ASSERT_NE(line, std::string::npos) << summary;
  double rmse = 0.0;
  ASSERT_EQ(std::sscanf(summary.c_str() + line, "  reprojection RMSE: %lf", &rmse), 1) << summary;
  EXPECT_LT(rmse, 1.0) << summary;
}

}  // namespace
