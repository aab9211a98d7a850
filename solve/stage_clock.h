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

// Wall-clock and process CPU time since it was started (or restarted).
class StageTimer {
 public:
  StageTimer() : wall_(std::chrono::steady_clock::now()), cpu_(ProcessCpu()) {}
  StageTime Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            ProcessCpu() - cpu_};
  }

 private:
  static double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// Adds the time since the last lap to one stage's figure of `Seconds` (a record of StageTime),
// when figures are kept (a null record keeps none).
template <class Seconds>
class StageClock {
 public:
  explicit StageClock(Seconds* seconds) : seconds_(seconds) {}
  void Lap(StageTime Seconds::*stage) {
    const StageTime lap = since_lap_.Elapsed();
    since_lap_ = StageTimer();
    if (seconds_) {
      (seconds_->*stage).wall += lap.wall;
      (seconds_->*stage).cpu += lap.cpu;
    }
  }

 private:
  Seconds* seconds_;
  StageTimer since_lap_;
};

}  // namespace tirn
