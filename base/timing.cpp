// Benchmark timer table on the steady clock, seconds of the day from UTC system time.
#include "base/timing.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace tirn {

namespace {

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The counter gives nanoseconds, so a second is 1e9 ticks; the two arguments must agree in unit.
BenchmarkTable::BenchmarkTable() : BenchmarkTable(SteadyNanoseconds, 1'000'000'000) {}

BenchmarkTable::BenchmarkTable(Counter counter, int64_t ticks_per_second)
    : counter_(std::move(counter)), ticks_per_second_(ticks_per_second) {}

int BenchmarkTable::Start() {
  // An empty table gets its first 100 slots here. Growth must come before the reference below is
  // taken, since resize may move the slots.
  if (static_cast<std::size_t>(head_) >= slots_.size()) slots_.resize(slots_.size() + 100);
  const int32_t id = head_;
  Slot& slot = slots_[id];
  if (slot.next == 0) slot.next = highest_ + 1;
  head_ = slot.next;
  if (head_ > highest_) highest_ = head_;
  // Stop leaves the pause mark in place, so a reused slot may still carry one.
  slot.pause = 0;
  slot.running = true;
  // Read last, so that growing the table is not timed.
  slot.start = counter_();
  return id;
}

bool BenchmarkTable::IsRunning(int id) const {
  return id >= 0 && static_cast<std::size_t>(id) < slots_.size() && slots_[id].running;
}

void BenchmarkTable::Pause(int id) {
  // The counter is read before the checks, to keep their time out of the measurement.
  const int64_t now = counter_();
  if (!IsRunning(id)) return;
  // A second Pause keeps the first mark, so the paused span runs from the earliest one.
  if (slots_[id].pause == 0) slots_[id].pause = now;
}

void BenchmarkTable::Resume(int id) {
  const int64_t now = counter_();
  if (!IsRunning(id)) return;
  Slot& slot = slots_[id];
  if (slot.pause != 0) {
    // Moving the start hides the gap: start 100, pause 150 and resume 180 make the start 130, and
    // a stop at 200 gives 70 ticks, the 50 before plus the 20 after.
    slot.start += now - slot.pause;
    slot.pause = 0;
  }
}

double BenchmarkTable::Stop(int id, const char* label) {
  const int64_t now = counter_();
  if (!IsRunning(id)) return 0.0;
  Slot& slot = slots_[id];
  // Time after a pause does not count.
  if (slot.pause != 0) slot.start += now - slot.pause;
  const double seconds =
      static_cast<double>(now - slot.start) / static_cast<double>(ticks_per_second_);
  if (label) std::printf("%s\n", label);
  std::printf("Benchmark %4.12f seconds\n", seconds);
  // From here calls with this id are ignored until Start hands the slot out again; after that an
  // old copy of the id would act on the new timer.
  slot.running = false;
  slot.next = head_;
  head_ = id;
  return seconds;
}

double WallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tirn

namespace {

// BenchmarkTable does no locking itself, so each function below holds this for its whole call,
// including the printing in Stop.
std::mutex g_benchmark_mutex;

tirn::BenchmarkTable& ProcessBenchmarks() {
  static tirn::BenchmarkTable table;
  return table;
}

}  // namespace

void BenchmarkStart(int& id) {
  std::lock_guard lock(g_benchmark_mutex);
  id = ProcessBenchmarks().Start();
}

void BenchmarkPause(int id) {
  std::lock_guard lock(g_benchmark_mutex);
  ProcessBenchmarks().Pause(id);
}

void BenchmarkResume(int id) {
  std::lock_guard lock(g_benchmark_mutex);
  ProcessBenchmarks().Resume(id);
}

void BenchmarkStop(int id, const char* label) {
  std::lock_guard lock(g_benchmark_mutex);
  ProcessBenchmarks().Stop(id, label);
}

double GetSecondsOfDay() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const hh_mm_ss<milliseconds> t(now - floor<days>(now));
  // Midnight is that of the UTC day: 01:02:03.250 gives 0.25 + 3 + 120 + 3600 = 3723.25.
  return static_cast<double>(t.subseconds().count()) * 0.001 +
         static_cast<double>(t.seconds().count()) +
         static_cast<double>(t.minutes().count()) * 60 +
         static_cast<double>(t.hours().count()) * 3600;
}
