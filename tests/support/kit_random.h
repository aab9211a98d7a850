// Deterministic random numbers for synthetic scenes: one seed gives one scene on every build.
#pragma once

#include <cstdint>

namespace tirn::kit {

// splitmix64 with our own uniform and normal draws, so that results do not depend on the
// standard library's distributions (whose algorithms differ between implementations).
class KitRandom {
 public:
  explicit KitRandom(uint64_t seed) : state_(seed) {}

  uint64_t NextBits();
  double Uniform();                     // [0, 1)
  double Uniform(double low, double high);
  double Normal();                      // mean 0, deviation 1
  int Index(int count);                 // [0, count)

 private:
  uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

inline uint64_t MixBits(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Stateless hash of a seed and two integers; the texture and the scene points both draw from it
// so that a point's position and the spot painted for it agree exactly. Inline: the renderer
// calls it several times for every sample.
inline uint64_t HashInts(uint64_t seed, int64_t a, int64_t b) {
  const uint64_t h = MixBits(seed ^ static_cast<uint64_t>(a) * 0xd6e8feb86659fd93ULL);
  return MixBits(h ^ static_cast<uint64_t>(b) * 0xa0761d6478bd642fULL);
}

inline double HashUnit(uint64_t seed, int64_t a, int64_t b) {  // [0, 1)
  return static_cast<double>(HashInts(seed, a, b) >> 11) * 0x1.0p-53;
}

}  // namespace tirn::kit
