// Deterministic random numbers for synthetic scenes.
#include "support/kit_random.h"

#include <cmath>

namespace tirn::kit {

// Steps a counter and hashes it; all other draws build on this, so seed and call order fix every
// result.
uint64_t KitRandom::NextBits() {
  state_ += 0x9e3779b97f4a7c15ULL;
  return MixBits(state_);
}

// The top 53 bits fill a double exactly, so the largest result is 1 - 2^-53.
double KitRandom::Uniform() { return static_cast<double>(NextBits() >> 11) * 0x1.0p-53; }

double KitRandom::Uniform(double low, double high) { return low + (high - low) * Uniform(); }

double KitRandom::Normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // The logarithm of 0 is infinite, so a zero is drawn again.
  double u1 = Uniform();
  while (u1 <= 0.0) u1 = Uniform();
  const double u2 = Uniform();
  const double radius = std::sqrt(-2.0 * std::log(u1));
  const double angle = 2.0 * M_PI * u2;
  // Two uniforms give two normals; the second waits for the next call.
  spare_ = radius * std::sin(angle);
  has_spare_ = true;
  return radius * std::cos(angle);
}

int KitRandom::Index(int count) {
  if (count <= 0) return 0;
  return static_cast<int>(NextBits() % static_cast<uint64_t>(count));
}

}  // namespace tirn::kit
