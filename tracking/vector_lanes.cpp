// The weighted sum of runs that the image filters share.
#include "tracking/vector_lanes.h"

#include <algorithm>

namespace tirn {

namespace {

// The most runs a streaming sum takes (a kernel's width).
constexpr int kMaxStreamingRuns = 128;

// Writes sixteen floats to their cache line past the caches. Inlined only into the AVX-512
// build, which is marked TIRN_FLATTEN.
TIRN_TARGET_AVX512 inline void StreamLine(float* line, const Lanes16& v) {
  __m512 m;
  std::memcpy(&m, &v, sizeof(m));
  _mm512_stream_ps(line, m);
}
template <typename V>
void StreamLine(float*, const V&) = delete;

// Outputs k..k+Blocks*lanes-1 of SumWeightedRuns, kept in registers across all taps. With
// Streaming, the outputs (sixteen lanes, on a cache line) bypass the caches.
template <typename V, int Blocks, bool Streaming = false>
[[gnu::always_inline]] inline void SumWeightedBlock(const float* const* rows, const float* taps,
                                                    int width, float* out, int k) {
  constexpr int kLanes = kLaneCount<V>;
  V acc[Blocks];
#pragma GCC unroll 8
  for (int b = 0; b < Blocks; ++b) acc[b] = V{};
  for (int m = 0; m < width; ++m) {
    const float* run = rows[m] + k;
    const V t = BroadcastLanes<V>(taps[m]);
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) acc[b] += LoadLanes<V>(run + kLanes * b) * t;
  }
#pragma GCC unroll 8
  for (int b = 0; b < Blocks; ++b) {
    if constexpr (Streaming) {
      StreamLine(out + k + kLanes * b, acc[b]);
    } else {
      StoreLanes(out + k + kLanes * b, acc[b]);
    }
  }
}

// out[k] = sum over m of rows[m][k] * taps[m], m increasing, for k < n, where rows[m] points at the
// m-th input run. Many outputs are summed side by side, each adding its products one by one in
// single precision, exactly as the plain loop does. Wide blocks give the processor independent
// sums to overlap; the plain build keeps fewer so its registers suffice.
template <typename V, int WideBlocks>
[[gnu::always_inline]] inline void SumWeightedRunsBody(const float* const* rows,
                                                       const float* taps, int width, float* out,
                                                       int n) {
  constexpr int kLanes = kLaneCount<V>;
  int k = 0;
  for (; k + kLanes * WideBlocks <= n; k += kLanes * WideBlocks)
    SumWeightedBlock<V, WideBlocks>(rows, taps, width, out, k);
  for (; k + kLanes <= n; k += kLanes) SumWeightedBlock<V, 1>(rows, taps, width, out, k);
  for (; k + 8 <= n; k += 8) SumWeightedBlock<Lanes8, 1>(rows, taps, width, out, k);
  for (; k < n; ++k) {
    float sum = 0.0f;
    for (int m = 0; m < width; ++m) sum += rows[m][k] * taps[m];
    out[k] = sum;
  }
}

TIRN_TARGET_AVX512 void SumWeightedRunsAvx512(const float* const* rows, const float* taps,
                                              int width, float* out, int n) {
  SumWeightedRunsBody<Lanes16, 8>(rows, taps, width, out, n);
}

// SumWeightedRunsAvx512 for an output that is only read much later: the whole-line blocks are
// written past the caches, which saves reading each line in before it is overwritten.
TIRN_TARGET_AVX512 TIRN_FLATTEN void SumWeightedRunsStreamingAvx512(const float* const* rows,
                                                       const float* taps, int width, float* out,
                                                       int n) {
  int k = 0;
  // Up to the first cache line of the output as usual.
  const int head = static_cast<int>((64 - reinterpret_cast<uintptr_t>(out) % 64) % 64);
  if (head % 4 != 0 || head / 4 > n) return SumWeightedRunsBody<Lanes16, 8>(rows, taps, width, out, n);
  for (; k < head / 4; ++k) {
    float sum = 0.0f;
    for (int m = 0; m < width; ++m) sum += rows[m][k] * taps[m];
    out[k] = sum;
  }
  for (; k + 128 <= n; k += 128) SumWeightedBlock<Lanes16, 8, true>(rows, taps, width, out, k);
  for (; k + 16 <= n; k += 16) SumWeightedBlock<Lanes16, 1, true>(rows, taps, width, out, k);
  _mm_sfence();
  const float* rest[kMaxStreamingRuns];
  for (int m = 0; m < width; ++m) rest[m] = rows[m] + k;
  SumWeightedRunsBody<Lanes16, 1>(rest, taps, width, out + k, n - k);
}

TIRN_TARGET_AVX2 void SumWeightedRunsAvx2(const float* const* rows, const float* taps,
                                          int width, float* out, int n) {
  SumWeightedRunsBody<Lanes8, 8>(rows, taps, width, out, n);
}

void SumWeightedRunsPlain(const float* const* rows, const float* taps, int width, float* out,
                          int n) {
  SumWeightedRunsBody<Lanes8, 2>(rows, taps, width, out, n);
}

}  // namespace

void SumWeightedRunsStreaming(const float* const* rows, const float* taps, int width, float* out,
                              int n) {
  if (BestVectorBuild() == VectorBuild::kAvx512 && width <= kMaxStreamingRuns)
    return SumWeightedRunsStreamingAvx512(rows, taps, width, out, n);
  SumWeightedRuns(rows, taps, width, out, n);
}

void SumWeightedRuns(const float* const* rows, const float* taps, int width, float* out, int n) {
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      return SumWeightedRunsAvx512(rows, taps, width, out, n);
    case VectorBuild::kAvx2:
      return SumWeightedRunsAvx2(rows, taps, width, out, n);
    case VectorBuild::kPlain:
      return SumWeightedRunsPlain(rows, taps, width, out, n);
  }
}

}  // namespace tirn
