// How a processing run ends, as the user sees it: "Stop" holds the run while it asks, and the
// dialog's status line, the main window's status bar and the Output bar say whether the solve
// succeeded (frames, focal length, error), why it failed in the window's words, wrapped inside the
// dialog, or that it was stopped; a Load says what it loaded. Screenshots of the dialog after a
// solve, after a failure and with a long refusal go to the test's folder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/output_bar.h"
#include "app/pipeline_fixture.h"
#include "app/window_wording.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"

namespace {

using tirn::PromptAnswer;
using tirn::test::PipelineFixture;

// Answers "Really stop the process?" after keeping the question open for a while, as a user
// reading it would, and notes the current frame early in that time and at its end.
class SlowStopAnswer : public tirn::RecordingPrompts {
 public:
  explicit SlowStopAnswer(CPlayControl* play) : play_(play) {}
  PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                           tirn::PromptButtons buttons) override {
    if (text != "Really stop the process?") {
      return tirn::RecordingPrompts::ShowMessage(text, caption, buttons);
    }
    Wait(300);  // the run reaches its stop check
    frame_early = play_->GetCurrentFrame();
    Wait(1200);
    frame_late = play_->GetCurrentFrame();
    return tirn::RecordingPrompts::ShowMessage(text, caption, buttons);
  }
  int frame_early = -1;
  int frame_late = -1;

 private:
  static void Wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  CPlayControl* play_;
};

class ProcessOutcomeTest : public PipelineFixture {
 protected:
  ~ProcessOutcomeTest() override { tirn::SetMessageObserver(nullptr); }

  // Presses Stop once the run shows `frame`, from the dialog's own loop (not from inside the
  // worker's call that shows the frame).
  void StopAt(CTrackDlg& process, int frame) {
    stop_pressed_ = false;
    tirn::SetMessageObserver([this, &process, frame](QObject*, uint32_t message, uintptr_t wparam,
                                                     intptr_t) {
      if (message != tirn::kMsgViewFrame || static_cast<int>(wparam) != frame || stop_pressed_) return;
      stop_pressed_ = true;
      QTimer::singleShot(0, &process, [&process] { process.OnStop(); });
    });
  }
  std::string StatusBarText() const { return frame()->statusBar()->currentMessage().toStdString(); }
  std::string OutputText() const {
    QCoreApplication::processEvents();
    return frame()->output_bar()->pane()->toPlainText().toStdString();
  }

  bool stop_pressed_ = false;
};

