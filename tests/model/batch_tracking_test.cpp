// The batch runner's script reading and its handling of projects that cannot be loaded or solved:
// no project is saved under another's path, and a file that was not done keeps its bytes.
#include "model/batch_tracking.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "model/camera_solver.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "support/project_kit.h"
#include "support/quiet_output.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using SysManger::BatchProjectResult;
using SysManger::ReadBatchScript;
using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;
using Outcome = BatchProjectResult::Outcome;

class BatchScriptTest : public ::testing::Test {
 protected:
  BatchScriptTest() { std::filesystem::current_path(dir_.path()); }

  // A path in the test's folder (loads move the current directory elsewhere).
  std::string Here(const std::string& name) const {
    return (dir_.path() / name).lexically_normal().string();
  }

  tirn::test::ScratchDir dir_{"tirn-batch"};
  tirn::test::CurrentDirectoryGuard restore_;
};

TEST_F(BatchScriptTest, ReadsTheDeclaredNumberOfPathTokens) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> paths;  // as given; made absolute against the folder below
    const char* note;                // what the problem text says of a count that disagrees
  };
  const Row rows[] = {
      {"lines", "2\na.tir\nb.tirb\n", {"a.tir", "b.tirb"}, nullptr},
      {"blanks and CRLF", "  2\r\n\ta.tir   b.tir\r\n", {"a.tir", "b.tir"}, nullptr},
      {"none", "0\n", {}, nullptr},
      {"more tokens than the count", "1 a.tir b.tir c.tir",
       {"a.tir"}, "declares 1 project but names 3; the paths after the first 1 are not run."},
      {"fewer paths than the count", "3\na.tir\n", {"a.tir"}, "declares 3 projects but names 1."},
      {"none named", "2\n", {}, "declares 2 projects but names 0."},
      {"absolute path kept", "1 /x/y.tir", {"/x/y.tir"}, nullptr},
      {"longest path", "1 " + std::string(4096, 'p'), {std::string(4096, 'p')}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes("script.txt", row.text);
    std::string problem;
    const auto script = ReadBatchScript("script.txt", &problem);
    ASSERT_TRUE(script.has_value()) << problem;
    std::vector<std::string> expected;
    for (const std::string& path : row.paths)
      expected.push_back(path[0] == '/' ? path : Here(path));
    EXPECT_EQ(script->paths, expected);
    EXPECT_EQ(script->count_disagrees, row.note != nullptr);
    EXPECT_EQ(problem.empty(), row.note == nullptr) << problem;
    if (row.note) {
      EXPECT_NE(problem.find(row.note), std::string::npos) << problem;
    }
  }
}

