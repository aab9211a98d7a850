// A user's road through the application on kit sequences: import through the sheet, Quick Track
// with progress and stage texts, Stop, Save As, Load, Save and Export, with a screenshot of the
// main window after each step (in the test's working folder), what the explorer tells the
// inspector at each step, and the explorer and time line after the solve.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <fstream>
#include <mutex>
#include <regex>
#include <vector>

#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/pipeline_fixture.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/scene_model.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"
#include "views/time_line_rows_check.h"
#include "views/tirn_view.h"
#include "views/view_tool_bar.h"

namespace {

using tirn::test::PipelineFixture;

// The defaulted comparison lets whole lists be checked with one EXPECT_EQ, so order, number and
// parameter of the messages all count. The observer's fourth argument is not kept and no test here
// compares it.
struct TreeMessage {
  uint32_t message;
  uintptr_t wparam;
  friend bool operator==(const TreeMessage&, const TreeMessage&) = default;
};

// Adds a message recorder and screenshots to the shared fixture. The recorder is off until a test
// calls WatchProjectTree; the failed-load test never does, and the Stop test sets an observer of
// its own.
class PipelineRunTest : public PipelineFixture {
 protected:
  // The observer holds `this` and writes into the two lists below. This body runs before the
  // members are destroyed, so a message sent during teardown no longer reaches them.
  ~PipelineRunTest() override { tirn::SetMessageObserver(nullptr); }

  // Records the explorer messages that reach the project tree, and what the tree passes on to
  // its listener, the inspector.
  void WatchProjectTree() {
    // Both addresses are looked up once and then only compared with each message's target. The
    // main window has to exist already, so call this after the application has started.
    QObject* tree = frame()->project_bar()->GetTreeWnd();
    QObject* inspector = frame()->property_bar()->sheet();
    tirn::SetMessageObserver([this, tree, inspector](QObject* target, uint32_t message,
                                                     uintptr_t wparam, intptr_t) {
      if (target == tree) tree_messages_.push_back({message, wparam});
      // Frame messages are left out of the list. Their number depends on how many frames a step
      // shows, and the tests compare this list exactly.
      if (target == inspector && message != tirn::kMsgInspectorFrame) {
        inspector_messages_.push_back({message, wparam});
      }
    });
  }

  // The pictures of the project bar and the time-line bar, their tracks opened.
  void ExplorerPictures() {
    // Enlarges the window so that the opened trees fit in the pictures, and leaves it that way:
    // the caller sets its own size again afterwards. The events are processed so that the new
    // layout is in force before anything is grabbed.
    frame()->setGeometry(0, 0, 1400, 900);
    frame()->resizeDocks({frame()->time_line_bar()}, {360}, Qt::Vertical);
    QCoreApplication::processEvents();
    for (CCommandTreeWnd* tree :
         {frame()->project_bar()->GetTreeWnd(), frame()->time_line_bar()->tree()}) {
      tree->expandItem(tree->auto_tracks_group());
      tree->expandItem(tree->auto_tracks_group()->child(0));
    }
    // The lower tree has less height, so its sequences are folded away and the automatic tracks
    // scrolled into sight. Raising the bar brings it to the front if it shares its place with
    // another dock.
    CCommandTreeWnd* lower = frame()->time_line_bar()->tree();
    lower->collapseItem(lower->sequences_group());
    lower->scrollToItem(lower->auto_tracks_group());
    frame()->time_line_bar()->raise();
    QCoreApplication::processEvents();
    const auto folder = screenshot_folder_;
    EXPECT_TRUE(frame()->project_bar()->grab().save(
        QString::fromStdString((folder / "explorer.png").string())));
    EXPECT_TRUE(frame()->time_line_bar()->grab().save(
        QString::fromStdString((folder / "time-line.png").string())));
  }

  // Into the test's working folder, which a project load leaves for the project's own.
  void Screenshot(const char* name) {
    // Lets pending repaints and layout changes happen first, so that the picture shows the state
    // after the step and not the one before it.
    QCoreApplication::processEvents();
    const std::string path = (screenshot_folder_ / name).string();
    EXPECT_TRUE(frame()->grab().save(QString::fromStdString(path))) << path;
  }

