// The model gate: the interface reads the model only while the worker that holds it waits in a
// blocking call, never has to wait for it, and the worker gets it back afterwards.
#include "platform/model_gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/private_messages.h"
#include "support/gui_test_app.h"

namespace {

// Checks who may read the model while a worker thread holds the gate. The worker takes a Hold and
// then makes two blocking calls to the interface thread, a plain function call and a private
// message; this receiver answers the message with 1 if it could read. The interface thread tries
// the gate before, between, during and after these steps and must get in only when the worker is
// waiting or gone. An atomic step counter keeps the two threads in a fixed order.
class GateReceiver : public QObject, public tirn::MessageReceiver {
 public:
  intptr_t OnPrivateMessage(uint32_t, uintptr_t, intptr_t) override {
    const tirn::ModelGate::TryRead reading;
    return reading ? 1 : 0;
  }
};

TEST(ModelGate, TheInterfaceReadsOnlyWhileTheWorkerWaitsForIt) {
  tirn::test::GuiApplication();
  {
    const tirn::ModelGate::TryRead free_gate;
    EXPECT_TRUE(free_gate) << "no run: the gate is open";
  }
  GateReceiver receiver;
  // The worker sets 1 when it holds the gate and 2 when both calls are back; the test sets 3 to
  // let it finish.
  std::atomic<int> step{0};
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  // Plain data written by the worker. It is read only after join(), so it needs no lock.
  std::vector<bool> worker_seen;
  intptr_t message_answer = -1;
  bool read_in_call = false;
  std::thread worker([&] {
    const tirn::ModelGate::Hold hold;
    worker_seen.push_back(tirn::ModelGate::HeldByThisThread());
    {
      const tirn::ModelGate::TryRead own;
      worker_seen.push_back(static_cast<bool>(own));  // the holder reads freely
    }
    step = 1;
    while (!release) std::this_thread::yield();
    tirn::CallOnGuiThread([&] { read_in_call = static_cast<bool>(tirn::ModelGate::TryRead()); });
    message_answer = tirn::SendPrivateMessage(&receiver, 0x7000);
    step = 2;
    while (step != 3) std::this_thread::yield();
    done = true;
  });
  while (step != 1) std::this_thread::yield();
  {
    const tirn::ModelGate::TryRead during_run;
    EXPECT_FALSE(during_run) << "the worker holds the gate between its calls";
  }
  // Held back until the refusal above has been checked, since the worker's next call would open
  // the gate.
  release = true;
  while (step != 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The worker wrote this before setting step to 2, and the loop above has seen the 2, so reading
  // it without a lock is sound.
  EXPECT_TRUE(read_in_call);
  EXPECT_EQ(message_answer, 1);
  {
    const tirn::ModelGate::TryRead after_call;
    EXPECT_FALSE(after_call) << "the worker took the gate back after its call";
  }
  // The worker keeps its Hold until it sees this, so the check above cannot pass or fail by chance
  // of timing.
  step = 3;
  worker.join();
  EXPECT_EQ(worker_seen, (std::vector<bool>{true, true}));
  {
    const tirn::ModelGate::TryRead after_run;
    EXPECT_TRUE(after_run);
  }
  EXPECT_FALSE(tirn::ModelGate::HeldByThisThread());
}

}  // namespace
