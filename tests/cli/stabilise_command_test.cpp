// tirn-cli stabilise, run in-process on projects of a rendered kit scene: every route writes one
// readable picture per frame, and refusals and failed frames are reported with a non-zero exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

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
  std::filesystem::copy(scene_->path() / "pictures", copy.path() / "pictures");
  std::filesystem::copy(scene_->File("solved.tir"), copy.File("solved.tir"));
  std::filesystem::remove(copy.path() / "pictures" / "frame0003.png");
  // The project names its pictures by absolute path: point it at the copy.
  {
    tirn::test::CurrentDirectoryGuard restore;
    CameraMotion model;
    ASSERT_TRUE(model.LoadProject(copy.File("solved.tir"), false));
    for (VideoFrame* f : model.frames) {
      f->image_file_name = (copy.path() / "pictures" /
                            std::filesystem::path(f->image_file_name).filename()).string();
    }
    ASSERT_TRUE(model.SaveProject(copy.File("solved.tir")));
  }
  EXPECT_EQ(Run({copy.File("solved.tir"), "out1.png", "--model", "homography"}), 1);
  EXPECT_NE(errors_.find("frame0003.png"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("1 of 8 pictures were not written"), std::string::npos) << errors_;
  EXPECT_EQ(ReadablePictures(1, kFrames), kFrames - 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out4.png")));
}

}  // namespace