TEST_F(ProcessOutcomeTest, StopHoldsTheRunWhileItAsksAndEachRunSaysHowItEnded) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(SampleFirstFrame(), 0, 59));
  SlowStopAnswer answers(play());
  tirn::SetPromptService(&answers);
  // At 160x90 the sample's focal length is not always fixed by the pictures, and its cameras do
  // not always fit the tracks; the end text then says so, which this test of stopping does not
  // judge: it needs only that the run went on to solve.
  const std::regex solved(R"(Solved: (\d+) of 60 frames, focal \d+\.\d px)"
                          R"(( \(not determined by the pictures: set it in Property > Camera > Advanced > Initial\))?)"
                          R"(, RMSE (\d+\.\d\d) px)");

  std::string first_end, second_end;
  int held_early = -1, held_late = -1;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    // 1. Stop during tracking, then Cancel: the run waits while asked and then goes on to solve.
    StopAt(process, 10);
    answers.QueueAnswer(PromptAnswer::kCancel);
    process.OnProcess();
    WaitForRun(process);
    held_early = answers.frame_early;
    held_late = answers.frame_late;
    first_end = process.end_text();
    QCoreApplication::processEvents();
    EXPECT_TRUE(process.grab().save(QStringLiteral("process-end-solved.png")));
    EXPECT_TRUE(frame()->grab().save(QStringLiteral("process-end-solved-window.png")));

    // 2. Again (the solved cameras may go), stopped with OK.
    StopAt(process, 5);
    answers.QueueAnswer(PromptAnswer::kOk);  // discard the cameras
    answers.QueueAnswer(PromptAnswer::kOk);  // really stop
    process.OnProcess();
    WaitForRun(process);
    second_end = process.end_text();
    tirn::SetMessageObserver(nullptr);
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  tirn::SetPromptService(&prompts_);

  EXPECT_TRUE(stop_pressed_);
  EXPECT_GE(held_early, 10);
  EXPECT_EQ(held_late, held_early) << "the run's frame does not move while the question is open";
  std::smatch figures;
  if (first_end.rfind("Solve failed: The cameras found reproject their tracks", 0) != 0) {
    ASSERT_TRUE(std::regex_match(first_end, figures, solved)) << first_end;
    EXPECT_GE(std::stoi(figures[1]), 55);
    EXPECT_LT(std::stod(figures[3]), 1.0);
  }
  EXPECT_EQ(second_end, "Stopped: the project is as it was before Process");
  EXPECT_EQ(StatusBarText(), second_end);
  // The Output bar shows the lines the terminal shows.
  const std::string output = OutputText();
  for (const char* line : {"Start Tracking Feature", "Finished Solving Camera", "Track Camera Time:"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line;
  }
  // The stopped tracking is no tracking that ended early, and the bar ends as the status bar does.
  EXPECT_EQ(output.find("Tracking ended early"), std::string::npos) << output;
  const size_t stopped = output.find("Tracking stopped by Stop.");
  ASSERT_NE(stopped, std::string::npos) << output;
  EXPECT_NE(output.find("Stopped: the project is as it was before Process.", stopped),
            std::string::npos)
      << output;
}

// A camera that never moves: ten copies of one picture track well but show no parallax, so the
// free-move solve refuses them; the end text says why in the solver's own words.
TEST_F(ProcessOutcomeTest, ASolveThatFailsSaysWhyInTheDialogAndTheStatusBar) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  tirn::test::ScratchDir still("tirn-still");
  for (int i = 0; i < 10; ++i) {
    std::filesystem::copy_file(SampleFirstFrame(), still.File("frame000" + std::to_string(i) + ".png"));
  }
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(still.File("frame0000.png"), 0, 9));
  std::string end;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    process.OnProcess();
    WaitForRun(process);
    end = process.end_text();
    QCoreApplication::processEvents();
    EXPECT_TRUE(process.grab().save(QStringLiteral("process-end-failed.png")));
    EXPECT_TRUE(frame()->grab().save(QStringLiteral("process-end-failed-window.png")));
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  // The window names its own control where the solve printed the command line's name.
  // The advice was tried: a copy solved as a rotating camera passed, and the text says what it found.
  EXPECT_EQ(end.rfind("Solve failed: Every pair of key frames is a turn of the camera about its "
                      "centre: the tracks show no parallax to place a moving camera. Solve it as a "
                      "rotating camera (Property > Sequence > General > Motion type \"Rotation "
                      "Only\"): so solved, the key frames fit their tracks at ",
                      0),
            0u)
      << end;
  EXPECT_EQ(StatusBarText(), end);
  EXPECT_NE(OutputText().find("Solve it as a rotating camera (ROTATION_ONLY): so solved"),
            std::string::npos);
}

