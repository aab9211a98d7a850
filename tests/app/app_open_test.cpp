// Opening files from the command line and by dropping them on the window: projects load, other
// files and damaged projects are refused with a message and leave the project as it was.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/app_fixture.h"
#include "app/tirn_doc.h"
#include "base/atomic_file.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "support/child_process.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "views/view_tool_bar.h"

namespace {

using tirn::test::AppFixture;

class AppOpenTest : public AppFixture {
 protected:
  AppOpenTest() {
    tirn::test::HeapModel model;
    tirn::test::BuildSampleProject(*model, dir_.path().string(), true);
    project_ = dir_.File("sample.tir");
    EXPECT_TRUE(model->SaveProject(project_));
    binary_ = dir_.File("sample.tirb");
    EXPECT_TRUE(model->SaveProject(binary_));
    tirn::test::WriteFileBytes(dir_.File("notes.txt"), "not a project\n");
    tirn::test::WriteFileBytes(dir_.File("damaged.tir"),
                               "#camera track project file\n<Image Sequence>\nbroken\n");
  }

  void Drop(const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame(), &drop);
  }

  int Frames() const { return tirn::GlobalModel()->GetFrameCount(); }

  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;  // project loads move the current directory
  std::string project_;
  std::string binary_;
};

TEST_F(AppOpenTest, DroppedProjectsLoadWithTheirFramesIntoThePlayRange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string& path : {project_, binary_}) {
    SCOPED_TRACE(path);
    Drop(path);
    EXPECT_EQ(Frames(), 10);
    EXPECT_EQ(frame()->windowTitle().toStdString(), path);
    EXPECT_EQ(play()->GetFrameCount(), 10);
    EXPECT_EQ(play()->GetCurrentFrame(), 0);
    EXPECT_EQ(frame()->view_tool_bar()->frame_count(), 10);
    EXPECT_EQ(app_->profile()->recent_files()->entries().front(), path);
  }
  EXPECT_TRUE(prompts_.Messages().empty());
}

TEST_F(AppOpenTest, OtherFilesAndDamagedProjectsAreRefusedOnceAndTheProjectStays) {
  // A project cut short before its cameras, a folder and a pipe named like projects.
  const std::string whole = tirn::test::ReadFileBytes(project_);
  tirn::test::WriteFileBytes(dir_.File("cut.tir"), whole.substr(0, whole.find("<Camera Track>")));
  // The first number of frame 3's pose (the line after its focal length) made "nan": it used to
  // load as 0, leaving a pose that is no rotation.
  const size_t block = whole.find("<FRAME3>\n");
  ASSERT_NE(block, std::string::npos);
  const size_t pose = whole.find('\n', block + 9) + 1;
  const size_t first_end = whole.find_first_of("\t ", pose);
  const int pose_line = 1 + static_cast<int>(std::count(whole.begin(), whole.begin() + pose, '\n'));
  tirn::test::WriteFileBytes(dir_.File("nan.tir"),
                             whole.substr(0, pose) + "nan" + whole.substr(first_end));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("folder.tirb")));
  ASSERT_EQ(mkfifo(dir_.File("pipe.tir").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  Drop(project_);
  ASSERT_EQ(Frames(), 10);
  const QString title = frame()->windowTitle();
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {dir_.File("notes.txt"), "is not a TIRN project"},
      {dir_.File("damaged.tir"), "Cannot load the project file"},
      {dir_.File("cut.tir"), "<Camera Track> is missing"},
      {dir_.File("nan.tir"), "line " + std::to_string(pose_line) +
                                 ": the camera pose of frame 3 is \"nan\", not a finite number"},
      {dir_.File("missing.tir"), "No such file or directory"},
      {dir_.File("folder.tirb"), "it is a folder"},
      {dir_.File("pipe.tir"), "it is a pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = prompts_.Messages().size();
    Drop(c.path);
    ASSERT_EQ(prompts_.Messages().size(), before + 1) << "one message per failed open";
    EXPECT_NE(prompts_.Messages().back().text.find(c.path), std::string::npos);
    EXPECT_NE(prompts_.Messages().back().text.find(c.says), std::string::npos)
        << prompts_.Messages().back().text;
    EXPECT_EQ(Frames(), 10);
    EXPECT_EQ(frame()->windowTitle(), title);
    EXPECT_EQ(play()->GetFrameCount(), 10);
  }
  EXPECT_EQ(app_->profile()->recent_files()->entries().size(), 1u);
}

TEST_F(AppOpenTest, AnInterruptedSaveLeavesNoTemporaryBehind) {
  // The application installs its handler at start unless SIGINT came ignored from the shell.
  tirn::test::ResetInterruptSignalsToDefault();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string target = dir_.File("saving.tir");
  tirn::test::WriteFileBytes(target, "previous");
  tirn::AtomicFileWriter writer(target);
  ASSERT_TRUE(writer.WriteText("half of a project"));
  ASSERT_EQ(std::fflush(writer.Stream()), 0);
  const std::string temporary = writer.TemporaryPath();
  ASSERT_TRUE(std::filesystem::exists(temporary));
  // The application's handler, inherited by a child that is interrupted in the middle of the save.
  const tirn::test::ChildResult result = tirn::test::RunInChild(
      [] {
        raise(SIGINT);
        return 0;
      },
      20.0);
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(tirn::test::ReadFileBytes(target), "previous");
}

TEST_F(AppOpenTest, CommandLineOpensAProjectAndAFailedOpenStillShowsTheEmptyWindow) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", QString::fromStdString(project_)}));
  EXPECT_EQ(Frames(), 10);
  EXPECT_EQ(frame()->windowTitle().toStdString(), project_);
  Stop();

  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "-style", QString::fromStdString(dir_.File("missing.tir"))}));
  EXPECT_TRUE(frame()->isVisible());
  EXPECT_EQ(frame()->windowTitle(), "Untitled");
  EXPECT_EQ(Frames(), 0);
  ASSERT_FALSE(prompts_.Messages().empty());
}

