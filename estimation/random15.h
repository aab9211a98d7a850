// The program's pseudo-random generator: 15-bit draws from a linear congruential sequence.
#pragma once

#include <atomic>
#include <cstdint>

namespace tirn {

// A source of draws in 0..kRandomMax. RANSAC and the adjustment schedulers take one, so tests
// can script the samples they get.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual int Next() = 0;
  virtual void Seed(uint32_t seed) = 0;
};

inline constexpr int kRandomMax = 32767;

// x = x * 214013 + 2531011 (mod 2^32), draw = (x >> 16) & 0x7FFF; seed 1 gives 41, 18467,
// 6334, ... The index formulas of the samplers divide by 32767.0 and rely on that range.
// Draws are atomic, so two threads never receive the same step of the sequence.
class Random15 final : public RandomSource {
 public:
  explicit Random15(uint32_t seed = 1) : state_(seed) {}
  int Next() override;
  void Seed(uint32_t seed) override { state_.store(seed, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> state_;
};

// The process-wide generator that the whole program shares, seeded 1 at start-up; every draw
// continues the one sequence, whichever stage made the previous draw.
RandomSource& ProcessRandom();
inline int Rand15() { return ProcessRandom().Next(); }
inline void SeedRand15(uint32_t seed) { ProcessRandom().Seed(seed); }

// Routes ProcessRandom to another source while it lives (tests); the previous source, with its
// state untouched, is back afterwards. Scopes nest; they are not meant to overlap across threads.
class ScopedProcessRandom {
 public:
  explicit ScopedProcessRandom(RandomSource& replacement);
  ~ScopedProcessRandom();
  ScopedProcessRandom(const ScopedProcessRandom&) = delete;
  ScopedProcessRandom& operator=(const ScopedProcessRandom&) = delete;

 private:
  RandomSource* previous_;
};

// Routes ProcessRandom on the calling thread alone to another source while it lives, ahead of any
// ScopedProcessRandom: work that runs side by side on several threads draws each from a sequence
// of its own, so what it draws does not depend on how the threads interleave. Scopes nest.
class ScopedThreadRandom {
 public:
  explicit ScopedThreadRandom(RandomSource& replacement);
  ~ScopedThreadRandom();
  ScopedThreadRandom(const ScopedThreadRandom&) = delete;
  ScopedThreadRandom& operator=(const ScopedThreadRandom&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace tirn
