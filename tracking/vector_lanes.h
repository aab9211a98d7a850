// Single-precision vectors of eight and sixteen lanes for the image loops, in their plain, AVX2
// and AVX-512 builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <vector>

#include "base/vector_build.h"

// Passing these vectors by value differs between the builds' calling conventions; every helper
// here is inlined, so no such call is ever made.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tirn {

// Eight and sixteen floats side by side. Where the processor has no registers that wide, the
// compiler runs each operation on narrower pieces. Every lane performs the same single-precision
// operations as a scalar loop would, in the same order, so all builds of a loop give the same
// results bit for bit.
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

template <typename V>
inline constexpr int kLaneCount = static_cast<int>(sizeof(V) / sizeof(float));

// The 32-bit integer vector of as many lanes as V: comparisons of V give it, and indices and
// sign bits are computed in it.
template <typename V>
struct IntLanesOf;
template <>
struct IntLanesOf<Lanes8> {
  typedef int32_t type __attribute__((vector_size(32)));
};
template <>
struct IntLanesOf<Lanes16> {
  typedef int32_t type __attribute__((vector_size(64)));
};
template <typename V>
using IntLanes = typename IntLanesOf<V>::type;

template <typename V>
[[gnu::always_inline]] inline V LoadLanes(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

template <typename V>
[[gnu::always_inline]] inline void StoreLanes(float* p, const V& v) {
  std::memcpy(p, &v, sizeof(v));
}

template <typename V>
[[gnu::always_inline]] inline V BroadcastLanes(float v) {
  return V{} + v;
}

// Storage for the vector loops' working rows that starts on a cache line, so that a row whose
// length is a multiple of sixteen floats is loaded and stored in whole lines.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kLine); }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
};
using LineFloats = std::vector<float, CacheLineAllocator<float>>;

// A row length rounded up to whole cache lines of floats.
inline int LineStride(int floats) { return (floats + 15) / 16 * 16; }

// out[k] = sum over m of runs[m][k] * taps[m], m increasing, for k < n: the rows of a separable
// filter. Each output adds its products one by one in single precision, so every build gives the
// same values bit for bit.
void SumWeightedRuns(const float* const* runs, const float* taps, int count, float* out, int n);
// The same values, written for a reader that comes much later: where the processor allows, the
// outputs bypass the caches (and are visible to other threads once this returns).
void SumWeightedRunsStreaming(const float* const* runs, const float* taps, int count, float* out,
                              int n);

}  // namespace tirn

namespace tirn {

// One bit per lane of a comparison result (lane 0 the lowest bit), in each build: loops that
// act on a few lanes of a block visit only those. The wider builds' forms are inlined only into
// functions of their own build: those are marked TIRN_FLATTEN, so that everything they call is.
struct LaneBitsAvx512 {
  __attribute__((target("avx2,avx512f"))) static inline unsigned Of(
      const IntLanes<Lanes16>& mask) {
    __m512i m;
    std::memcpy(&m, &mask, sizeof(m));
    return _mm512_cmplt_epi32_mask(m, _mm512_setzero_si512());
  }
};
struct LaneBitsAvx2 {
  __attribute__((target("avx2"))) static inline unsigned Of(
      const IntLanes<Lanes8>& mask) {
    __m256 m;
    std::memcpy(&m, &mask, sizeof(m));
    return static_cast<unsigned>(_mm256_movemask_ps(m));
  }
};
struct LaneBitsPlain {
  __attribute__((always_inline)) static inline unsigned Of(const IntLanes<Lanes8>& mask) {
    __m128 low, high;
    std::memcpy(&low, &mask, sizeof(low));
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof(low), sizeof(high));
    return static_cast<unsigned>(_mm_movemask_ps(low) | (_mm_movemask_ps(high) << 4));
  }
};

}  // namespace tirn
