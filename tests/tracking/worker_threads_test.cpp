// The thread count of tracking runs and the ordered hand-over of frames made ahead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tracking/worker_threads.h"

namespace {

TEST(FramePrefetch, HandsOverEveryItemInOrderWhateverOrderTheWorkersFinishIn) {
  for (int32_t workers : {0, 1, 3}) {
    std::atomic<int32_t> ahead_max{0};
    std::atomic<int32_t> taken{0};
    tirn::FramePrefetch<std::string> items(12, workers, 2, [&](int32_t k) {
      // Later items of a batch finish first.
      std::this_thread::sleep_for(std::chrono::milliseconds((12 - k) % 3));
      int32_t seen = ahead_max.load();
      const int32_t ahead = k - taken.load();
      while (ahead > seen && !ahead_max.compare_exchange_weak(seen, ahead)) {
      }
      return "item " + std::to_string(k);
    });
    for (int32_t k = 0; k < 12; ++k) {
      EXPECT_EQ(items.Take(), "item " + std::to_string(k)) << workers << " workers";
      taken.store(k + 1);
    }
    // Never more than `ahead` items beyond the next one to be taken (the count taken is written
    // just after each Take, so it may lag by one).
    EXPECT_LE(ahead_max.load(), 3) << workers << " workers";
  }
}

TEST(FramePrefetch, AFailureReachesTheTakerOfThatItemAndTheOthersStillArrive) {
  for (int32_t workers : {0, 2}) {
    tirn::FramePrefetch<int32_t> items(5, workers, 3, [](int32_t k) {
      if (k == 2) throw std::runtime_error("cannot make item 2");
      return k * 10;
    });
    EXPECT_EQ(items.Take(), 0);
    EXPECT_EQ(items.Take(), 10);
    try {
      items.Take();
      ADD_FAILURE() << "item 2 was handed over";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot make item 2");
    }
    EXPECT_EQ(items.Take(), 30);
    EXPECT_EQ(items.Take(), 40);
  }
}

TEST(FramePrefetch, ARunThatEndsEarlyStopsItsWorkersWithoutMakingTheRest) {
  std::atomic<int32_t> made{0};
  {
    tirn::FramePrefetch<int32_t> items(1000, 2, 2, [&](int32_t k) {
      ++made;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return k;
    });
    EXPECT_EQ(items.Take(), 0);
  }
  EXPECT_LE(made.load(), 5);
}

TEST(TrackingThreads, TheSettingWinsThenTheEnvironmentThenTheProcessors) {
  const unsigned processors = std::thread::hardware_concurrency();
  const int32_t by_processors = processors == 0 ? 1 : static_cast<int32_t>(processors);
  const char* before = std::getenv("TIRN_THREADS");
  const std::string kept = before ? before : "";
  const struct {
    const char* environment;
    int32_t expected;
  } cases[] = {{"3", 3}, {"1", 1}, {"", by_processors}, {"0", by_processors},
               {"-2", by_processors}, {"4x", by_processors}, {"100000", 256}};
  tirn::SetTrackingThreads(0);
  for (const auto& c : cases) {
    setenv("TIRN_THREADS", c.environment, 1);
    EXPECT_EQ(tirn::TrackingThreads(), c.expected) << "TIRN_THREADS=" << c.environment;
  }
  setenv("TIRN_THREADS", "3", 1);
  tirn::SetTrackingThreads(1);
  EXPECT_EQ(tirn::TrackingThreads(), 1);
  tirn::SetTrackingThreads(0);
  EXPECT_EQ(tirn::TrackingThreads(), 3);
  if (before)
    setenv("TIRN_THREADS", kept.c_str(), 1);
  else
    unsetenv("TIRN_THREADS");
}

}  // namespace
