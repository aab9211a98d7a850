// Processor feature tests for the loops with wider builds.
#include "base/vector_build.h"

#include <algorithm>
#include <atomic>

namespace tirn {

namespace {
std::atomic<VectorBuild> build_limit{VectorBuild::kAvx512};
}  // namespace

VectorBuild BestVectorBuild() {
  // The processor is probed once, on the first call.
  static const VectorBuild supported = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return VectorBuild::kAvx512;
    if (__builtin_cpu_supports("avx2")) return VectorBuild::kAvx2;
    return VectorBuild::kPlain;
  }();
  // The minimum relies on the enum running from narrowest to widest. The limit is read on every
  // call, so changing it later still takes effect.
  return std::min(supported, build_limit.load(std::memory_order_relaxed));
}

void LimitVectorBuild(VectorBuild widest) { build_limit.store(widest); }

}  // namespace tirn
