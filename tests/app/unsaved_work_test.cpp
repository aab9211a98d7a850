// Unsaved work in the desktop application: replacing or closing a changed project offers to save
// it first, an imported sequence is a new untitled project whose save asks for a name, and a run
// that would discard solved cameras asks before it starts.
#include <gtest/gtest.h>

#include <QTest>
#include <string>

#include "app/pipeline_fixture.h"
#include "app/tirn_doc.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "views/tirn_view.h"

namespace {

using tirn::PromptAnswer;
using tirn::PromptButtons;
using tirn::test::PipelineFixture;
using tirn::test::ReadFileBytes;

constexpr int kAddVirtualCube = 33025;

class UnsavedWorkTest : public PipelineFixture {
 protected:
  // A solved project (10 frames with cameras and tracks, pictures nowhere) saved in the scratch
  // folder and loaded.
  void LoadSolvedProject() {
    tirn::test::HeapModel model;
    tirn::test::CaptureStdout([&] {
      tirn::test::BuildSampleProject(*model, dir_.path().string(), false);
      ASSERT_TRUE(model->SaveProject(project_));
      ASSERT_TRUE(frame()->LoadProject(project_, true));
    });
    ASSERT_TRUE(Model().IsCameraSolved());
    saved_bytes_ = ReadFileBytes(project_);
  }
  // What a user's edit of a track would do.
  void EditProject() { Model().linker->all_tracks[0]->X += 1.0; }

  size_t SaveQuestions() const {
    size_t count = 0;
    for (const auto& message : prompts_.Messages()) {
      count += message.buttons == PromptButtons::kYesNoCancel ? 1 : 0;
    }
    return count;
  }

  tirn::test::ScratchDir dir_{"tirn-unsaved"};
  const std::string project_ = dir_.File("solved.tir");
  std::string saved_bytes_;
};

TEST_F(UnsavedWorkTest, ImportOverASolvedProjectLeavesItsFileAloneUnlessTheUserSavesIt) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  struct Row {
    const char* name;
    bool edited;
    PromptAnswer answer;  // to "save changes?"
  };
  const Row rows[] = {{"unchanged", false, PromptAnswer::kNo},
                      {"changed, not saved", true, PromptAnswer::kNo},
                      {"changed, import cancelled", true, PromptAnswer::kCancel},
                      {"changed and saved", true, PromptAnswer::kYes}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(LoadSolvedProject());
    if (row.edited) EditProject();
    const size_t questions = SaveQuestions();
    const size_t sheets = dialogs_.titles().size();
    if (row.edited) prompts_.QueueAnswer(row.answer);
    if (row.answer == PromptAnswer::kCancel) {
      // The user keeps the project: no sheet, nothing changes.
      ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
      EXPECT_EQ(dialogs_.titles().size(), sheets);
      EXPECT_EQ(Model().GetFrameCount(), 10);
      EXPECT_EQ(frame()->windowTitle().toStdString(), project_);
      EXPECT_EQ(ReadFileBytes(project_), saved_bytes_);
      EXPECT_TRUE(app_->document()->IsModified());
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(SampleFirstFrame(), 0, 9));
    EXPECT_EQ(SaveQuestions(), questions + (row.edited ? 1 : 0))
        << "only a changed project is offered for saving";
    if (row.edited) {
      EXPECT_EQ(prompts_.Messages().back().text, "Save changes to \"solved\"?");
    }
    const std::string kept = ReadFileBytes(project_);
    if (row.answer == PromptAnswer::kYes) {
      EXPECT_NE(kept, saved_bytes_) << "the user chose to save the change";
    } else {
      EXPECT_EQ(kept, saved_bytes_);
    }
    EXPECT_EQ(Model().GetFrameCount(), 10);
    EXPECT_EQ(frame()->windowTitle(), "Untitled");
    EXPECT_FALSE(app_->document()->IsModified()) << "a fresh import has nothing to lose yet";

    // Ctrl+S on the imported sequence asks for a name (cancelled here) and writes nowhere.
    const size_t requests = prompts_.FileRequests().size();
    ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
    ASSERT_EQ(prompts_.FileRequests().size(), requests + 1);
    EXPECT_TRUE(prompts_.FileRequests().back().save);
    EXPECT_EQ(ReadFileBytes(project_), kept) << "the solved project's file is left alone";
  }
}

