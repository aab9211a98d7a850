// Private messages: synchronous delivery, delivery from a worker thread on the receiver's
// thread with the worker waiting, queued posts and the observer.
#include "platform/private_messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/gui_test_app.h"

namespace {

// Records what arrives and on which thread; answers wParam + lParam.
class Receiver : public QObject, public tirn::MessageReceiver {
 public:
  // The sum lets a sender prove that both parameters arrived and that the answer came back. The
  // thread is judged against the one that owns the Qt application object.
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    std::lock_guard lock(mutex);
    log.push_back(message);
    on_gui_thread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    return static_cast<intptr_t>(wparam) + lparam;
  }
  std::mutex mutex;
  std::vector<uint32_t> log;
  std::vector<bool> on_gui_thread;
};

class PrivateMessagesTest : public ::testing::Test {
 protected:
  PrivateMessagesTest() { tirn::test::GuiApplication(); }
  // The observer is global and may capture locals of a test, so it is removed before the next test
  // starts.
  ~PrivateMessagesTest() override { tirn::SetMessageObserver(nullptr); }

  // Processes events until the worker is done: the GUI thread never blocks on the worker.
  static void RunUntil(const std::atomic<bool>& done) {
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(PrivateMessagesTest, SameThreadSendIsHandledBeforeItReturns) {
  Receiver receiver;
  EXPECT_EQ(tirn::SendPrivateMessage(&receiver, tirn::kMsgViewFrame, 7, 5), 12);
  ASSERT_EQ(receiver.log.size(), 1u);
  // Pins the number itself, so a change of the constant is noticed.
  EXPECT_EQ(receiver.log[0], 0x83EBu);
  QObject plain;  // takes no private messages
  // A QObject that is no MessageReceiver answers 0, and so does a null receiver.
  EXPECT_EQ(tirn::SendPrivateMessage(&plain, tirn::kMsgViewFrame, 1, 1), 0);
  EXPECT_EQ(tirn::SendPrivateMessage(nullptr, tirn::kMsgViewFrame, 1, 1), 0);
}

TEST_F(PrivateMessagesTest, WorkerSendsAreHandledOnTheGuiThreadInOrderWhileTheWorkerWaits) {
  Receiver receiver;
  std::vector<std::string> order;
  std::mutex order_mutex;
  // The observer and the worker both append to the order list, hence the mutex around each entry.
  tirn::SetMessageObserver([&](QObject*, uint32_t message, uintptr_t, intptr_t lparam) {
    std::lock_guard lock(order_mutex);
    order.push_back("seen " + std::to_string(lparam));
  });
  std::atomic<bool> done{false};
  std::vector<intptr_t> answers;
  std::thread worker([&] {
    for (int frame = 0; frame < 5; ++frame) {
      answers.push_back(tirn::SendPrivateMessage(&receiver, tirn::kMsgInspectorFrame, 0, frame));
      // The lock is taken only after the send has returned. Held during the send, it would block
      // the observer, which needs the same mutex before the worker can get its answer.
      std::lock_guard lock(order_mutex);
      order.push_back("back " + std::to_string(frame));
    }
    done = true;
  });
  // Must come before join(). The worker's sends are handled by this thread's event loop, so
  // joining first would leave both threads waiting for each other.
  RunUntil(done);
  worker.join();
  EXPECT_EQ(answers, (std::vector<intptr_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(receiver.on_gui_thread, std::vector<bool>(5, true));
  const std::vector<std::string> expected{"seen 0", "back 0", "seen 1", "back 1", "seen 2",
                                          "back 2", "seen 3", "back 3", "seen 4", "back 4"};
  // The strict alternation proves the waiting: "back 0" could not come before "seen 1" every time
  // if the sends returned early or were queued together.
  EXPECT_EQ(order, expected);
}

TEST_F(PrivateMessagesTest, CallOnGuiThreadRunsThereFromAWorkerAndAtOnceOnTheGuiThread) {
  bool direct = false;
  tirn::CallOnGuiThread([&] { direct = tirn::IsGuiThread(); });
  EXPECT_TRUE(direct);
  std::atomic<bool> done{false};
  bool ran_on_gui = false;
  // Starts with the wrong answer, so the check below passes only if the worker really asked.
  bool worker_is_gui = true;
  std::thread worker([&] {
    worker_is_gui = tirn::IsGuiThread();
    tirn::CallOnGuiThread([&] { ran_on_gui = tirn::IsGuiThread(); });
    done = true;
  });
  RunUntil(done);
  worker.join();
  EXPECT_FALSE(worker_is_gui);
  EXPECT_TRUE(ran_on_gui);
}

TEST_F(PrivateMessagesTest, PostsArriveLaterAndNeverAtADeletedReceiver) {
  Receiver kept;
  auto* gone = new Receiver;
  tirn::PostPrivateMessage(&kept, tirn::kMsgRadioGroupReset);
  tirn::PostPrivateMessage(gone, tirn::kMsgRadioGroupReset);
  // A post is only queued, even from the receiver's own thread, so nothing has arrived yet.
  EXPECT_TRUE(kept.log.empty());
  // Deleted while its message is still queued. The event loop below must drop that message and
  // still deliver the one for the other receiver.
  delete gone;
  QCoreApplication::processEvents();
  EXPECT_EQ(kept.log, std::vector<uint32_t>{0x500u});
}

}  // namespace
