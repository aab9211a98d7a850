// The other draws a solve that ended on a bad one is tried from again.
#pragma once

#include <cstdint>
#include <vector>

namespace tirn {

// The seeds of the draws tried again, `own` (the solve's own seed, or -1) left out. Fixed, so that
// the same tracks get the same verdict whatever seed the first solve drew with, wherever one of
// these solves them; two, as each costs a whole solve.
inline std::vector<int64_t> RedrawSeeds(int64_t own) {
  std::vector<int64_t> seeds;
  for (const int64_t seed : {1, 2, 3}) {
    if (seed != own && seeds.size() < 2) seeds.push_back(seed);
  }
  return seeds;
}

}  // namespace tirn
