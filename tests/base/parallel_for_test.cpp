// The parallel loop over index ranges: every index once, ranges fixed by the grain alone, failures
// passed on, nested loops.
#include "base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Restores the environment's thread count when a test ends.
struct ThreadCount {
  explicit ThreadCount(int32_t count) { tirn::SetWorkerThreads(count); }
  ~ThreadCount() { tirn::SetWorkerThreads(0); }
};

TEST(ParallelFor, CoversEveryIndexOnceInRangesThatDoNotDependOnTheThreadCount) {
  struct Case {
    int64_t count, grain;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{10, 3}, Case{10000, 7}, Case{5, 0}}) {
    std::vector<std::vector<int64_t>> ranges_by_threads;
    for (int32_t threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain << ", " << threads);
      const ThreadCount scope(threads);
      std::vector<std::atomic<int>> visits(static_cast<size_t>(c.count));
      std::vector<int64_t> range_of(static_cast<size_t>(c.count), -1);
      tirn::ParallelFor(c.count, c.grain, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          visits[static_cast<size_t>(i)].fetch_add(1);
          range_of[static_cast<size_t>(i)] = begin;
        }
      });
      for (const auto& v : visits) EXPECT_EQ(v.load(), 1);
      ranges_by_threads.push_back(range_of);
    }
    EXPECT_EQ(ranges_by_threads[1], ranges_by_threads[0]);
    EXPECT_EQ(ranges_by_threads[2], ranges_by_threads[0]);
  }
}

TEST(ParallelFor, PassesOnTheFirstRangesFailureAfterEveryRangeEnded) {
  const ThreadCount scope(4);
  std::atomic<int> ended{0};
  try {
    tirn::ParallelFor(64, 1, [&](int64_t begin, int64_t) {
      ended.fetch_add(1);
      if (begin == 40 || begin == 7) throw std::runtime_error("range " + std::to_string(begin));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "range 7");
  }
  EXPECT_EQ(ended.load(), 64);
}

TEST(ParallelFor, ALoopInsideALoopRunsWholeOnItsThread) {
  const ThreadCount scope(4);
  std::vector<int64_t> sums(16, 0);
  tirn::ParallelFor(16, 1, [&](int64_t begin, int64_t) {
    int64_t sum = 0;
    tirn::ParallelFor(100, 10, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) sum += i;  // unsynchronised: runs on this thread only
    });
    sums[static_cast<size_t>(begin)] = sum;
  });
  for (int64_t s : sums) EXPECT_EQ(s, 4950);
}

// Threads the pool starts for a call take part in that call. Each range waits until as many
// threads as ranges have entered one, so the call ends only if every thread asked for joined (or,
// when one sleeps through the call, after a second's wait). The count is more than the pool has
// started before in this process on any machine with fewer processors. Takes 25 ms; a pool whose
// new threads sleep through the call fails it in about five seconds.
TEST(ParallelFor, ThreadsStartedForACallJoinIt) {
  constexpr int32_t kThreads = 29;
  const ThreadCount scope(kThreads);
  std::mutex mutex;
  std::condition_variable entered;
  std::set<std::thread::id> threads;
  tirn::ParallelFor(kThreads, 1, [&](int64_t, int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    entered.notify_all();
    entered.wait_for(lock, std::chrono::seconds(1), [&] { return threads.size() == kThreads; });
  });
  EXPECT_EQ(threads.size(), static_cast<size_t>(kThreads));
}

// Helpers wake one another; calls that want more or fewer of them than the call before must
// still get every one they ask for. Each range waits (up to a second) until all ranges of its
// call have started. Takes a few milliseconds.
TEST(ParallelFor, EveryHelperAskedForJoinsCallsOfChangingSize) {
  for (int round = 0; round < 40; ++round) {
    const int32_t threads = round % 3 == 0 ? 8 : 2 + round % 5;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << threads << " threads");
    const ThreadCount scope(threads);
    std::mutex mutex;
    std::condition_variable entered;
    int started = 0;
    bool together = true;
    tirn::ParallelFor(threads, 1, [&](int64_t, int64_t) {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      entered.notify_all();
      if (!entered.wait_for(lock, std::chrono::seconds(1), [&] { return started == threads; })) {
        together = false;
      }
    });
    EXPECT_TRUE(together);
  }
}

}  // namespace
