// Project files on the command line: every command that loads a project names the command, the
// file and the reason of a refusal on its error stream, and convert and export keep the frames a
// solve left unposed.
#include <gtest/gtest.h>

#include <regex>

#include "cli/solved_orbit_fixture.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "support/capture_output.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

class ProjectFilesCliTest : public tirn::test::SolvedOrbitCliTest {
 protected:
  // The solved orbit with frame 2 left unposed, saved as `name`.
  std::string SaveWithFrameTwoUnposed(const std::string& name) {
    CameraMotion model;
    tirn::test::CaptureStdout([&] {
      EXPECT_TRUE(model.LoadProject(scene_->File("solved.tir"), true));
      tirn::MarkFramesUnposed(&model, {2});
      EXPECT_TRUE(model.SaveProject(dir_.File(name)));
      // The camera file of the solved model itself, as export writes it by default.
      EXPECT_TRUE(model.Export(dir_.File("solved_cameras.txt"), 3, 1.0));
    });
    return dir_.File(name);
  }
  static std::vector<int32_t> UnposedIn(const std::string& path) {
    CameraMotion model;
    tirn::test::CaptureStdout([&] { EXPECT_TRUE(model.LoadProject(path, true)) << model.LoadProblem(); });
    return tirn::UnposedFrameNumbers(model);
  }
};

TEST_F(ProjectFilesCliTest, EveryCommandThatLoadsAProjectSaysWhyItCannotOnStandardError) {
  // A text project with a section given twice and a binary one with a camera model no solve takes.
  std::string text = ReadFileBytes(scene_->File("solved.tir"));
  const size_t motion = text.find("<Motion Type>");
  text.insert(motion, text.substr(motion, text.find("</Motion Type>\n") + 15 - motion));
  WriteFileBytes(dir_.File("twice.tir"), text);
  ASSERT_EQ(Run("convert", {scene_->File("solved.tir"), dir_.File("good.tirb")}), 0) << errors_;
  std::string binary = ReadFileBytes(dir_.File("good.tirb"));
  const size_t model_at = binary.find('\n', binary.find('\n') + 1) + 1 + 16;
  binary.replace(model_at, 4, "\xff\xff\xff\xff", 4);
  WriteFileBytes(dir_.File("bad.tirb"), binary);

  const struct {
    const char* file;
    const char* reason;
  } files[] = {{"twice.tir", "the section <Motion Type> is given twice"},
               {"bad.tirb", "the camera model 0xffffffff"}};
  for (const auto& f : files) {
    const std::string p = dir_.File(f.file);
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"load", {p}},
        {"export", {p, "out.txt"}},
        {"convert", {p, "out.tir"}},
        {"set-frame", {p, "--points", "0,1,2", "--save", "out.tir"}},
        {"stabilise", {p, "out0.png"}},
        {"similarity-map", {p, "out.png"}},
        {"straighten", {"--project", p, "0", "5", "--save", "out.tir"}},
        {"merge-tracks", {p, "--save", "out.tir"}},
        {"solve", {"--project", p}},
        {"track", {"--project", p}},
    };
    for (const auto& [command, words] : commands) {
      SCOPED_TRACE(command + " " + f.file);
      EXPECT_NE(Run(command, words), 0);
      const std::string expected = "tirn-cli " + command + ": cannot load " + p + ": ";
      const size_t line = errors_.find(expected);
      ASSERT_NE(line, std::string::npos) << errors_;
      const std::string rest = errors_.substr(line, errors_.find('\n', line) - line);
      EXPECT_NE(rest.find(f.reason), std::string::npos) << rest;
    }
  }
}

TEST_F(ProjectFilesCliTest, ConvertBothWaysAndExportKeepTheUnposedFrame) {
  const std::string text = SaveWithFrameTwoUnposed("p.tir");
  ASSERT_EQ(Run("convert", {text, dir_.File("q.tirb")}), 0) << errors_;
  EXPECT_EQ(UnposedIn(dir_.File("q.tirb")), (std::vector<int32_t>{2}));
  ASSERT_EQ(Run("convert", {dir_.File("q.tirb"), dir_.File("r.tir")}), 0) << errors_;
  EXPECT_EQ(UnposedIn(dir_.File("r.tir")), (std::vector<int32_t>{2}));
  EXPECT_EQ(ReadFileBytes(dir_.File("r.tir")), ReadFileBytes(text));

  // Every kind of camera export, from each format: no key at frame 2, the other frames keyed.
  for (const std::string project : {text, dir_.File("q.tirb")}) {
    SCOPED_TRACE(project);
    ASSERT_EQ(Run("export", {project, "cameras.ms"}), 0) << errors_;
    ASSERT_EQ(Run("export", {project, "cameras.ma"}), 0) << errors_;
    ASSERT_EQ(Run("export", {project, "cameras.txt"}), 0) << errors_;
    const std::string script = ReadFileBytes(dir_.File("cameras.ms"));
    EXPECT_EQ(script.find("at time 2f c0.position"), std::string::npos);
    EXPECT_NE(script.find("at time 3f c0.position"), std::string::npos);
    const std::string scene = ReadFileBytes(dir_.File("cameras.ma"));
    EXPECT_NE(scene.find("setAttr -s 5 \".ktv[0:4]\""), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir_.File("cameras.txt")), ReadFileBytes(dir_.File("solved_cameras.txt")));
  }
}

}  // namespace
