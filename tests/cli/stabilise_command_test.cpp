// tirn-cli stabilise, run in-process on projects of a rendered kit scene: every route writes one
// readable picture per frame, and refusals and failed frames are reported with a non-zero exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "cli/cli_child_run.h"
#include "cli/cli_test_run.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/child_process.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "tracking/worker_threads.h"

namespace {

constexpr int kFrames = 8;

class StabiliseCommandTest : public ::testing::Test {
 protected:
  StabiliseCommandTest() { std::filesystem::current_path(dir_.path()); }

  // Eight frames of the kit's sideways truck with their true cameras, points and tracks (a solved
  // project), the same tracks without a solve, and the pictures alone.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-stabilise-cli");
    ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", std::to_string(kFrames), "--size",
                                              "160x90", "--supersampling", "1", "--project",
                                              scene_->File("solved.tir"), "truck",
                                              scene_->File("pictures")}),
              0);
    {
      tirn::test::CurrentDirectoryGuard restore;
      CameraMotion model;
      ASSERT_TRUE(model.LoadProject(scene_->File("solved.tir"), false));
      model.GetFrame(kFrames - 1)->SetPose(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
      ASSERT_TRUE(model.SaveProject(scene_->File("tracked.tir")));
    }
    std::string output, errors;
    ASSERT_EQ(tirn::test::RunCliCommand("save",
                                        {scene_->File("untracked.tir"), "--sequence",
                                         scene_->File("pictures/frame0000.png"), "0",
                                         std::to_string(kFrames - 1)},
                                        &output, &errors),
              0)
        << errors;
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  int Run(std::vector<std::string> words) {
    return tirn::test::RunCliCommand("stabilise", std::move(words), &output_, &errors_);
  }

  // The pictures out<first>.png, out<first + 1>.png, ... that exist and read as size w x h.
  int ReadablePictures(int first, int count) const {
    int readable = 0;
    for (int i = first; i < first + count; ++i) {
      tirn::Picture p;
      if (p.Load(dir_.File("out" + std::to_string(i) + ".png")) && p.Width() == 160 && p.Height() == 90) {
        ++readable;
      }
    }
    return readable;
  }

  // The solved project and its pictures copied into `copy`, the project naming the copies: for
  // tests that may damage pictures.
  static void CopySolvedProject(const tirn::test::ScratchDir& copy) {
    std::filesystem::copy(scene_->path() / "pictures", copy.path() / "pictures");
    std::filesystem::copy(scene_->File("solved.tir"), copy.File("solved.tir"));
    tirn::test::CurrentDirectoryGuard restore;
    CameraMotion model;
    ASSERT_TRUE(model.LoadProject(copy.File("solved.tir"), false));
    for (VideoFrame* f : model.frames) {
      f->image_file_name = (copy.path() / "pictures" /
                            std::filesystem::path(f->image_file_name).filename()).string();
    }
    ASSERT_TRUE(model.SaveProject(copy.File("solved.tir")));
  }

  // The folder's entries that start with a dot: the writers' temporaries.
  std::vector<std::string> HiddenEntries() const {
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name[0] == '.') hidden.push_back(name);
    }
    return hidden;
  }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* StabiliseCommandTest::scene_ = nullptr;

TEST_F(StabiliseCommandTest, EveryRouteWritesOneReadablePicturePerFrame) {
  const std::vector<std::vector<std::string>> routes = {
      {"--model", "affine", "--range", "3"},
      {"--model", "homography"},
      {"--model", "camera"},
      {"--model", "camera", "--warp", "constant-depth", "--rotation-weight", "10"},
  };
  int first = 10;
  for (const std::vector<std::string>& route : routes) {
    SCOPED_TRACE(route[1] + (route.size() > 2 ? " " + route[2] : ""));
    std::vector<std::string> words = {scene_->File("solved.tir"), "out" + std::to_string(first) + ".png"};
    words.insert(words.end(), route.begin(), route.end());
    ASSERT_EQ(Run(words), 0) << errors_;
    EXPECT_EQ(ReadablePictures(first, kFrames + 1), kFrames) << "one per frame and no more";
    EXPECT_NE(output_.find("frame: 7\n"), std::string::npos);
    EXPECT_NE(output_.find("  pictures written: 8 of 8\n"), std::string::npos) << output_;
    first += 100;
  }
}

