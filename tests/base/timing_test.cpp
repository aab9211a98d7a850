// Benchmark timer slots, pause accounting and printing; seconds of the day; the monotonic clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "base/timing.h"

namespace {

// A table on a hand-driven counter of 1000 ticks per second.
struct ManualClock {
  // Tests set this by hand between calls, so every expected duration is exact: 1000 ticks are one
  // second.
  int64_t now = 1;
  // The callback captures this, so a ManualClock must stay where it was created.
  tirn::BenchmarkTable table{[this] { return now; }, 1000};
};

TEST(BenchmarkTable, ReleasedSlotsAreReusedLastInFirstOut) {
  ManualClock clock;
  tirn::BenchmarkTable& t = clock.table;
  // Stop prints a line even without a label; the capture keeps those lines out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.Start(), 0);
  EXPECT_EQ(t.Start(), 1);
  t.Stop(0, nullptr);
  EXPECT_EQ(t.Start(), 0);
  EXPECT_EQ(t.Start(), 2);
  t.Stop(2, nullptr);
  t.Stop(1, nullptr);
  // Slot 2 was released before slot 1, so 1 comes back first, then 2; with no free slot left, the
  // next id is 3.
  EXPECT_EQ(t.Start(), 1);
  EXPECT_EQ(t.Start(), 2);
  EXPECT_EQ(t.Start(), 3);
  testing::internal::GetCapturedStdout();
}

TEST(BenchmarkTable, GrowsByOneHundredSlots) {
  ManualClock clock;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(clock.table.Start(), i);
  EXPECT_EQ(clock.table.size(), 100u);
  EXPECT_EQ(clock.table.Start(), 100);
  // size() counts slots, not running timers: 101 are running here.
  EXPECT_EQ(clock.table.size(), 200u);
}

TEST(BenchmarkTable, PausedTimeDoesNotCount) {
  ManualClock clock;
  tirn::BenchmarkTable& t = clock.table;
  testing::internal::CaptureStdout();

  clock.now = 1000;
  const int a = t.Start();
  clock.now = 3000;
  t.Pause(a);
  clock.now = 3500;
  t.Pause(a);  // a second pause keeps the first pause point
  clock.now = 10000;
  // 3000 - 1000 = 2000 ticks give 2.0 seconds. Had the second pause moved the pause point, the
  // result would be 2.5.
  EXPECT_DOUBLE_EQ(t.Stop(a, "paused then stopped"), 2.0);

  clock.now = 20000;
  const int b = t.Start();
  clock.now = 20250;
  t.Pause(b);
  clock.now = 25000;
  t.Resume(b);
  t.Resume(b);  // not paused: no effect
  clock.now = 25500;
  // 250 ticks before the pause and 500 after the first Resume make 750; the 4750 ticks between
  // them are left out.
  EXPECT_DOUBLE_EQ(t.Stop(b, nullptr), 0.75);

  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "paused then stopped\nBenchmark 2.000000000000 seconds\n"
            "Benchmark 0.750000000000 seconds\n");
}

TEST(BenchmarkTable, StoppingAnIdThatIsNotRunningChangesNothing) {
  ManualClock clock;
  tirn::BenchmarkTable& t = clock.table;
  testing::internal::CaptureStdout();
  const int a = t.Start();
  const int b = t.Start();
  t.Stop(a, nullptr);
  // A slot that is already free gives 0 and prints nothing, not even the label, so the capture
  // holds only the line of the first Stop.
  EXPECT_EQ(t.Stop(a, "twice"), 0.0);
  EXPECT_EQ(t.Stop(-1, nullptr), 0.0);
  EXPECT_EQ(t.Stop(5000, nullptr), 0.0);
  t.Pause(5000);
  t.Resume(-3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Benchmark 0.000000000000 seconds\n");
  // The free list is intact: the next ids are distinct and not the running one.
  std::set<int> ids{b};
  // Had the second Stop put the slot on the free list again, two of these starts would return the
  // same id and the insert would fail.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ids.insert(t.Start()).second);
}

TEST(ProcessBenchmarks, StopPrintsTheLabelAndTheSeconds) {
  // BenchmarkStart writes the id through its argument; starting from -1 shows that it did.
  int id = -1;
  BenchmarkStart(id);
  EXPECT_GE(id, 0);
  testing::internal::CaptureStdout();
  BenchmarkStop(id, "sift");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("sift\nBenchmark \\d+\\.\\d{12} seconds\n"))) << out;
}

TEST(Clocks, SecondsOfDayMatchTheUtcClock) {
  const double seconds = GetSecondsOfDay();
  const auto utc = static_cast<double>(std::time(nullptr) % 86400);
  EXPECT_GE(seconds, 0.0);
  EXPECT_LT(seconds, 86400.0);
  // Within two seconds, allowing for a midnight between the two readings.
  EXPECT_LT(std::fabs(std::remainder(seconds - utc, 86400.0)), 2.0);
}

TEST(Clocks, WallClockSecondsCountForward) {
  const double before = tirn::WallClockSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double elapsed = tirn::WallClockSeconds() - before;
  // A sleep may last longer than asked but not shorter, so only a lower bound is checked, with a
  // microsecond of slack.
  EXPECT_GE(elapsed, 0.02 - 1e-6);
}

}  // namespace
