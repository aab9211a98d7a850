// Batch Tracking from the window: the batch processes and saves its projects without touching
// the project the window holds, so a save from the window afterwards writes the window's own
// project and never an emptied copy of a batch project; a batch that rewrites the project open
// in the window shows it as saved.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "app/pipeline_fixture.h"
#include "app/tirn_doc.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::PipelineFixture;
using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

class BatchWindowTest : public PipelineFixture {
 protected:
  void StartDeveloper() {
    ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
    frame()->showNormal();
    frame()->setGeometry(0, 0, 800, 600);
    QCoreApplication::processEvents();
  }
  // A copy of the truck's solved project (true cameras, points and tracks) at `path`.
  static void CopyTruck(const std::string& path) {
    tirn::test::HeapModel model;
    tirn::test::CaptureStdout([&] {
      ASSERT_TRUE(model->LoadProject(TruckTruthProject(), true));
      ASSERT_TRUE(model->SaveProject(path));
    });
  }
  // Developer > Batch Tracking on a script naming `project`; the summary box's text.
  std::string RunBatch(const std::string& project) {
    WriteFileBytes(dir_.File("script.txt"), "1\n" + project + "\n");
    prompts_.QueueFile(tirn::FileAnswer{dir_.File("script.txt")});
    const size_t shown = prompts_.Messages().size();
    tirn::test::CaptureStdout([&] { EXPECT_TRUE(frame()->Execute(tirn::kIdBatchTracking)); });
    EXPECT_EQ(prompts_.Messages().size(), shown + 1);
    return prompts_.Messages().empty() ? std::string() : prompts_.Messages().back().text;
  }
  // The project file holds tracks with points and solved cameras.
  static size_t TracksIn(const std::string& path) {
    tirn::test::HeapModel model;
    bool loaded = false;
    tirn::test::CaptureStdout([&] { loaded = model->LoadProject(path, true); });
    EXPECT_TRUE(loaded) << path;
    if (!loaded) return 0;
    EXPECT_TRUE(model->IsCameraSolved());
    size_t with_points = 0;
    for (const MatchSet* track : model->linker->all_tracks) with_points += track->HasPoint() ? 1 : 0;
    EXPECT_GT(with_points, 50u);
    return model->linker->all_tracks.size();
  }

  tirn::test::ScratchDir dir_{"tirn-batch-window"};
};

TEST_F(BatchWindowTest, TheBatchLeavesTheWindowsProjectAloneAndASaveKeepsWhatTheBatchSaved) {
  ASSERT_NO_FATAL_FAILURE(StartDeveloper());
  const std::string own = dir_.File("own.tir");
  const std::string batch = dir_.File("batch1.tir");
  ASSERT_NO_FATAL_FAILURE(CopyTruck(own));
  ASSERT_NO_FATAL_FAILURE(CopyTruck(batch));
  const std::string batch_before = ReadFileBytes(batch);

  // 1. The window holds its own project with an unsaved edit, at frame 7.
  ASSERT_TRUE(frame()->LoadProject(own, true));
  Model().linker->all_tracks[0]->X += 1.0;
  play()->SetCurrentFrame(7);
  const QString title = frame()->windowTitle();
  const uint64_t digest = Model().ContentDigest();
  const size_t tracks = Model().linker->all_tracks.size();
  ASSERT_TRUE(app_->document()->IsModified());

  const std::string summary = RunBatch(batch);
  EXPECT_EQ(summary.rfind("batch: 1 projects: ", 0), 0u) << summary;
  EXPECT_NE(summary.find("0 skipped, 0 failed"), std::string::npos) << summary;
  const std::string batch_saved = ReadFileBytes(batch);
  EXPECT_NE(batch_saved, batch_before) << "the batch saved its own tracks and cameras";
  // The window still holds its own project, with the edit, still unsaved.
  EXPECT_EQ(frame()->windowTitle(), title);
  EXPECT_EQ(Model().project_path, own);
  EXPECT_EQ(Model().ContentDigest(), digest);
  EXPECT_EQ(Model().linker->all_tracks.size(), tracks);
  EXPECT_TRUE(app_->document()->IsModified());
  EXPECT_EQ(play()->GetCurrentFrame(), 7);
  // Ctrl+S writes the window's project to its own file; the batch's file keeps what it saved.
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
  EXPECT_FALSE(app_->document()->IsModified());
  EXPECT_EQ(TracksIn(own), tracks);
  EXPECT_EQ(ReadFileBytes(batch), batch_saved);
  const size_t batch_tracks = TracksIn(batch);

  // 2. A batch that processes the project open in the window, unchanged there: the window shows
  // it as the batch saved it, so a save writes the same file.
  ASSERT_TRUE(frame()->LoadProject(batch, true));
  ASSERT_FALSE(app_->document()->IsModified());
  const std::string again = RunBatch(batch);
  EXPECT_NE(again.find("The window shows " + batch + " as the batch saved it."), std::string::npos)
      << again;
  const std::string saved_again = ReadFileBytes(batch);
  EXPECT_FALSE(app_->document()->IsModified());
  EXPECT_GT(Model().linker->all_tracks.size(), 100u);
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
  EXPECT_EQ(ReadFileBytes(batch), saved_again);
  EXPECT_GT(TracksIn(batch), 100u);
  EXPECT_GT(batch_tracks, 100u);
}

// From a fresh start with no project open: the window stays empty, and Save has nothing of the
// batch's to write over its file.
TEST_F(BatchWindowTest, AfterABatchFromAFreshStartTheWindowIsStillEmpty) {
  ASSERT_NO_FATAL_FAILURE(StartDeveloper());
  const std::string batch = dir_.File("batch1.tir");
  ASSERT_NO_FATAL_FAILURE(CopyTruck(batch));
  RunBatch(batch);
  const std::string batch_saved = ReadFileBytes(batch);
  EXPECT_EQ(frame()->windowTitle(), QStringLiteral("Untitled"));
  EXPECT_EQ(Model().GetFrameCount(), 0);
  EXPECT_FALSE(app_->document()->IsModified());
  // Save has no file of its own: it asks for a name (cancelled here) and writes nothing.
  const size_t asked = prompts_.FileRequests().size();
  EXPECT_TRUE(frame()->Execute(tirn::kIdSaveProject));
  EXPECT_EQ(prompts_.FileRequests().size(), asked + 1);
  EXPECT_EQ(ReadFileBytes(batch), batch_saved);
  EXPECT_GT(TracksIn(batch), 100u);
}

}  // namespace
