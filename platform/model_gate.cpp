// The model gate: one mutex and a per-thread mark of who holds it.
#include "platform/model_gate.h"

namespace tirn {

namespace {
// Counts the Hold objects of this thread, so a nested hold neither locks twice nor lets go early.
thread_local int model_gate_holds = 0;
}  // namespace

std::mutex& ModelGate::Mutex() {
  static std::mutex mutex;
  return mutex;
}

bool ModelGate::HeldByThisThread() { return model_gate_holds > 0; }

ModelGate::Hold::Hold() {
  if (model_gate_holds++ == 0) Mutex().lock();
}

ModelGate::Hold::~Hold() {
  if (--model_gate_holds == 0) Mutex().unlock();
}

ModelGate::TryRead::TryRead() {
  // The holder itself reads freely.
  if (HeldByThisThread()) {
    acquired_ = true;
    return;
  }
  if (Mutex().try_lock()) {
    acquired_ = true;
    locked_ = true;
    ++model_gate_holds;
  }
}

ModelGate::TryRead::~TryRead() {
  if (locked_ && --model_gate_holds == 0) Mutex().unlock();
}

ModelGate::ReleaseWhileWaiting::ReleaseWhileWaiting() {
  if (model_gate_holds == 0) return;
  released_ = true;
  Mutex().unlock();
}

ModelGate::ReleaseWhileWaiting::~ReleaseWhileWaiting() {
  if (released_) Mutex().lock();
}

}  // namespace tirn