  // The line comes back without its line break. A file that cannot be opened gives an empty
  // string, so the caller's comparison fails instead of an exception ending the test.
  static std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
  }

  // Both lists only grow while the observer is set. Clear the two together before a step whose
  // messages are to be compared, or the earlier step's messages are still in front.
  std::vector<TreeMessage> tree_messages_;
  std::vector<TreeMessage> inspector_messages_;
  // Taken when the fixture is built, before the test body can load a project and so move the
  // current folder.
  const std::filesystem::path screenshot_folder_ = std::filesystem::current_path();
};

// What the process dialog showed during one run.
struct RunRecord {
  std::vector<std::string> status_texts;
  std::vector<int> bar_values;
  std::vector<int> inspector_frames;
  int time_line_frames = 0;
  // Each shown frame is and-ed in, so one false result stays. With no frames at all it remains
  // true, which is why the frame counts are checked separately.
  bool frames_on_gui_thread = true;
};

// One long test because each step works on what the last one left: the solve needs the import,
// Save As needs the solved model, and Load, Save and Export use the saved file or the project read
// from it.
TEST_F(PipelineRunTest, ImportQuickTrackSaveLoadAndExport) {
  // An ASSERT that fails inside a helper leaves only the helper. The wrapper makes the test stop
  // too, instead of going on without a window.
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  const std::string first_image = TruckFirstFrame();
  tirn::test::ScratchDir dir("tirn-pipeline-run");
  WatchProjectTree();

  // 1. Import: the sheet counts the 40 pictures from the chosen one.
  prompts_.QueueFile(tirn::FileAnswer{first_image, true});
  int counted = 0;
  int end_shown = 0;
  // The script has to be waiting before Execute opens the sheet. It copies the page's values into
  // locals of the test, which are checked once the command has returned.
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& sheet = dynamic_cast<CImportSeqSheet&>(dialog);
    sheet.page().OnBrowse();
    counted = sheet.page().file_count;
    end_shown = sheet.page().end_frame;
    sheet.ClickOk();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  EXPECT_EQ(counted, 40);
  // Frames are numbered from 0, so 40 pictures end at frame 39.
  EXPECT_EQ(end_shown, 39);
  EXPECT_EQ(Model().GetFrameCount(), 40);
  EXPECT_EQ(play()->GetFrameCount(), 40);
  EXPECT_EQ(play()->GetCurrentFrame(), 0);
  EXPECT_EQ(frame()->view_tool_bar()->frame_count(), 40);
  // The tree itself gets a single message for the import, while the inspector gets five, in the
  // order listed below.
  EXPECT_EQ(tree_messages_, (std::vector<TreeMessage>{{tirn::kMsgSequenceItem, 2}}));
  EXPECT_EQ(inspector_messages_,
            (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 2}, {tirn::kMsgSequenceItem, 2},
                                      {tirn::kMsgSequenceItem, 0}, {tirn::kMsgCameraItem, 2},
                                      {tirn::kMsgCameraItem, 0}}))
      << "the sequence rebuild tells the inspector each item";
  Screenshot("pipeline-1-import.png");

  // 2. Ctrl+Q, Process: the three stages in order, their texts, a full bar, the frames shown.
  tree_messages_.clear();
  inspector_messages_.clear();
  RunRecord run;
  QObject::connect(frame()->time_line_bar()->time_line(), &CTimeLineCtrl::currentFrameShown,
                   frame(), [&](int) {
                     ++run.time_line_frames;
                     run.frames_on_gui_thread &= QThread::currentThread() == qApp->thread();
                   });
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    // These connections are made before OnProcess, so that the first stage text and the first bar
    // value are recorded as well.
    QObject::connect(process.status_line(), &tirn::StatusLine::textShown,
                     [&](const QString& text) { run.status_texts.push_back(text.toStdString()); });
    QObject::connect(process.progress_bar(), &QProgressBar::valueChanged,
                     [&](int value) { run.bar_values.push_back(value); });
    // The inspector belongs to the main window and outlives this dialog. With the dialog as
    // context the connection ends with it, so frames shown in later steps are not counted as part
    // of this run.
    QObject::connect(frame()->property_bar()->sheet(), &CPropertySheetXPWnd::currentFrameShown,
                     &process, [&](int shown) {
                       run.inspector_frames.push_back(shown);
                       run.frames_on_gui_thread &= QThread::currentThread() == qApp->thread();
                     });
    process.OnProcess();
    // OnProcess returns while the work is still going on; WaitForRun then serves events until it
    // ends. A failure here leaves only this script, not the test.
    ASSERT_TRUE(process.IsRunning());
    QTest::qWait(1);
    WaitForRun(process);
    // The Project bar counts the new tracks as the status bar tells of the solve, before the
    // dialog closes.
    CCommandTreeWnd* tree = frame()->project_bar()->GetTreeWnd();
    // The group's label ends in the total, so with 120 tracks the text searched for is "/120)".
    // The slash and the bracket keep a total of 20 from matching inside 120. A model without a
    // linker counts as 0 tracks.
    const size_t tracks = Model().linker ? Model().linker->all_tracks.size() : 0;
    EXPECT_NE(tree->auto_tracks_group()->text(0).toStdString().find("/" + std::to_string(tracks) + ")"),
              std::string::npos)
        << tree->auto_tracks_group()->text(0).toStdString();
    QCoreApplication::processEvents();
    QTest::qWait(1);
    // A bare file name is enough here: no project has been loaded yet, so the current folder is
    // still the test's working folder.
    EXPECT_TRUE(frame()->grab().save(QStringLiteral("pipeline-2-process-dialog.png")));
    EXPECT_TRUE(process.grab().save(QStringLiteral("pipeline-2-process-dialog-box.png")));
    process.ClickCancel();
  });
  // Goes through the keyboard shortcut instead of Execute. The key press returns only after the
  // script has closed the dialog, so the captured text covers the whole run.
  const std::string printed = tirn::test::CaptureStdout(
      [&] { QTest::keyClick(frame(), Qt::Key_Q, Qt::ControlModifier); });
  EXPECT_EQ(dialogs_.titles().back(), "Track Dialog");
  // Each search starts where the previous text was found, so the texts must appear in this order.
  // A text that is printed, but too early, fails like a missing one.
  size_t at = 0;
  for (const char* line : {"Start Tracking Feature\n", "Feature Tracking Running time:",
                           "Finished Tracking Feature\n", "Start Selecting Key Frames\n",
                           "Finished Selecting Key Frames\n", "Start Solving Camera\n",
                           "Finished Solving Camera\n"}) {
    SCOPED_TRACE(line);
    const size_t found = printed.find(line, at);
    ASSERT_NE(found, std::string::npos) << printed.substr(at, 3000);
    at = found;
  }
  // Must hold before the first three texts are taken by iterator and the fourth by index. The
  // first three are fixed wording; the fourth contains computed figures and is matched by a
  // pattern that has to cover all of it.
  ASSERT_EQ(run.status_texts.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(run.status_texts.begin(), run.status_texts.begin() + 3),
            (std::vector<std::string>{"Processing: Track Feature...",
                                      "Processing: Select Golden Tracks and Key Frames...",
                                      "Processing: Solve Camera..."}));
  // A truck moves sideways without turning: its pictures cannot tell the focal length.
  EXPECT_TRUE(std::regex_match(
      run.status_texts[3],
      std::regex(R"(Solved: 40 of 40 frames, focal \d+\.\d px \(not determined by the pictures: )"
                 R"(give it under Camera\), RMSE \d+\.\d\d px)")))
      << run.status_texts[3];
  // The largest value is read through an iterator next, which an empty list would not allow.
  ASSERT_FALSE(run.bar_values.empty());
  EXPECT_GE(*std::max_element(run.bar_values.begin(), run.bar_values.end()), 95);
  for (int value : run.bar_values) EXPECT_TRUE(value >= 0 && value <= 100) << value;
  // The bound is one below the 40 frames of the sequence. Only the number of frames shown is
  // checked, not which ones, and a frame shown twice counts twice.
  EXPECT_GE(run.inspector_frames.size(), 39u) << "the tracker shows every frame it tracks";
  EXPECT_GE(run.time_line_frames, 39);
  EXPECT_TRUE(run.frames_on_gui_thread);
  EXPECT_EQ(tree_messages_, (std::vector<TreeMessage>{{tirn::kMsgAutoTrackItem, 2}}))
      << "a run that tracked rebuilds the automatic-track items";
  // The same list as after the import, with the automatic-track item added between the sequence
  // and the camera.
  EXPECT_EQ(inspector_messages_,
            (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 2}, {tirn::kMsgSequenceItem, 2},
                                      {tirn::kMsgSequenceItem, 0}, {tirn::kMsgAutoTrackItem, 2},
                                      {tirn::kMsgCameraItem, 2}, {tirn::kMsgCameraItem, 0}}));
  ASSERT_TRUE(Model().linker);
  EXPECT_GT(Model().linker->all_tracks.size(), 100u);
  EXPECT_GT(Model().linker->selected_tracks.size(), 50u);
  EXPECT_GE(Model().linked_key_frames.size(), 3u);
  // The cameras the run solved, against the ones the sequence was rendered with.
  ASSERT_TRUE(Model().IsCameraSolved());
  // The truth is read into a model of its own, so the solved project in the application stays as
  // it is for the comparison and the steps that follow.
  CameraMotion truth;
  ASSERT_TRUE(truth.LoadProject(TruckTruthProject(), false));
  tirn::kit::CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(tirn::kit::EvaluateCameras(tirn::kit::ModelCameras(truth),
                                         tirn::kit::ModelCameras(Model()), {}, &evaluation,
                                         &error))
      << error;
  // All 40 frames have to take part, since the limits below are on the largest error of the frames
  // compared: one badly placed camera is enough to fail, which a mean could hide.
  EXPECT_EQ(evaluation.frames_posed, 40);
  EXPECT_LT(evaluation.centre.max, 0.01);
  EXPECT_LT(evaluation.rotation.max, 0.2);
  Screenshot("pipeline-2-quick-track.png");
  ExplorerPictures();
  // Counts the rows that were compared, so that a check that found no rows to look at does not
  // pass.
  int rows = 0;
  EXPECT_TRUE(tirn::test::RowsMatchObservations(*frame()->time_line_bar(), Model(), &rows));
  EXPECT_GE(rows, 3) << "the rows of the solved project's tracks were looked at";
  frame()->setGeometry(0, 0, 800, 600);

  // 4. Save As, Load, Save.
  tree_messages_.clear();
  inspector_messages_.clear();
  const std::string saved = dir.File("s.tir");
  prompts_.QueueFile(tirn::FileAnswer{saved, true});
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProjectAs));
  const tirn::FileRequest save_request = prompts_.FileRequests().back();
  EXPECT_TRUE(save_request.save);
  EXPECT_EQ(save_request.title, "Save Project");
  EXPECT_EQ(save_request.default_extension, "tir");
  EXPECT_EQ(frame()->windowTitle(), "s.tir");
  EXPECT_EQ(tree_messages_, (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 3}}));
  EXPECT_EQ(inspector_messages_, (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 3}}));
  // The tree shows the project's name without the extension: "s" for s.tir.
  EXPECT_EQ(frame()->project_bar()->GetTreeWnd()->project_node()->text(0), "s");
  EXPECT_EQ(FirstLine(saved), "#camera track project file");
  Screenshot("pipeline-4-save-as.png");

  tree_messages_.clear();
  inspector_messages_.clear();
  prompts_.QueueFile(tirn::FileAnswer{saved, true});
  const std::string loading =
      tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject)); });
  const tirn::FileRequest load_request = prompts_.FileRequests().back();
  EXPECT_FALSE(load_request.save);
  EXPECT_EQ(load_request.title, "Load Project");
  EXPECT_EQ(load_request.default_extension, "tirp");
  EXPECT_TRUE(load_request.offer_feature_descriptor);
  EXPECT_EQ(loading.substr(0, 2), "1\n") << "the state of the descriptor box comes first";
  EXPECT_NE(loading.find("Load project time:"), std::string::npos) << loading;
  // The title is now the whole path, where Save As had set the bare file name.
  EXPECT_EQ(frame()->windowTitle().toStdString(), saved);
  EXPECT_EQ(tree_messages_, (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 2}}));
  EXPECT_EQ(inspector_messages_,
            (std::vector<TreeMessage>{{tirn::kMsgProjectItem, 2}, {tirn::kMsgSequenceItem, 2},
                                      {tirn::kMsgSequenceItem, 0}, {tirn::kMsgAutoTrackItem, 2},
                                      {tirn::kMsgCameraItem, 2}, {tirn::kMsgCameraItem, 0}}));
  EXPECT_EQ(Model().GetFrameCount(), 40);
  EXPECT_LT((frame()->view()->saved_transform().pivot - MeanScenePoint()).norm(), 1e-9)
      << "a loaded project places the view's scene anew";
  Screenshot("pipeline-4-load.png");

  // Read before the second save, which overwrites the same file. Equal bytes afterwards mean that
  // loading and saving again lost or changed nothing that the file holds.
  const std::string first_bytes = tirn::test::ReadFileBytes(saved);
  const size_t requests = prompts_.FileRequests().size();
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
  EXPECT_EQ(prompts_.FileRequests().size(), requests) << "a saved project is saved without asking";
  EXPECT_EQ(tirn::test::ReadFileBytes(saved), first_bytes);

  // 5. Export the cameras and points as a camera text file.
  const std::string exported = dir.File("c.txt");
  // The export options travel with the file answer, because the request for the file name offers
  // them too.
  tirn::FileAnswer export_answer{exported, true};
  export_answer.export_cameras = true;
  export_answer.export_points = true;
  export_answer.export_scale = 1.0;
  prompts_.QueueFile(export_answer);
  ASSERT_TRUE(frame()->Execute(tirn::kIdExport));
  const tirn::FileRequest export_request = prompts_.FileRequests().back();
  EXPECT_EQ(export_request.title, "Export Data");
  EXPECT_TRUE(export_request.offer_export_options);
  EXPECT_EQ(export_request.default_extension, "");
  EXPECT_EQ(FirstLine(exported),
            "#Camera Parameters: K   R   T ------  X_world = R X_camera + T");
  Screenshot("pipeline-5-export.png");
}