TEST_F(StabiliseCommandTest, RefusesWhatTheModelCannotUse) {
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{scene_->File("solved.tir"), "out0.png", "--model", "affine", "--range", "-2"}, 2,
       "The range must be 0 or more."},
      {{scene_->File("solved.tir"), "out0.png", "--model", "affine", "--range", "1000001"}, 2,
       "--range 1000001: needs a whole number from 0 to 1000000"},
      {{scene_->File("solved.tir"), "out0.png", "--rotation-weight", "1e308"}, 2,
       "--rotation-weight 1e308: needs a number from 0 to 1e+06"},
      {{scene_->File("solved.tir"), "out0.png", "--zoom-weight", "1e8"}, 2,
       "--zoom-weight 1e8: needs a number from 0 to 1e+06"},
      {{scene_->File("solved.tir"), "out0.png", "--translation-weight", "-1"}, 2,
       "--translation-weight -1: needs a number from 0 to 1e+06"},
      {{scene_->File("solved.tir"), "out0.png", "--model", "similarity"}, 2, "usage:"},
      {{scene_->File("solved.tir")}, 2, "usage:"},
      {{scene_->File("tracked.tir"), "out0.png"}, 1, "Track features and solve camera first!"},
      {{scene_->File("untracked.tir"), "out0.png", "--model", "homography"}, 1,
       "Track features first!"},
      {{scene_->File("nothing.tir"), "out0.png"}, 1, "cannot load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.words), c.code);
    EXPECT_NE(errors_.find(c.message), std::string::npos) << errors_;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out0.png")));
  }
  // A project without tracks is fine for the check of the camera model too: it names both.
  EXPECT_EQ(Run({scene_->File("untracked.tir"), "out0.png"}), 1);
  EXPECT_NE(errors_.find("Track features and solve camera first!"), std::string::npos);
}

TEST_F(StabiliseCommandTest, AMissingFrameIsNamedAndTheOtherFramesAreKept) {
  tirn::test::ScratchDir copy("tirn-stabilise-missing");
  // The project names its pictures by absolute path: it is pointed at the copy.
  CopySolvedProject(copy);
  std::filesystem::remove(copy.path() / "pictures" / "frame0003.png");
  EXPECT_EQ(Run({copy.File("solved.tir"), "out1.png", "--model", "homography"}), 1);
  EXPECT_NE(errors_.find("frame0003.png"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("1 of 8 pictures were not written"), std::string::npos) << errors_;
  EXPECT_EQ(ReadablePictures(1, kFrames), kFrames - 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out4.png")));
}

TEST_F(StabiliseCommandTest, AnOutputThatNamesAPictureOfTheSequenceIsRefusedBeforeAnyWrite) {
  tirn::test::ScratchDir copy("tirn-stabilise-own");
  CopySolvedProject(copy);
  const std::filesystem::path pictures = copy.path() / "pictures";
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
    before[entry.path().string()] = tirn::test::ReadFileBytes(entry.path().string());
  }
  std::filesystem::create_directory_symlink(pictures, dir_.path() / "linked");
  ASSERT_EQ(link((pictures / "frame0007.png").c_str(), dir_.File("hard7.png").c_str()), 0);
  // Each names frame 0's picture or a later one, which an earlier frame's output would replace.
  const std::vector<std::string> outputs = {
      (pictures / "frame0000.png").string(),
      copy.File("pictures/../pictures/frame0003.png"),
      "linked/frame0005.png",
      "hard7.png",
  };
  for (const std::string& output : outputs) {
    for (const char* model : {"camera", "homography"}) {
      SCOPED_TRACE(output + " " + model);
      EXPECT_EQ(Run({copy.File("solved.tir"), output, "--model", model}), 1);
      EXPECT_NE(errors_.find("is the input picture"), std::string::npos) << errors_;
      EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
      std::map<std::string, std::string> after;
      for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
        after[entry.path().string()] = tirn::test::ReadFileBytes(entry.path().string());
      }
      EXPECT_TRUE(after == before) << "the input pictures changed";
      EXPECT_FALSE(std::filesystem::exists(dir_.File("hard8.png")));
    }
  }
}

