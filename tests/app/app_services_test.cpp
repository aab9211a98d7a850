// The services the core calls, as the application installs them: from the processing worker the
// current frame and the progress reach the widgets on the GUI thread while the worker waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/app_fixture.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/neighbour_services.h"
#include "model/current_frame.h"
#include "model/track_progress.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::AppFixture;

// Drives the installed services and the model gate from a second thread while the test body stays
// on the GUI thread. A worker call that waits for the interface returns only if the GUI thread
// keeps processing events, so those tests pump the event loop until an atomic flag or step says
// the worker is through, and join it after that. Posted progress needs no pump before the join.
class AppServicesTest : public AppFixture {
 protected:
  // There is no time limit: a worker that never sets `done` keeps the test here.
  static void RunUntil(const std::atomic<bool>& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  static void RunUntilStep(const std::atomic<int>& step, int wanted) {
    while (step != wanted) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(AppServicesTest, TrackerFramesFromTheWorkerMoveEveryDisplayOnTheGuiThread) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<int> inspector_frames;
  bool all_on_gui_thread = true;
  // No receiver object is given, so Qt runs the lambda directly in the thread that emits the
  // signal; the thread check inside relies on this.
  QObject::connect(frame()->property_bar()->sheet(), &CPropertySheetXPWnd::currentFrameShown,
                   [&](int f) {
                     inspector_frames.push_back(f);
                     all_on_gui_thread &= QThread::currentThread() == qApp->thread();
                   });
  const int renders = frame()->view()->render_count();
  std::atomic<bool> done{false};
  std::vector<int> results;
  std::vector<int> rendered_when_back;
  std::thread worker([&] {
    tirn::CurrentFrameService().SetFrameCount(5);
    // With a count of five, frames 0 to 4 are valid; the sixth call, for frame 5, returns 0 and
    // leaves the last drawn frame at 4.
    for (int f = 0; f < 6; ++f) {
      results.push_back(tirn::CurrentFrameService().SetCurrentFrame(f));
      rendered_when_back.push_back(frame()->view()->last_rendered_frame());
    }
    done = true;
  });
  RunUntil(done);
  worker.join();
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(rendered_when_back, (std::vector<int>{0, 1, 2, 3, 4, 4}))
      << "the worker waits until the view has drawn the frame";
  EXPECT_EQ(inspector_frames, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_gui_thread);
  EXPECT_EQ(frame()->view()->render_count(), renders + 5);
  EXPECT_EQ(play()->GetFrameCount(), 5);
}

TEST_F(AppServicesTest, ModelProgressFromTheWorkerIsPostedToTheBar) {
  ASSERT_NO_FATAL_FAILURE(Start());
  QWidget window;
  auto* bar = new QProgressBar(&window);
  tirn::WidgetProgressBar display(bar, &window);
  CTrackProgress progress;
  progress.SetStep(0.25);
  progress.Attach(&display);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(display.step(), 25);
  // A step of 0.25 is 25 on the bar's range of 0 to 100, so three steps from 0 end at 75.
  std::thread worker([&] {
    progress.SetPos(0.0);
    for (int i = 0; i < 3; ++i) progress.Step();
  });
  // The worker never waits for this thread: it ends before the bar has seen anything.
  worker.join();
  EXPECT_NE(bar->value(), 75);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 75);

  // Values posted for a window that closes before they arrive are dropped with it.
  auto* closing = new QWidget;
  auto* gone_bar = new QProgressBar(closing);
  tirn::WidgetProgressBar late(gone_bar, closing);
  std::thread late_worker([&] { late.SetPos(40); });
  late_worker.join();
  // Deleting the window takes `gone_bar` with it while `late` still exists and its 40 is
  // undelivered.
  delete closing;
  QCoreApplication::processEvents();
  progress.Detach();
}

TEST_F(AppServicesTest, TheViewKeepsItsPictureWhileTheWorkerHoldsTheModel) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CTirnView* view = frame()->view();
  view->Render();
  const QImage before = view->grabFramebuffer();
  const int drawn = view->render_count();
  // 1: the worker holds the model; 2: this thread has checked the unchanged view; 3: the worker's
  // call into the GUI thread has returned.
  std::atomic<int> step{0};
  int drawn_in_call = 0;
  std::thread worker([&] {
    const tirn::ModelGate::Hold hold;
    step = 1;
    while (step != 2) std::this_thread::yield();
    // Waiting for the interface, the worker lets go of the model: the view draws again.
    tirn::CallOnGuiThread([&] {
      view->Render();
      drawn_in_call = view->render_count();
    });
    step = 3;
  });
  while (step != 1) std::this_thread::yield();
  view->Render();
  view->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->render_count(), drawn) << "the model is busy: nothing is drawn from it";
  EXPECT_EQ(view->grabFramebuffer(), before) << "the last picture stays";
  step = 2;
  // The worker's call runs on this thread, so joining at once would leave both threads waiting for
  // each other.
  RunUntilStep(step, 3);
  worker.join();
  EXPECT_EQ(drawn_in_call, drawn + 1);
}

}  // namespace