// A refusal longer than the dialog is wide wraps in the status line: the dialog keeps its width,
// grows only as tall as the text needs, and its buttons stay on the screen. The main window is
// as wide as the screen, as a maximised one is, so the dialog sits in the middle of it.
TEST_F(ProcessOutcomeTest, ALongEndTextWrapsInsideTheDialog) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  const QRect screen = frame()->screen()->availableGeometry();
  frame()->setGeometry(screen.adjusted(0, 0, 0, -200));
  QCoreApplication::processEvents();
  const std::string refusal = tirn::InWindowWords(
      "Solve failed: The cameras found reproject their tracks with an RMSE of 4.81 px, while the "
      "tracks stray 0.31 px; with a varying focal length, from 461.0 to 739.0 px, they fit at 0.35 "
      "px. Solve it with a varying focal length (0x1114).");
  QRect before, after, text_area;
  std::vector<QRect> buttons;
  int text_needs = 0;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    process.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&process));
    before = process.frameGeometry();
    process.status_line()->ShowText(QString::fromStdString(refusal));
    QCoreApplication::processEvents();
    after = process.frameGeometry();
    text_area = process.status_line()->geometry();
    text_needs = process.status_line()->heightForWidth(text_area.width());
    for (QWidget* button :
         std::initializer_list<QWidget*>{process.process_button(), process.exit_button()}) {
      buttons.push_back(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
    }
    EXPECT_TRUE(process.grab().save(QStringLiteral("process-long-refusal.png")));
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdSolveCamera));
  EXPECT_EQ(after.width(), before.width()) << "the dialog keeps its width";
  EXPECT_EQ(after.left(), before.left());
  EXPECT_GT(after.height(), before.height()) << "the wrapped text takes rows of its own";
  EXPECT_TRUE(screen.contains(after)) << "the dialog is on the screen";
  EXPECT_GE(text_area.height(), text_needs) << "the whole text shows, no row cut";
  for (const QRect& button : buttons) EXPECT_TRUE(screen.contains(button)) << "a button off screen";
}

// A Load says what it loaded in the status bar, in the place of the last run's end text, which
// spoke of the project before; a load that fails leaves no such text either.
TEST_F(ProcessOutcomeTest, ALoadSaysWhatItLoaded) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  const std::string project = TruckTruthProject();
  frame()->statusBar()->showMessage(QStringLiteral("Solve failed: the cameras do not fit."));
  prompts_.QueueFile(tirn::FileAnswer{project, true});
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject));
  ASSERT_EQ(Model().GetFrameCount(), 40);
  EXPECT_EQ(StatusBarText(), "Loaded: truth.tir, 40 frames, 40 cameras");

  frame()->statusBar()->showMessage(QStringLiteral("Solve failed: the cameras do not fit."));
  tirn::test::ScratchDir dir("tirn-load-status");
  const std::string broken = dir.File("broken.tir");
  std::ofstream(broken) << "not a project\n";
  prompts_.QueueFile(tirn::FileAnswer{broken, true});
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject));
  EXPECT_EQ(StatusBarText(), "");
}

// An adjustment alone polls for Stop between its key-frame refinements: Stop ends it there, long
// before the refinements of a whole shot are done.
TEST_F(ProcessOutcomeTest, StopEndsAnAdjustmentAloneAtItsNextCheck) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), true));
  Model().linked_key_frames.clear();
  for (int32_t f = 0; f < Model().GetFrameCount(); ++f) Model().linked_key_frames.push_back(f);
  Model().full_adjust_iterations = 5;
  const uint64_t digest = Model().ContentDigest();
  std::string end, printed;
  prompts_.QueueAnswer(PromptAnswer::kOk);  // really stop
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    // Stop once the adjustment has shown its stage: a Stop before it would end the run before the
    // adjustment starts, which a loaded machine can make happen.
    bool asked = false;
    QObject::connect(process.status_line(), &tirn::StatusLine::textShown, &process,
                     [&process, &asked](const QString&) {
                       if (asked) return;
                       asked = true;
                       QTimer::singleShot(0, &process, [&process] { process.OnStop(); });
                     });
    printed = tirn::test::CaptureStdout([&] {
      process.OnProcess();
      WaitForRun(process);
    });
    end = process.end_text();
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdAdjustCamera));
  EXPECT_EQ(end, "Stopped: the project is as it was before Process");
  EXPECT_EQ(Model().ContentDigest(), digest) << "the refinements made before the Stop are undone";
  const std::regex stopped(R"(Adjustment stopped after (\d) of 5 key-frame refinements\.)");
  std::smatch done;
  ASSERT_TRUE(std::regex_search(printed, done, stopped)) << printed;
  EXPECT_LE(std::stoi(done[1]), 1) << "Stop is answered at the first check after the question";
}

}  // namespace
