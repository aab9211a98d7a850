// The 15-bit generator and the process-wide instance behind Rand15 and SeedRand15.
#include "estimation/random15.h"

namespace tirn {

namespace {

RandomSource& DefaultRandom() {
  // Built on first use, so a draw made during static initialisation already finds it seeded.
  static Random15 generator(1);
  return generator;
}

std::atomic<RandomSource*> g_override{nullptr};
thread_local RandomSource* t_override = nullptr;

}  // namespace

int Random15::Next() {
  uint32_t current = state_.load(std::memory_order_relaxed);
  uint32_t next;
  // A failed exchange reloads `current` with the state another thread left, so `next` must be
  // recomputed inside the loop.
  do {
    next = current * 214013u + 2531011u;
  } while (!state_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  // From state 1, `next` is 2745024 and the draw is 2745024 >> 16 = 41; the state keeps all 32
  // bits.
  return static_cast<int>((next >> 16) & 0x7FFFu);
}

RandomSource& ProcessRandom() {
  if (t_override != nullptr) return *t_override;
  RandomSource* replacement = g_override.load(std::memory_order_acquire);
  return replacement ? *replacement : DefaultRandom();
}

ScopedProcessRandom::ScopedProcessRandom(RandomSource& replacement)
    : previous_(g_override.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedProcessRandom::~ScopedProcessRandom() {
  g_override.store(previous_, std::memory_order_release);
}

ScopedThreadRandom::ScopedThreadRandom(RandomSource& replacement) : previous_(t_override) {
  t_override = &replacement;
}

// Must run on the thread that built the scope, since `t_override` is a separate variable on each
// thread.
ScopedThreadRandom::~ScopedThreadRandom() { t_override = previous_; }

}  // namespace tirn
