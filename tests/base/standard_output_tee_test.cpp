// The standard-output copy: every printed line reaches the sink in order and the old standard
// output still gets every byte, Sync waits for what was printed, an unfinished line is kept.
#include "base/standard_output_tee.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that printed text reaches a line sink while the previous standard output still receives
// it. The gtest capture starts before the tee, so it plays the part of that previous output. The
// sink appends lines to a vector under a mutex, and the tests read it after Sync or once the tee
// is destroyed.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

// The sink keeps a reference, so the Collected object has to outlive the tee; both tests declare
// it first.
tirn::StandardOutputTee::LineSink SinkInto(Collected& collected) {
  return [&collected](const std::string& line) {
    std::lock_guard<std::mutex> lock(collected.mutex);
    collected.lines.push_back(line);
  };
}

TEST(StandardOutputTee, LinesReachTheSinkAndTheOldOutputGetsEveryByte) {
  Collected collected;
  // Text still buffered from earlier output would otherwise end up in the capture and break the
  // exact comparison.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  {
    tirn::StandardOutputTee tee(SinkInto(collected));
    ASSERT_TRUE(tee.active());
    std::printf("Start Solving Camera\n");
    std::printf("To final bundle Adjust!");  // no line end yet
    tee.Sync();
    EXPECT_EQ(collected.Lines(), std::vector<std::string>{"Start Solving Camera"})
        << "Sync returns after the finished lines, the unfinished one waits";
    std::printf(" done\n");
    std::thread other([] {
      for (int i = 0; i < 200; ++i) std::printf("worker line %d\n", i);
    });
    other.join();
    tee.Sync();
    // One line from the start, the line completed by " done" and 200 worker lines make 202.
    EXPECT_EQ(collected.Lines().size(), 202u);
    // With no line end, this text becomes the 203rd line only when the tee is destroyed at the end
    // of the scope.
    std::printf("last words without a line end");
  }
  const std::string passed = ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> lines = collected.Lines();
  ASSERT_EQ(lines.size(), 203u);
  EXPECT_EQ(lines[1], "To final bundle Adjust! done");
  // The worker started after the first two lines were complete, so its lines begin at index 2.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[2 + i], "worker line " + std::to_string(i));
  EXPECT_EQ(lines.back(), "last words without a line end");

  std::string expected = "Start Solving Camera\nTo final bundle Adjust! done\n";
  for (int i = 0; i < 200; ++i) expected += "worker line " + std::to_string(i) + "\n";
  expected += "last words without a line end";
  EXPECT_EQ(passed, expected) << "the old output gets the text as printed, without sync markers";
}

TEST(StandardOutputTee, AfterTheCopyEndsPrintingGoesWhereItWentBefore) {
  Collected collected;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  { tirn::StandardOutputTee tee(SinkInto(collected)); }
  std::printf("after\n");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "after\n");
  EXPECT_TRUE(collected.Lines().empty());
}

}  // namespace