TEST_F(UnsavedWorkTest, ExitOffersToSaveChangesAndCancelKeepsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(LoadSolvedProject());
  EditProject();
  prompts_.QueueAnswer(PromptAnswer::kCancel);
  frame()->close();
  EXPECT_TRUE(frame()->isVisible()) << "Cancel keeps working";
  ASSERT_EQ(SaveQuestions(), 1u);
  EXPECT_EQ(prompts_.Messages().back().text, "Save changes to \"solved\"?");
  EXPECT_EQ(ReadFileBytes(project_), saved_bytes_);

  // A virtual cube is work too; it is saved to its own file.
  ASSERT_TRUE(tirn::ExecuteCommand(*frame()->view(), kAddVirtualCube));
  prompts_.QueueAnswer(PromptAnswer::kNo);
  prompts_.QueueAnswer(PromptAnswer::kCancel);
  frame()->close();
  EXPECT_TRUE(frame()->isVisible());
  ASSERT_EQ(SaveQuestions(), 3u);
  EXPECT_EQ(prompts_.Messages().back().text, "The virtual objects have changed. Save them to a file?");

  // Saving both: the project to its file, the objects where the user says.
  prompts_.QueueAnswer(PromptAnswer::kYes);
  prompts_.QueueAnswer(PromptAnswer::kYes);
  prompts_.QueueFile(tirn::FileAnswer{dir_.File("objects.vof"), true});
  frame()->close();
  EXPECT_FALSE(frame()->isVisible());
  EXPECT_NE(ReadFileBytes(project_), saved_bytes_);
  EXPECT_EQ(ReadFileBytes(dir_.File("objects.vof")).substr(0, 2), "1\n");
}

TEST_F(UnsavedWorkTest, LoadingAnotherProjectOffersToSaveAndAnUnchangedOneClosesWithoutAWord) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(LoadSolvedProject());
  EditProject();
  // Cancel: no file dialog, the changed project stays.
  prompts_.QueueAnswer(PromptAnswer::kCancel);
  const size_t requests = prompts_.FileRequests().size();
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject));
  EXPECT_EQ(prompts_.FileRequests().size(), requests);
  EXPECT_TRUE(app_->document()->IsProjectModified());
  // No: the file dialog comes and the project on disk loads as it was.
  prompts_.QueueAnswer(PromptAnswer::kNo);
  prompts_.QueueFile(tirn::FileAnswer{project_, true});
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject)); });
  EXPECT_FALSE(app_->document()->IsModified());
  EXPECT_EQ(ReadFileBytes(project_), saved_bytes_);

  const size_t questions = SaveQuestions();
  frame()->close();
  EXPECT_FALSE(frame()->isVisible());
  EXPECT_EQ(SaveQuestions(), questions);
}

TEST_F(UnsavedWorkTest, ProcessingASolvedProjectAsksBeforeItDiscardsTheCameras) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(LoadSolvedProject());
  const Eigen::Matrix4d pose = Model().GetFrame(5)->pose;
  bool started = true;
  prompts_.QueueAnswer(PromptAnswer::kCancel);
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    process.OnProcess();
    started = process.IsRunning();
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  EXPECT_FALSE(started);
  ASSERT_FALSE(prompts_.Messages().empty());
  EXPECT_EQ(prompts_.Messages().back().text,
            "The project has solved cameras; this run discards them. Continue?");
  EXPECT_EQ(prompts_.Messages().back().buttons, PromptButtons::kOkCancel);
  EXPECT_EQ(Model().GetFrame(5)->pose, pose);
}

}  // namespace