TEST_F(PipelineRunTest, ALoadThatFailsSaysWhyOnceAndKeepsTheProject) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // Loaded directly, without a dialog, to have a project with known title, frames and points that
  // the failed loads must leave alone.
  ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), true));
  const QString title = frame()->windowTitle();
  tirn::test::ScratchDir dir("tirn-pipeline-load");
  std::filesystem::create_directory(dir.File("folder.tir"));
  // The file starts with the same first line as a saved project, then opens a section and ends
  // without closing it.
  tirn::test::WriteFileBytes(dir.File("cut.tir"), "#camera track project file\n<Image Sequence>\n");
  struct Row {
    std::string path;
    const char* said;
  };
  const Row rows[] = {{dir.File("folder.tir"), "it is a folder"},
                      {dir.File("cut.tir"), "is not closed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const size_t messages = prompts_.Messages().size();
    prompts_.QueueFile(tirn::FileAnswer{row.path, true});
    // The command counts as executed even though the load fails; the failure shows only in the
    // message.
    ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject));
    ASSERT_EQ(prompts_.Messages().size(), messages + 1) << "one message per failed load";
    EXPECT_NE(prompts_.Messages().back().text.find(row.said), std::string::npos)
        << prompts_.Messages().back().text;
    EXPECT_EQ(frame()->windowTitle(), title);
    EXPECT_EQ(Model().GetFrameCount(), 40);
    EXPECT_LT((frame()->view()->saved_transform().pivot - MeanScenePoint()).norm(), 1e-9)
        << "the view's scene is placed anew from the project that stays";
  }
  // MeanScenePoint returns zero when there are no points. A mean away from zero shows that the
  // comparisons above were made against real points.
  EXPECT_GT(MeanScenePoint().norm(), 0.0);
}