TEST_F(BatchScriptTest, RefusesScriptsThatCannotBeReadWhole) {
  struct Row {
    const char* name;
    std::string text;
    const char* says;
  };
  const Row rows[] = {
      {"empty", "", "is empty"},
      {"blank", " \n\n", "is empty"},
      {"count is a word", "two\na.tir\n", "does not start with the number of projects"},
      {"negative count", "-1\n", "does not start with the number of projects"},
      {"fractional count", "1.5 a.tir", "does not start with the number of projects"},
      {"count out of range", "99999999999 a.tir", "does not start with the number of projects"},
      {"path too long", "1 " + std::string(4097, 'p'), "longer than 4096 bytes"},
      {"NUL in a path", std::string("1 a.tir\0b.tir", 13), "NUL byte"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes("script.txt", row.text);
    std::string problem;
    EXPECT_FALSE(ReadBatchScript("script.txt", &problem).has_value());
    EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
  }
  std::string problem;
  EXPECT_FALSE(ReadBatchScript("missing.txt", &problem).has_value());
  EXPECT_NE(problem.find("cannot be opened"), std::string::npos);
  std::filesystem::create_directory("folder");
  EXPECT_FALSE(ReadBatchScript("folder", &problem).has_value());
  EXPECT_NE(problem.find("is a folder"), std::string::npos);
  // A pipe is refused at once: reading it would wait for a writer.
  ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
  EXPECT_FALSE(ReadBatchScript("pipe.txt", &problem).has_value());
  EXPECT_NE(problem.find("is not a regular file"), std::string::npos) << problem;
  EXPECT_FALSE(ReadBatchScript("/dev/zero", &problem).has_value());
  EXPECT_NE(problem.find("is not a regular file"), std::string::npos) << problem;

  // A refused script runs nothing.
  SysManger::BatchTrackingManger runner;
  WriteFileBytes("script.txt", "x");
  const SysManger::BatchSummary summary = runner.RunScript("script.txt");
  EXPECT_FALSE(summary.script_read);
  EXPECT_TRUE(summary.projects.empty());
  EXPECT_FALSE(summary.AllDone());
}

class BatchRunTest : public BatchScriptTest {
 protected:
  // A saved project in `folder`; without its first picture the project is one that moved away
  // from its pictures.
  std::string SaveSample(const std::string& folder, const std::string& name,
                         bool with_picture = true) {
    std::filesystem::create_directories(folder + "/seq");
    if (with_picture) {
      EXPECT_TRUE(tirn::testing::GradientPicture(64, 48).Save(Here(folder + "/seq/img001.png")));
    }
    tirn::test::HeapModel model;
    tirn::test::BuildSampleProject(*model, Here(folder), false);
    const std::string path = Here(folder + "/" + name);
    EXPECT_TRUE(model->SaveProject(path));
    return path;
  }

  SysManger::BatchSummary Run(const std::string& script_text) {
    WriteFileBytes(Here("script.txt"), script_text);
    const auto script = ReadBatchScript(Here("script.txt"), nullptr);
    EXPECT_TRUE(script.has_value());
    tirn::test::QuietOutput quiet;
    return runner_.Run(*model_, *script);
  }

  tirn::test::HeapModel model_;
  SysManger::BatchTrackingManger runner_;
};

TEST_F(BatchRunTest, ProjectsThatDoNotLoadAreSkippedAndNothingIsSavedInTheirPlace) {
  const std::string good = SaveSample("good", "good.tir");
  const std::string damaged = SaveSample("bad", "damaged.tir");
  const std::string full = ReadFileBytes(damaged);
  WriteFileBytes(damaged, full.substr(0, full.size() / 2));
  const std::string damaged_bytes = ReadFileBytes(damaged);
  const std::string moved = SaveSample("moved", "moved.tir", false);
  const std::string moved_bytes = ReadFileBytes(moved);
  const std::string good_bytes = ReadFileBytes(good);
  // The good project loads last; without a solver installed its solve fails.
  const SysManger::BatchSummary summary =
      Run("4\nbad/missing.tir\nbad/damaged.tir\nmoved/moved.tir\ngood/good.tir\n");

  ASSERT_EQ(summary.projects.size(), 4u);
  EXPECT_EQ(summary.projects[0].outcome, Outcome::kSkipped);
  EXPECT_EQ(summary.projects[1].outcome, Outcome::kSkipped);
  EXPECT_NE(summary.projects[1].reason.find("cannot load"), std::string::npos);
  // A project whose pictures are gone loads but is not tracked: it would track nothing.
  EXPECT_EQ(summary.projects[2].outcome, Outcome::kSkipped);
  EXPECT_EQ(summary.projects[2].reason.rfind("cannot track: the picture size is unknown: ", 0), 0u)
      << summary.projects[2].reason;
  EXPECT_NE(summary.projects[2].reason.find("seq/img001.png was not found"), std::string::npos)
      << summary.projects[2].reason;
  EXPECT_EQ(summary.projects[3].outcome, Outcome::kFailed);
  EXPECT_NE(summary.projects[3].reason.find("solve failed"), std::string::npos);
  EXPECT_EQ(SysManger::BatchSummaryLine(summary), "batch: 4 projects: 0 done, 3 skipped, 1 failed");
  EXPECT_FALSE(summary.AllDone());
  // The project that loaded is still in the model, and no file took its place or changed.
  EXPECT_EQ(model_->GetFrameCount(), 10);
  EXPECT_EQ(model_->project_path, good);
  EXPECT_FALSE(std::filesystem::exists(Here("bad/missing.tir")));
  EXPECT_EQ(ReadFileBytes(damaged), damaged_bytes);
  EXPECT_EQ(ReadFileBytes(moved), moved_bytes);
  EXPECT_EQ(ReadFileBytes(good), good_bytes) << "a failed solve is not saved";
}

TEST_F(BatchRunTest, RelativePathsStartFromTheFolderTheScriptWasReadIn) {
  // Loading moves the current directory into the project's folder; the second relative path must
  // still name the file beside the script, not one inside the first project's folder.
  SaveSample("one", "p.tir");
  SaveSample("two", "q.tir");
  std::filesystem::create_directories("one/two");
  WriteFileBytes(Here("one/two/q.tir"), "not a project");
  const SysManger::BatchSummary summary = Run("2 one/p.tir two/q.tir");
  ASSERT_EQ(summary.projects.size(), 2u);
  EXPECT_EQ(summary.projects[1].path, Here("two/q.tir"));
  EXPECT_NE(summary.projects[1].outcome, Outcome::kSkipped) << summary.projects[1].reason;
  EXPECT_EQ(model_->project_path, Here("two/q.tir"));
}

TEST_F(BatchRunTest, AnEmptyScriptDoesNothing) {
  const SysManger::BatchSummary summary = Run("0\n");
  EXPECT_TRUE(summary.projects.empty());
  EXPECT_TRUE(summary.AllDone());
  EXPECT_EQ(model_->GetFrameCount(), 0);
}

// A solve that places every frame but leaves frame 4 unposed, as the solve's last step marks a
// frame posed far worse than the key frames.
class LeavesFrameFourUnposed : public tirn::CameraSolver {
 public:
  bool Track() override {
    tirn::MarkFramesUnposed(model, {4});
    return true;
  }
  bool RefineAll() override { return true; }
  bool SolveFramePosesFocalKnown() override { return true; }
  bool SolveFramePosesFocalConstant() override { return true; }
  bool SolveFramePosesFocalVariable() override { return true; }
};

TEST_F(BatchRunTest, TheSavedProjectKeepsTheFramesTheSolveLeftUnposed) {
  for (const char* name : {"p.tir", "p.tirb"}) {
    SCOPED_TRACE(name);
    std::filesystem::current_path(dir_.path());  // the last load moved it
    const std::string path = SaveSample("shot", name);
    model_->camera_tracker = std::make_unique<LeavesFrameFourUnposed>();
    model_->camera_tracker->model = model_.model.get();
    const SysManger::BatchSummary summary = Run(std::string("1\nshot/") + name + "\n");
    ASSERT_EQ(summary.projects.size(), 1u);
    ASSERT_NE(summary.projects[0].outcome, Outcome::kFailed) << summary.projects[0].reason;
    ASSERT_NE(summary.projects[0].outcome, Outcome::kSkipped) << summary.projects[0].reason;
    tirn::test::HeapModel loaded;
    tirn::test::QuietOutput quiet;
    ASSERT_TRUE(loaded->LoadProject(path, true)) << loaded->LoadProblem();
    EXPECT_EQ(tirn::UnposedFrameNumbers(*loaded), (std::vector<int32_t>{4}));
  }
}

}  // namespace
