// The play control: the order in which a new frame reaches the displays, refused frames, the
// frame count, stepping and playback at both ends in every loop mode.
#include "views/play_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "app/controls/slider_ctrl.h"
#include "app/controls/tool_bar_ex.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "platform/window_timer.h"
#include "support/gui_test_app.h"
#include "views/time_line_ctrl.h"
#include "views/view_tool_bar.h"

namespace {

// Logs each message with the frame it carries and the play control's frame at that moment.
class LoggingWindow : public QObject, public tirn::MessageReceiver, public tirn::TimerWindow {
 public:
  // Both pointers are borrowed, so the log and the play control must outlive this window. The
  // timer callback ignores the timer's id: whichever timer fires advances playback through
  // OnTimerStep.
  LoggingWindow(std::string name, std::vector<std::string>* log, CPlayControl* play)
      : name_(std::move(name)), log_(log), play_(play), timers_([this](int) { play_->OnTimerStep(); }) {}
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    // The view's message carries the frame in wparam; the other message logged here, the
    // inspector's, carries it in lparam.
    const long frame = message == tirn::kMsgViewFrame ? static_cast<long>(wparam) : lparam;
    // The play control is asked for its frame during delivery, so "was" tells whether the message
    // came before or after the new frame was stored: "inspector 4 (was 0)" is before, "view 4 (was
    // 4)" after.
    log_->push_back(name_ + " " + std::to_string(frame) + " (was " +
                    std::to_string(play_->GetCurrentFrame()) + ")");
    return 0;
  }
  // Starts a real timer and also notes the call, so a test can let the event loop run playback or
  // just compare the requests, such as "set 9999 40".
  void SetTimer(int id, int period_ms) override {
    timers_.Set(id, period_ms);
    timer_calls.push_back("set " + std::to_string(id) + " " + std::to_string(period_ms));
  }
  void KillTimer(int id) override {
    timers_.Kill(id);
    timer_calls.push_back("kill " + std::to_string(id));
  }
  bool IsTimerActive(int id) const override { return timers_.IsActive(id); }
  std::vector<std::string> timer_calls;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  CPlayControl* play_;
  tirn::WindowTimers timers_;
};

// Seven buttons under the resource id the view tool bar looks up. The last test counts both the
// bar's actions and its images against this list.
tirn::ResourceSet PlayButtons() {
  tirn::ResourceSet set;
  set.AddToolBar({CViewToolBar::kButtonsResource,
                  {{tirn::kIdGotoStart, "Goto Start"},
                   {tirn::kIdStepBackward, "Step Backward"},
                   {tirn::kIdPlayBackwards, "Play Backwards"},
                   {tirn::kIdStop, "Stop"},
                   {tirn::kIdPlayForwards, "Play Forwards"},
                   {tirn::kIdStepForward, "Step Forward"},
                   {tirn::kIdGotoEnd, "Goto End"}}});
  return set;
}

// Hands the play control whatever the fixture has plugged in. The pointers are not owned and start
// as null, so they must be filled in before a test relies on a display.
class Host : public tirn::PlayControlHost {
 public:
  CTimeLineCtrl* GetTimeLineCtrl() override { return time_line; }
  CGraphCtrl* GetGraphRuler() override { return ruler; }
  QObject* GetInspectorSheet() override { return inspector; }
  CViewToolBar* GetViewToolBar() override { return bar; }
  tirn::TimerWindow* GetActiveTimerView() override { return timer_view; }
  CTimeLineCtrl* time_line = nullptr;
  CGraphCtrl* ruler = nullptr;
  QObject* inspector = nullptr;
  CViewToolBar* bar = nullptr;
  tirn::TimerWindow* timer_view = nullptr;
};

