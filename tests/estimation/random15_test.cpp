// The 15-bit generator's sequence, reseeding, and the process-wide source with its test override.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "estimation/random15.h"
#include "support/scripted_random.h"

namespace {

// Consecutive calls on one source continue its sequence, since the draws advance the caller's
// object through the reference.
std::vector<int> Draws(tirn::RandomSource& source, int count) {
  std::vector<int> values(count);
  for (int& v : values) v = source.Next();
  return values;
}

TEST(Random15, SeedOneGivesTheStandardSequence) {
  const std::vector<int> expected = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  tirn::Random15 fresh;
  EXPECT_EQ(Draws(fresh, 10), expected);

  // Seed 7 and one draw move the state away first, so a match shows that Seed(1) replaces the
  // state completely.
  tirn::Random15 reseeded(7);
  reseeded.Next();
  reseeded.Seed(1);
  EXPECT_EQ(Draws(reseeded, 10), expected);
}

TEST(Random15, OtherSeedsFollowTheSameRecurrence) {
  // x = x * 214013 + 2531011 taken modulo 2^32, draw = bits 16..30 of the new x.
  for (uint32_t seed : {0u, 12345u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    tirn::Random15 generator(seed);
    // Unsigned 32-bit arithmetic wraps, which supplies the modulo. From seed 0 the first x is
    // 2531011, and 2531011 >> 16 gives a draw of 38.
    uint32_t x = seed;
    for (int i = 0; i < 5; ++i) {
      x = x * 214013u + 2531011u;
      const int draw = generator.Next();
      EXPECT_EQ(draw, static_cast<int>((x >> 16) & 0x7FFF));
      EXPECT_LE(draw, tirn::kRandomMax);
    }
  }
}

TEST(Random15, ConcurrentDrawsShareOneSequenceWithoutLossOrRepeat) {
  tirn::Random15 shared;
  std::vector<int> a, b;
  std::thread first([&] { a = Draws(shared, 20000); });
  std::thread second([&] { b = Draws(shared, 20000); });
  first.join();
  second.join();
  a.insert(a.end(), b.begin(), b.end());
  tirn::Random15 sequential;
  std::vector<int> expected = Draws(sequential, 40000);
  // The threads interleave in an unknown order, so only the sorted draws can be compared.
  // Duplicates are expected, as 40000 draws exceed the 32768 possible values; a lost update would
  // change how often a value occurs.
  std::sort(a.begin(), a.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(a, expected);
}

TEST(ProcessRandom, SeedingRestartsTheSharedSequence) {
  tirn::SeedRand15(1);
  EXPECT_EQ(tirn::Rand15(), 41);
  EXPECT_EQ(tirn::Rand15(), 18467);
  tirn::SeedRand15(1);
  EXPECT_EQ(tirn::ProcessRandom().Next(), 41);
}

TEST(ProcessRandom, ScopedOverrideRoutesDrawsAndSeedsThenRestores) {
  tirn::SeedRand15(1);
  EXPECT_EQ(tirn::Rand15(), 41);
  {
    tirn::testing::ScriptedRandom script({5, 32767});
    // Declared after the script, so the override is lifted before the script it refers to is
    // destroyed.
    tirn::ScopedProcessRandom scope(script);
    EXPECT_EQ(tirn::Rand15(), 5);
    EXPECT_EQ(tirn::Rand15(), 32767);
    EXPECT_EQ(tirn::Rand15(), 5);
    // The script records the seed but keeps its position: the next draw from it is 32767, not a
    // restart at 5.
    tirn::SeedRand15(99);
    {
      tirn::testing::ScriptedRandom inner({7});
      tirn::ScopedProcessRandom nested(inner);
      EXPECT_EQ(tirn::Rand15(), 7);
    }
    EXPECT_EQ(tirn::Rand15(), 32767);
    // Three draws before the nested scope and one after; the 7 was counted by the inner script.
    EXPECT_EQ(script.draws(), 4);
    EXPECT_EQ(script.seeds(), std::vector<uint32_t>{99});
  }
  // The process generator was neither drawn from nor reseeded meanwhile.
  EXPECT_EQ(tirn::Rand15(), 18467);
}

TEST(ProcessRandom, ThreadOverrideRoutesOnlyItsOwnThreadAheadOfTheProcessOverride) {
  tirn::SeedRand15(1);
  tirn::testing::ScriptedRandom process_script({3});
  tirn::ScopedProcessRandom process_scope(process_script);
  tirn::Random15 own(1);
  // Filled by a lambda that calls ProcessRandom() on the new thread, so the lookup happens there;
  // the join makes reading it safe.
  std::vector<int> other_thread;
  {
    tirn::ScopedThreadRandom thread_scope(own);
    // Another thread still sees the process-wide override.
    std::thread([&] { other_thread = Draws(tirn::ProcessRandom(), 2); }).join();
    EXPECT_EQ(Draws(tirn::ProcessRandom(), 3), (std::vector<int>{41, 18467, 6334}));
    {
      tirn::testing::ScriptedRandom inner({9});
      tirn::ScopedThreadRandom nested(inner);
      EXPECT_EQ(tirn::Rand15(), 9);
    }
    // Leaving the nested scope brings back this thread's generator at its fourth value, not the
    // process override.
    EXPECT_EQ(tirn::Rand15(), 26500);
  }
  EXPECT_EQ(other_thread, (std::vector<int>{3, 3}));
  EXPECT_EQ(tirn::Rand15(), 3);
  // Two draws by the other thread and one after the thread override ended.
  EXPECT_EQ(process_script.draws(), 3);
}

}  // namespace
