// Wall-clock seconds of the stages of a solve, summed into a record of figures for benchmarks.
#pragma once

#include <chrono>

namespace tirn {

// Adds the seconds since the last lap to one stage's figure of `Seconds` (a record of doubles),
// when figures are kept (a null record keeps none).
template <class Seconds>
class StageClock {
 public:
  explicit StageClock(Seconds* seconds)
      : seconds_(seconds), last_(std::chrono::steady_clock::now()) {}
  void Lap(double Seconds::*stage) {
    const auto now = std::chrono::steady_clock::now();
    if (seconds_) seconds_->*stage += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  Seconds* seconds_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tirn