// Wires one play control to real time line, ruler and tool bar widgets and to two logging windows,
// all writing to one shared log. The order of the log's lines is therefore the order in which the
// displays were told.
class PlayControlTest : public ::testing::Test {
 protected:
  PlayControlTest()
      : resources_(PlayButtons()),
        inspector_("inspector", &log_, &play_),
        view_("view", &log_, &play_) {
    // The application object must exist before any widget is created, which is why the three
    // widgets are built here in the body and not in the initializer list.
    tirn::test::GuiApplication();
    time_line_ = std::make_unique<CTimeLineCtrl>();
    ruler_ = std::make_unique<CGraphCtrl>();
    bar_ = std::make_unique<CViewToolBar>(&play_, resources_);
    // The connection has no receiver object and lasts until the sender is destroyed. The lambda
    // writes to log_ and reads play_, both of which outlive the widgets.
    QObject::connect(time_line_.get(), &CTimeLineCtrl::currentFrameShown, [this](int f) {
      log_.push_back("time line " + std::to_string(f) + Was());
    });
    QObject::connect(ruler_.get(), &CTimeLineCtrl::currentFrameShown, [this](int f) {
      log_.push_back("ruler " + std::to_string(f) + Was());
    });
    QObject::connect(bar_.get(), &CViewToolBar::currentFrameShown, [this](int f) {
      log_.push_back("slider " + std::to_string(f) + Was());
    });
    host_.time_line = time_line_.get();
    host_.ruler = ruler_.get();
    host_.inspector = &inspector_;
    host_.bar = bar_.get();
    // The same window serves as timer owner and as active view, so view_.timer_calls holds the
    // playback timer's history while the inspector's own timers stay idle.
    host_.timer_view = &view_;
    play_.SetHost(&host_);
    play_.SetActiveView(&view_);
  }
  // Members are destroyed in reverse order, host_ first and play_ last. Clearing the host here
  // keeps the play control from holding a pointer to a destroyed object while the widgets go down.
  ~PlayControlTest() override { play_.SetHost(nullptr); }

  std::string Was() const { return " (was " + std::to_string(play_.GetCurrentFrame()) + ")"; }

  // Declaration order matters: play_ and log_ come first because the logging windows, the tool bar
  // and the connected lambdas keep pointers to them.
  CPlayControl play_;
  std::vector<std::string> log_;
  tirn::ResourceSet resources_;
  LoggingWindow inspector_;
  LoggingWindow view_;
  std::unique_ptr<CTimeLineCtrl> time_line_;
  std::unique_ptr<CGraphCtrl> ruler_;
  std::unique_ptr<CViewToolBar> bar_;
  Host host_;
};

