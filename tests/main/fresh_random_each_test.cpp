// Every test starts from the process-wide generator's start state, as it does when run alone: a
// test that draws without seeding would otherwise see what the tests before it drew, and a suite
// whose earlier tests seed from the clock would make its outcome change from run to run.
#include <gtest/gtest.h>
#include "estimation/random15.h"

namespace {

class FreshRandomEachTest final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { tirn::SeedRand15(kStartState); }

  // The state the process-wide generator is built with.
  static constexpr uint32_t kStartState = 1;
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRandomEachTest);
  return true;
}();

}  // namespace
