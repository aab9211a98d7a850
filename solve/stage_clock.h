// A lap clock that adds the seconds of each stage of a solve to a record of stage figures.
#pragma once

#include <chrono>

namespace tirn {

// Adds the seconds since the last lap to one member of `Seconds`, when a record is kept.
template <typename Seconds>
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