TEST_F(PlayControlTest, NewFrameReachesTheDisplaysInOrderBeforeItIsStoredThenTheView) {
  play_.SetFrameCount(10);
  // Drops anything logged while the count was set, so the comparison covers a single
  // SetCurrentFrame call.
  log_.clear();
  EXPECT_EQ(play_.SetCurrentFrame(4), 1);
  const std::vector<std::string> expected{"time line 4 (was 0)", "ruler 4 (was 0)",
                                          "inspector 4 (was 0)", "slider 4 (was 0)",
                                          "view 4 (was 4)"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(play_.GetCurrentFrame(), 4);
  EXPECT_EQ(time_line_->current_frame(), 4);
  EXPECT_EQ(bar_->slider()->GetPos(), 4);
}

TEST_F(PlayControlTest, FramesOutsideTheSequenceAreRefusedWithoutTouchingAnything) {
  play_.SetFrameCount(10);
  play_.SetCurrentFrame(3);
  log_.clear();
  // With 10 frames the valid range is 0 to 9, so 10 and -1 are the nearest values outside it on
  // either side.
  EXPECT_EQ(play_.SetCurrentFrame(10), 0);
  EXPECT_EQ(play_.SetCurrentFrame(-1), 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(play_.GetCurrentFrame(), 3);
}

TEST_F(PlayControlTest, CountZeroShowsFiftyRefusesEveryFrameAndStopsPlayback) {
  play_.SetFrameCount(0);
  EXPECT_EQ(play_.GetFrameCount(), 0);
  // The displays fall back to 50 frames, which puts the slider's last position at 49, while the
  // play control itself keeps the count of 0.
  EXPECT_EQ(time_line_->frame_count(), 50);
  EXPECT_EQ(ruler_->frame_count(), 50);
  EXPECT_EQ(bar_->slider()->GetRangeMax(), 49);
  EXPECT_EQ(play_.SetCurrentFrame(0), 0);
  EXPECT_EQ(play_.SetCurrentFrame(play_.GetFrameCount() - 1), 0);  // "Goto End" asks for -1
  play_.PlayForward();
  // The tick is called directly and no events are processed in between, so the 40 ms timer cannot
  // add a tick of its own. This one tick finds no frame to show and kills the timer.
  play_.OnTimerStep();
  EXPECT_EQ(play_.IsPlaying(), 0);
  EXPECT_EQ(view_.timer_calls, (std::vector<std::string>{"set 9999 40", "kill 9999"}));
}

TEST_F(PlayControlTest, MissingMainWindowAndViewAreReportedAndTheFrameIsStoredAnyway) {
  play_.SetFrameCount(5);
  play_.SetHost(nullptr);
  play_.SetActiveView(nullptr);
  testing::internal::CaptureStdout();
  // Each missing receiver costs one printed line, main window first, and the call still returns 1
  // because frame 2 is within the count of 5.
  EXPECT_EQ(play_.SetCurrentFrame(2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL main windows\nNULL active view\n");
  EXPECT_EQ(play_.GetCurrentFrame(), 2);
}

TEST_F(PlayControlTest, PlaybackTickAtEitherEndFollowsTheLoopMode) {
  // One tick from the given state. The printed text is the frame outside the sequence and the one
  // it wraps to: forward from 9 gives 9 + 1 = 10, hence "10,0"; backward from 0 gives "-1,9". With
  // a single frame, auto reverse turns round but has nowhere to go, so it stays on 0 and keeps
  // playing.
  struct Case {
    const char* name;
    int mode, count, current;
    bool forward;
    int expected_frame;
    bool expected_forward;
    bool still_playing;
    const char* printed;
  };
  const Case cases[] = {
      {"once forward stops on the last", CPlayControl::kOnce, 10, 9, true, 9, true, false, ""},
      {"once backward stops on the first", CPlayControl::kOnce, 10, 0, false, 0, false, false, ""},
      {"loop forward wraps to 0", CPlayControl::kLoop, 10, 9, true, 0, true, true, "10,0\n"},
      {"loop backward wraps to the last", CPlayControl::kLoop, 10, 0, false, 9, false, true,
       "-1,9\n"},
      {"reverse at the last", CPlayControl::kAutoReverse, 10, 9, true, 8, false, true, ""},
      {"reverse at the first", CPlayControl::kAutoReverse, 10, 0, false, 1, true, true, ""},
      {"reverse with one frame", CPlayControl::kAutoReverse, 1, 0, true, 0, false, true, ""},
      {"inside the sequence", CPlayControl::kOnce, 10, 4, true, 5, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count goes first, since SetCurrentFrame checks the frame against it: frame 9 would be
    // refused under the single frame of another case.
    play_.SetFrameCount(c.count);
    play_.SetCurrentFrame(c.current);
    if (c.mode == CPlayControl::kOnce) play_.SetPlayOnce();
    if (c.mode == CPlayControl::kLoop) play_.SetPlayLoop();
    if (c.mode == CPlayControl::kAutoReverse) play_.SetPlayAutoReverse();
    c.forward ? play_.PlayForward() : play_.PlayBackward();
    // Capture begins after playback has started, so the text compared is the tick's own output.
    testing::internal::CaptureStdout();
    play_.OnTimerStep();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(play_.GetCurrentFrame(), c.expected_frame);
    EXPECT_EQ(play_.IsForward(), c.expected_forward);
    EXPECT_EQ(play_.IsPlaying() != 0, c.still_playing);
    EXPECT_EQ(play_.GetStep(), 1);
    // Stops the cases that are still playing, so the next one does not begin with a running timer.
    play_.Stop();
  }
}

TEST_F(PlayControlTest, SteppingWrapsInEveryModeAndAutoReverseShowsTheEndFrameOnce) {
  play_.SetFrameCount(4);
  play_.SetPlayOnce();
  play_.SetCurrentFrame(3);
  // Stepping by hand ignores the play-once mode: 3 + 1 wraps to 0, and stepping back from 0 wraps
  // to 3.
  play_.StepForward(1);
  EXPECT_EQ(play_.GetCurrentFrame(), 0);
  play_.StepBackward(1);
  EXPECT_EQ(play_.GetCurrentFrame(), 3);

  play_.SetPlayAutoReverse();
  play_.SetCurrentFrame(1);
  play_.PlayForward();
  std::vector<int> frames;
  for (int i = 0; i < 8; ++i) {
    play_.OnTimerStep();
    frames.push_back(play_.GetCurrentFrame());
  }
  // Starting from 1, the run turns at 3 and at 0, and neither end frame appears twice in a row.
  EXPECT_EQ(frames, (std::vector<int>{2, 3, 2, 1, 0, 1, 2, 3}));
}

TEST_F(PlayControlTest, TimerPlaybackRunsToTheEndAndAPlayAtTheEndStopsAtOnce) {
  play_.SetFrameCount(5);
  play_.SetPlayOnce();
  play_.SetCurrentFrame(0);
  log_.clear();
  play_.PlayForward();
  // Here the real timer drives playback while qWaitFor handles events. Four ticks of 40 ms reach
  // frame 4 and a fifth stops, far inside the 3 second limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return play_.IsPlaying() == 0; }, 3000));
  EXPECT_EQ(play_.GetCurrentFrame(), 4);
  std::vector<std::string> views;
  // Every display logs each frame; only the view's lines are kept. Frame 0 is absent because the
  // log was cleared after it was set.
  for (const std::string& line : log_) {
    if (line.rfind("view", 0) == 0) views.push_back(line);
  }
  EXPECT_EQ(views, (std::vector<std::string>{"view 1 (was 1)", "view 2 (was 2)", "view 3 (was 3)",
                                             "view 4 (was 4)"}));
  play_.PlayForward();
  play_.OnTimerStep();
  EXPECT_EQ(play_.IsPlaying(), 0);
  EXPECT_EQ(play_.GetCurrentFrame(), 4);
}

TEST_F(PlayControlTest, LateTicksSkipTheOverdueFramesAndPlayingOnceStillShowsTheLast) {
  using std::chrono::milliseconds;
  play_.SetFrameCount(20);
  play_.SetPlayLoop();
  play_.SetCurrentFrame(0);
  play_.PlayForward();
  // Reads the start time on each call, so after another PlayForward the same lambda counts from
  // the new run. Passing times in by hand makes lateness exact without waiting.
  auto at = [&](int ms) { return play_.GetPlayStart() + milliseconds(ms); };
  log_.clear();
  // A frame is due every 40 ms: 41 ms makes frame 1 due, 95 ms frame 2, and 250 / 40 = 6 makes
  // frame 6 due.
  play_.OnPlayTimer(at(41));
  play_.OnPlayTimer(at(95));  // late by less than a period: the next frame, no skip
  play_.OnPlayTimer(at(250));  // frame 6 is due: 3, 4 and 5 are skipped
  std::vector<std::string> views;
  for (const std::string& line : log_) {
    if (line.rfind("view", 0) == 0) views.push_back(line);
  }
  EXPECT_EQ(views,
            (std::vector<std::string>{"view 1 (was 1)", "view 2 (was 2)", "view 6 (was 6)"}));
  EXPECT_EQ(play_.GetSkippedFrames(), 3);
  play_.Stop();

  // Skipping follows the loop mode: looping wraps over the end.
  play_.SetCurrentFrame(18);
  play_.PlayForward();
  EXPECT_EQ(play_.GetSkippedFrames(), 0) << "a new run starts its own count";
  play_.OnPlayTimer(at(41));
  testing::internal::CaptureStdout();
  // 170 / 40 = 4 periods after frame 18 is 22, which wraps over 20 frames to 2. The printed pair
  // marks the crossing from 20 to 0, not the frame finally shown.
  play_.OnPlayTimer(at(170));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "20,0\n");
  EXPECT_EQ(play_.GetCurrentFrame(), 2);
  play_.Stop();

  // Playing once, however late, the last frame is shown before playback stops.
  play_.SetPlayOnce();
  play_.SetCurrentFrame(15);
  play_.PlayForward();
  log_.clear();
  // 200 ms is five periods, and 15 + 5 = 20 lies past the end. The tick shows 19 instead and
  // leaves playback running; only the following tick stops it.
  play_.OnPlayTimer(at(200));
  EXPECT_EQ(log_.back(), "view 19 (was 19)");
  EXPECT_EQ(play_.IsPlaying(), 1);
  play_.OnPlayTimer(at(400));
  EXPECT_EQ(play_.IsPlaying(), 0);
  EXPECT_EQ(play_.GetCurrentFrame(), 19);
}

// A left-button mouse event on the widget at the point.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint point) {
  // Qt's button state describes what is held after the event, so a release of the only button
  // reports none.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::LeftButton, held,
                    Qt::NoModifier);
  // sendEvent delivers before it returns and does not take ownership, so the event can live on the
  // stack and callers can check the result at once.
  QApplication::sendEvent(widget, &event);
}

TEST_F(PlayControlTest, ViewToolBarButtonsAndSliderDriveThePlayControl) {
  EXPECT_EQ(bar_->slider()->GetRangeMax(), 50) << "before any count";
  play_.SetFrameCount(6);
  EXPECT_EQ(bar_->slider()->GetRangeMax(), 5);
  bar_->ExecuteButton(tirn::kIdGotoEnd);
  EXPECT_EQ(play_.GetCurrentFrame(), 5);
  // From the last frame, 5, a step forward wraps to 0, and the step back then returns to 5.
  bar_->ExecuteButton(tirn::kIdStepForward);
  EXPECT_EQ(play_.GetCurrentFrame(), 0);
  bar_->ExecuteButton(tirn::kIdStepBackward);
  EXPECT_EQ(play_.GetCurrentFrame(), 5);
  bar_->ExecuteButton(tirn::kIdGotoStart);
  EXPECT_EQ(play_.GetCurrentFrame(), 0);

  // The user drags the thumb from frame 0 across the slider: every frame it passes is shown.
  bar_->resize(400, 26);
  bar_->show();
  CSliderCtrlEx* slider = bar_->slider();
  // The bar must be laid out before thumb and mouse positions are computed; too narrow a slider
  // would leave few pixels per frame.
  ASSERT_GT(slider->width(), 100);
  log_.clear();
  const int y = slider->ThumbRect().center().y();
  SendMouse(slider, QEvent::MouseButtonPress, slider->ThumbRect().center());
  // Adding 4 before dividing by 5 rounds up to the first pixel of the frame. With a width of 333,
  // frame 1 gives x = 67 and 67 * 5 / 333 = 1, whereas 66 would still give 0.
  for (int frame : {1, 2, 3}) {
    // x * 5 / width is the frame under the mouse.
    SendMouse(slider, QEvent::MouseMove, QPoint((frame * slider->width() + 4) / 5, y));
    EXPECT_EQ(play_.GetCurrentFrame(), frame);
  }
  // One pixel past the rounded-down boundary still lies in frame 3, so the release does not move
  // on from the last drag position.
  SendMouse(slider, QEvent::MouseButtonRelease, QPoint(slider->width() * 3 / 5 + 1, y));
  EXPECT_EQ(play_.GetCurrentFrame(), 3);
  EXPECT_EQ(log_.back(), "view 3 (was 3)");
  EXPECT_EQ(time_line_->current_frame(), 3);
  EXPECT_EQ(slider->GetPos(), 3);
  bar_->SetCurrentFrame(9);  // outside the count: the thumb stays
  EXPECT_EQ(slider->GetPos(), 3);

  // Buttons at the bottom left at their own size, the slider filling the rest of the bottom.
  const QSize buttons = bar_->buttons()->sizeHint();
  const QRect client = slider->parentWidget()->rect();
  // The strip starts at its own height less 2 above the client's bottom and is 2 taller than its
  // size hint, so its lower edge lies 4 pixels below the client area.
  EXPECT_EQ(bar_->buttons()->geometry(),
            QRect(0, client.height() - buttons.height() + 2, buttons.width(), buttons.height() + 2));
  // The slider begins where the buttons end and is 20 pixels high, leaving 2 pixels free beneath
  // it.
  EXPECT_EQ(slider->geometry(),
            QRect(buttons.width(), client.height() - 22, client.width() - buttons.width(), 20));
  EXPECT_EQ(bar_->buttons()->actions().size(), 7);
  EXPECT_EQ(bar_->buttons()->normal_images().GetImageCount(), 7);
}

}  // namespace
