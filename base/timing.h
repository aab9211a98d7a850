// Benchmark timers, seconds of the day and a monotonic clock for stage timings.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tirn {

// A growing table of timer slots with a free list: ids are slot indices, released slots are
// handed out again last-in first-out, and the table grows by 100 slots when the list runs out.
// The counter is injectable so tests can drive time by hand.
class BenchmarkTable {
 public:
  using Counter = std::function<int64_t()>;

  BenchmarkTable();  // steady clock in nanoseconds
  BenchmarkTable(Counter counter, int64_t ticks_per_second);

  int Start();
  void Pause(int id);
  void Resume(int id);
  // Prints the label (when given) on its own line, then "Benchmark %4.12f seconds\n", releases
  // the slot and returns the seconds. Ids that are not running are ignored and give 0.
  double Stop(int id, const char* label);

  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    int64_t start = 0;  // counter at start, moved forward by paused time
    int64_t pause = 0;  // counter when paused; 0 while running
    int32_t next = 0;   // next free slot once released; 0 when never used
    bool running = false;
  };
  bool IsRunning(int id) const;

  Counter counter_;
  int64_t ticks_per_second_;
  std::vector<Slot> slots_;
  int32_t head_ = 0;
  int32_t highest_ = 0;
};

// Seconds elapsed on a monotonic clock from an arbitrary origin. Stage timings take the
// difference of two readings; unlike the time of day it never jumps back at midnight.
double WallClockSeconds();

}  // namespace tirn

// The process-wide benchmark table (guarded, so any thread may use it).
void BenchmarkStart(int& id);
void BenchmarkPause(int id);
void BenchmarkResume(int id);
void BenchmarkStop(int id, const char* label = nullptr);

// Seconds since midnight in universal time, to the millisecond.
double GetSecondsOfDay();