TEST_F(AppOpenTest, ObjectFileButtonsReachTheViewAndTheApplicationKeepsItsOwnOpenAndSave) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The buttons open and save virtual-object files in the view, which wants a solved camera.
  EXPECT_TRUE(frame()->Execute(tirn::kIdOpenVirtualObjects));
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages().back().text, "Error: No camera!");
  EXPECT_TRUE(prompts_.FileRequests().empty());

  // The application's own handlers of the two ids, behind the view: without a sequence the VRML
  // command stops at its message.
  app_->OnVrmlFileCommand();
  ASSERT_EQ(prompts_.Messages().size(), 2u);
  EXPECT_EQ(prompts_.Messages().back().text, "Load image sequence first, please.");
  EXPECT_TRUE(prompts_.FileRequests().empty());

  Drop(project_);
  ASSERT_EQ(Frames(), 10);
  const QString title = frame()->windowTitle();
  const std::string vrml = dir_.File("scene.wrl");
  tirn::test::WriteFileBytes(vrml, "#VRML V2.0 utf8\n");
  prompts_.QueueFile(tirn::FileAnswer{vrml, true});
  app_->OnVrmlFileCommand();
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  const tirn::FileRequest asked = prompts_.FileRequests().back();
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.default_extension, "wrl");
  EXPECT_EQ(asked.filter, "VRML Files(*.wrl)|*.wrl||");
  EXPECT_EQ(asked.title, "") << "string 59142 is not in the table";
  // The chosen file reaches the document's open, which is not a project's: refused, project kept.
  EXPECT_NE(prompts_.Messages().back().text.find(vrml), std::string::npos);
  EXPECT_EQ(Frames(), 10);
  EXPECT_EQ(frame()->windowTitle(), title);

  // Saving the data-less document writes an empty file where the user says, never over the
  // opened project.
  const std::string saved = dir_.File("document.out");
  prompts_.QueueFile(tirn::FileAnswer{saved, true});
  app_->OnDocumentCommand42772();
  EXPECT_TRUE(prompts_.FileRequests().back().save);
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(std::filesystem::file_size(saved), 0u);
  EXPECT_GT(std::filesystem::file_size(project_), 0u);
  const size_t messages = prompts_.Messages().size();
  prompts_.QueueFile(tirn::FileAnswer{dir_.File("no/such/folder/document.out"), true});
  app_->OnDocumentCommand42772();
  ASSERT_EQ(prompts_.Messages().size(), messages + 1);
  EXPECT_NE(prompts_.Messages().back().text.find("Failed to save"), std::string::npos);
}

TEST(TirnDocPaths, ProjectPathsAreRecognisedByTheirExtension) {
  struct Row {
    const char* path;
    bool project;
  };
  const Row rows[] = {{"/a/b.tir", true},   {"/a/b.tirb", true},     {"/a/B.TIR", true},
                      {"old.tirp", true},   {"/x.tirp/y", true},  {"/a/b.txt", false},
                      {"/a.tir/b", false},  {"/a/b.TIRP", false},  {"/a/b.tirx", false},    {"noextension", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(CTirnDoc::IsProjectPath(row.path), row.project);
  }
}

}  // namespace