TEST_F(StabiliseCommandTest, APipeInThePlaceOfAPictureIsRefusedAndTheOthersAreWritten) {
  ASSERT_EQ(mkfifo(dir_.File("out3.png").c_str(), 0600), 0);
  // Run in a child so that a writer waiting for a reader of the pipe fails the test, not hangs it.
  const tirn::test::ChildResult result = tirn::test::RunInChild(
      [&] {
        std::string output, errors;
        const int code = tirn::test::RunCliCommand(
            "stabilise", {scene_->File("solved.tir"), "out0.png", "--model", "homography"}, &output,
            &errors);
        if (errors.find("out3.png") == std::string::npos ||
            errors.find("not a regular file") == std::string::npos) {
          return 10;
        }
        return code;
      },
      120.0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  struct stat status;
  ASSERT_EQ(stat(dir_.File("out3.png").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(ReadablePictures(0, kFrames), kFrames - 1);
  EXPECT_EQ(HiddenEntries(), std::vector<std::string>());
}

TEST_F(StabiliseCommandTest, ASignalWhileWritingLeavesOnlyCompletePicturesAndNoTemporaries) {
  ASSERT_EQ(Run({scene_->File("solved.tir"), "out0.png"}), 0) << errors_;
  ASSERT_EQ(ReadablePictures(0, kFrames), kFrames);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    for (const int delay_ms : {0, 20, 60, 150}) {
      SCOPED_TRACE(std::to_string(signal_number) + " after " + std::to_string(delay_ms) + " ms");
      const tirn::test::ChildResult result = tirn::test::RunInChild(
          [&] {
            tirn::test::InterruptSelfDuringSaves(signal_number, delay_ms);
            std::string output, errors;
            // Written again and again until the signal comes.
            for (int run = 0; run < 1000; ++run) {
              tirn::test::RunCliCommand("stabilise",
                                        {scene_->File("solved.tir"), "out0.png", "--model", "affine"},
                                        &output, &errors);
            }
            return 4;
          },
          120.0);
      EXPECT_EQ(result.signal, signal_number) << "exit code " << result.exit_code;
      EXPECT_EQ(HiddenEntries(), std::vector<std::string>());
      EXPECT_EQ(ReadablePictures(0, kFrames), kFrames);
    }
  }
}

// A full disk (here a file-size limit of nothing, which fails the same writes) ends the run at the
// first picture with one line naming it, keeps every earlier picture byte for byte and leaves no
// temporary, with the pictures written on several worker threads at once.
TEST_F(StabiliseCommandTest, AFullDiskEndsTheRunWithOneLineAndKeepsTheEarlierPictures) {
  for (const char* extension : {"jpg", "png"}) {
    SCOPED_TRACE(extension);
    std::vector<std::string> earlier;
    for (int i = 0; i < kFrames; ++i) {
      earlier.push_back(dir_.File("z" + std::to_string(i) + "." + extension));
      tirn::test::WriteFileBytes(earlier.back(), "earlier picture " + std::to_string(i));
    }
    const tirn::test::ChildCliRun run = tirn::test::RunCliCommandInChild(
        "stabilise", {scene_->File("solved.tir"), earlier[0], "--model", "homography"}, 0,
        [] {
          tirn::SetTrackingThreads(4);
          return true;
        });
    EXPECT_TRUE(run.result.exited) << "signal " << run.result.signal;
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.errors.rfind("tirn-cli stabilise: cannot write " + earlier[0] + ": File too large", 0), 0u)
        << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(tirn::test::ReadFileBytes(earlier[i]), "earlier picture " + std::to_string(i));
    }
    EXPECT_EQ(HiddenEntries(), std::vector<std::string>());
  }
}

// A folder that takes no file stops the run at its first picture, naming it in one line, instead
// of trying every frame. The administrator may write any folder: the run then takes an ordinary
// user's identity, who may read the project and its pictures.
TEST_F(StabiliseCommandTest, AFolderThatTakesNoFileStopsTheRunAtItsFirstPicture) {
  const bool administrator = geteuid() == 0;
  const std::string locked = dir_.File("locked");
  ASSERT_TRUE(std::filesystem::create_directory(locked));
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  if (administrator) {
    namespace fs = std::filesystem;
    const fs::perms readable = fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& folder : {dir_.path(), scene_->path(), scene_->path() / "pictures"}) {
      fs::permissions(folder, readable, fs::perm_options::add);
    }
    fs::permissions(scene_->File("solved.tir"), fs::perms::others_read, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(scene_->path() / "pictures")) {
      fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
    }
  }
  const std::string first = locked + "/out0.png";
  const tirn::test::ChildCliRun run = tirn::test::RunCliCommandInChild(
      "stabilise", {scene_->File("solved.tir"), first, "--model", "homography"}, RLIM_INFINITY, [&] {
        // One worker: the frames are tried one after the other, so a stop shows.
        tirn::SetTrackingThreads(1);
        return !administrator || (setgid(65534) == 0 && setuid(65534) == 0);
      });
  EXPECT_TRUE(run.result.exited) << "signal " << run.result.signal;
  EXPECT_EQ(run.result.exit_code, 1) << run.errors;
  EXPECT_EQ(run.errors.rfind("tirn-cli stabilise: cannot write " + first + ": ", 0), 0u) << run.errors;
  EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_NE(run.output.find("Frame 0 not written"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Frame 1 not written"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  pictures written: 0 of 8\n"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(locked));
  chmod(locked.c_str(), 0755);
}

}  // namespace
