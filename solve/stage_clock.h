// Wall-clock and CPU seconds of the stages of a solve, summed into a record of figures for
// benchmarks.
#pragma once

#include <time.h>

#include <chrono>

namespace tirn {

// One stage's time: wall-clock seconds and the CPU seconds of every thread of the process over
// them; their ratio is how many processors the stage kept busy.
struct StageTime {
  double wall = 0.0;
  double cpu = 0.0;
  double Cores() const { return wall > 0.0 ? cpu / wall : 0.0; }
};

// Adds the time since the last lap to one stage's figure of `Seconds` (a record of StageTime),
// when figures are kept (a null record keeps none).
template <class Seconds>
class StageClock {
 public:
  explicit StageClock(Seconds* seconds)
      : seconds_(seconds), last_(std::chrono::steady_clock::now()), last_cpu_(ProcessCpu()) {}
  void Lap(StageTime Seconds::*stage) {
    const auto now = std::chrono::steady_clock::now();
    const double cpu = ProcessCpu();
    if (seconds_) {
      (seconds_->*stage).wall += std::chrono::duration<double>(now - last_).count();
      (seconds_->*stage).cpu += cpu - last_cpu_;
    }
    last_ = now;
    last_cpu_ = cpu;
  }

 private:
  static double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  Seconds* seconds_;
  std::chrono::steady_clock::time_point last_;
  double last_cpu_;
};

}  // namespace tirn