TEST_F(PipelineRunTest, StopDuringTrackingLeavesTheSequenceUntrackedAndProcessRunsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(SampleFirstFrame(), 0, 59));
  ASSERT_EQ(Model().GetFrameCount(), 60);

  std::vector<std::string> statuses;
  // The starting values are the opposite of what is expected below, so a script that never ran
  // makes the test fail.
  size_t tracks_after_stop = 1;
  bool solve_ran_after_stop = true;
  size_t tracks_after_rerun = 0;
  bool ignored_escape = false;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    QObject::connect(process.status_line(), &tirn::StatusLine::textShown,
                     [&](const QString& text) { statuses.push_back(text.toStdString()); });
    bool stopped = false;
    // Stopping when frame 10 of the 60 is shown puts the stop in the middle of tracking, however
    // fast the machine is. The flag makes it a single request, even if that frame is announced
    // again.
    tirn::SetMessageObserver([&](QObject*, uint32_t message, uintptr_t wparam, intptr_t) {
      if (message == tirn::kMsgViewFrame && wparam == 10 && !stopped) {
        stopped = true;
        process.OnStop();
      }
    });
    process.OnProcess();
    // While it runs only Stop answers: Escape, the close box and Exit change nothing.
    QTest::keyClick(&process, Qt::Key_Escape);
    process.close();
    process.ClickCancel();
    EXPECT_FALSE(process.ended());
    EXPECT_TRUE(process.IsRunning());
    EXPECT_FALSE(process.stop_button()->isHidden());
    EXPECT_TRUE(process.stop_button()->isEnabled());
    EXPECT_FALSE(process.exit_button()->isEnabled());
    EXPECT_FALSE(process.exit_button()->isHidden());
    EXPECT_TRUE(process.process_button()->isHidden());
    // Only tells that the script came this far; the checks above report their own failures.
    ignored_escape = true;
    WaitForRun(process);
    // The observer refers to `stopped`, a local of this script, so it has to be removed before the
    // script returns.
    tirn::SetMessageObserver(nullptr);
    EXPECT_TRUE(stopped);
    tracks_after_stop = Model().linker ? Model().linker->all_tracks.size() : 0;
    solve_ran_after_stop = (Model().GetStatus() & tirn::kStatusSolved) != 0;
    EXPECT_FALSE(process.process_button()->isHidden());

    // The second run starts from the same dialog, without opening it again, so it also shows that
    // a stopped run leaves the dialog usable.
    process.OnProcess();
    WaitForRun(process);
    tracks_after_rerun = Model().linker ? Model().linker->all_tracks.size() : 0;
    process.ClickCancel();
  });
  const std::string printed = tirn::test::CaptureStdout(
      [&] { ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack)); });
  EXPECT_TRUE(ignored_escape);
  EXPECT_EQ(prompts_.Messages().front().text, "Really stop the process?");
  EXPECT_EQ(prompts_.Messages().front().buttons, tirn::PromptButtons::kOkCancel);
  EXPECT_EQ(tracks_after_stop, 0u) << "the sequence had no tracks before Process";
  EXPECT_FALSE(solve_ran_after_stop) << "no stage after the stopped one runs";
  // Only the first two texts belong to the stopped run; whatever follows comes from the second
  // one.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "Processing: Track Feature...");
  EXPECT_EQ(statuses[1], "Stopped: the project is as it was before Process");
  EXPECT_GT(tracks_after_rerun, 0u);
  // Looks for the first key-frame selection and compares it with the last start of tracking, which
  // is the second run's. Had the stopped run gone on to select key frames, that first selection
  // would stand before the second start.
  const size_t first_select = printed.find("Start Selecting Key Frames");
  EXPECT_GT(first_select, printed.find("Finished Tracking Feature"));
  EXPECT_GT(first_select, printed.rfind("Start Tracking Feature"))
      << "only the second run selects key frames";
  Screenshot("pipeline-3-stop.png");
}

}  // namespace
