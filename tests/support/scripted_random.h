// A random source that replays given draws, for tests that must choose what a sampler picks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "estimation/random15.h"

namespace tirn::testing {

// Returns the scripted values in order and starts over after the last; records every seed.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<int> values) : values_(std::move(values)) {}
  int Next() override {
    ++draws_;
    if (values_.empty()) return 0;
    const int value = values_[next_];
    next_ = (next_ + 1) % values_.size();
    return value;
  }
  void Seed(uint32_t seed) override { seeds_.push_back(seed); }

  int draws() const { return draws_; }
  const std::vector<uint32_t>& seeds() const { return seeds_; }

 private:
  std::vector<int> values_;
  std::size_t next_ = 0;
  int draws_ = 0;
  std::vector<uint32_t> seeds_;
};

}  // namespace tirn::testing
