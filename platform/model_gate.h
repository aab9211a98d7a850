// The model gate: who may read the project model while the processing worker runs.
//
// The worker holds the gate for its whole run and lets go of it only while it waits in a
// blocking call to the user-interface thread (CallOnGuiThread, a cross-thread private message):
// at those points the model is between two steps of the worker and the interface may read it.
// Interface code that reads the model outside such a call (painting) only tries the gate and,
// when the worker has it, keeps what it showed last. The user-interface thread never waits for
// the gate, so it never waits for the worker.
#pragma once

#include <mutex>

namespace tirn {

class ModelGate {
 public:
  // Held by a worker thread for as long as it works on the model; waits for the gate.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };

  // A try of the gate for one reading pass; test it before reading. Never waits.
  class TryRead {
   public:
    TryRead();
    ~TryRead();
    TryRead(const TryRead&) = delete;
    TryRead& operator=(const TryRead&) = delete;
    explicit operator bool() const { return acquired_; }

   private:
    bool acquired_ = false;
    bool locked_ = false;  // taken here, not already held by this thread
  };

  // Lets go of the gate for its lifetime when this thread holds it (nothing otherwise), and
  // takes it back afterwards. The blocking calls to the user-interface thread use it.
  class ReleaseWhileWaiting {
   public:
    ReleaseWhileWaiting();
    ~ReleaseWhileWaiting();
    ReleaseWhileWaiting(const ReleaseWhileWaiting&) = delete;
    ReleaseWhileWaiting& operator=(const ReleaseWhileWaiting&) = delete;

   private:
    bool released_ = false;
  };

  // True when the calling thread holds the gate.
  static bool HeldByThisThread();

 private:
  static std::mutex& Mutex();
};

}  // namespace tirn
