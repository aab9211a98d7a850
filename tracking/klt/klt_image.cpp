// KLT float images, kernels and separable convolution.
#include "tracking/klt/klt_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <immintrin.h>
#include <sys/mman.h>

#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_scratch.h"
#include "tracking/vector_lanes.h"

namespace {
// The size of the processor's large pages, which the kernel may back large images with.
constexpr size_t kLargePageBytes = size_t{2} << 20;
}  // namespace

KLTFloatImage* _KLTCreateFloatImage(int cols, int rows) {
  if (cols < 0 || rows < 0) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
  const size_t pixels = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  const size_t floats = pixels + tirn::kKltImagePaddingFloats;
  // The pixels start on a cache line: the image loops then load and store whole lines.
  constexpr size_t kLine = 64;
  const size_t bytes = sizeof(KLTFloatImage) + kLine + floats * sizeof(float);
  void* block = nullptr;
  if (bytes >= kLargePageBytes) {
    // Windows around features read one cache line from each of many rows, and each row of a
    // large image lies on its own small page: on large pages those reads stop missing the
    // address cache. (A hint only; the kernel may refuse it.)
    const size_t rounded = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (posix_memalign(&block, kLargePageBytes, rounded) == 0)
      madvise(block, rounded, MADV_HUGEPAGE);
    else
      block = nullptr;
  } else {
    block = std::malloc(bytes);
  }
  if (block == nullptr) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
  auto* image = static_cast<KLTFloatImage*>(block);
  image->cols = cols;
  image->rows = rows;
  const uintptr_t first = reinterpret_cast<uintptr_t>(image + 1);
  image->data = reinterpret_cast<float*>((first + kLine - 1) / kLine * kLine);
  std::fill(image->data + pixels, image->data + floats, 0.0f);
  return image;
}

void _KLTFreeFloatImage(KLTFloatImage* image) { std::free(image); }

namespace {

// Converts n bytes to floats of the same value, sixteen at a time (every byte converts exactly,
// so all builds agree).
TIRN_TARGET_AVX512 void BytesToFloatsAvx512(const unsigned char* in, size_t n, float* out) {
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    // The masked forms, all lanes set: GCC 12 warns about the unset vectors in the plain ones.
    const __m512i widened = _mm512_maskz_cvtepu8_epi32(0xFFFF, b);
    _mm512_storeu_ps(out + k, _mm512_maskz_cvtepi32_ps(0xFFFF, widened));
  }
  for (; k < n; ++k) out[k] = static_cast<float>(in[k]);
}

TIRN_TARGET_AVX2 void BytesToFloatsAvx2(const unsigned char* in, size_t n, float* out) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k));
    _mm256_storeu_ps(out + k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)));
  }
  for (; k < n; ++k) out[k] = static_cast<float>(in[k]);
}

void BytesToFloatsPlain(const unsigned char* in, size_t n, float* out) {
  const __m128i zero = _mm_setzero_si128();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i low = _mm_unpacklo_epi8(b, zero), high = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
    _mm_storeu_ps(out + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
    _mm_storeu_ps(out + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
    _mm_storeu_ps(out + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
  }
  for (; k < n; ++k) out[k] = static_cast<float>(in[k]);
}

void BytesToFloats(const unsigned char* in, size_t n, float* out) {
  switch (tirn::BestVectorBuild()) {
    case tirn::VectorBuild::kAvx512:
      return BytesToFloatsAvx512(in, n, out);
    case tirn::VectorBuild::kAvx2:
      return BytesToFloatsAvx2(in, n, out);
    case tirn::VectorBuild::kPlain:
      return BytesToFloatsPlain(in, n, out);
  }
}

}  // namespace

void CopyBytesToFloatImage(const unsigned char* pixels, int cols, int rows, KLTFloatImage* image) {
  image->cols = cols;
  image->rows = rows;
  BytesToFloats(pixels, static_cast<size_t>(cols) * static_cast<size_t>(rows), image->data);
}

namespace {

// The library keeps one Gaussian and one derivative kernel and the sigma they were made for.
// Several trackers may run on different threads, so every access goes through this lock and
// callers work on copies.
struct KernelCache {
  std::mutex mutex;
  KLTKernel gauss{};
  KLTKernel gaussderiv{};
  float sigma_last = -10.0f;
};

KernelCache& Cache() {
  static KernelCache cache;
  return cache;
}

void BuildKernels(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv) {
  constexpr int hw = MAX_KERNEL_WIDTH / 2;
  const float factor = 0.60653066f;  // e^(-1/2), the peak of the unnormalised derivative / sigma
  const float max_gaussderiv = sigma * factor;
  // A sigma of (nearly) zero leaves no usable kernel: refuse it rather than fill images with NaN.
  if (!(2 * sigma * sigma > 0.0f))
    KLTFatalError("(_computeKernels) A sigma of %f is too small", static_cast<double>(sigma));

  for (int i = -hw; i <= hw; ++i) {
    const float exponent = static_cast<float>(-(i * i)) / (2 * sigma * sigma);
    gauss->taps[i + hw] = static_cast<float>(std::exp(static_cast<double>(exponent)));
    gaussderiv->taps[i + hw] = static_cast<float>(-i) * gauss->taps[i + hw];
  }

  // Trim the leading taps that fall below 1% (symmetric, so the trailing ones go too). The
  // derivative walk stops before the centre: for a very small sigma every tap is negligible and
  // the kernel falls back to a central difference instead of running past the table.
  gauss->width = MAX_KERNEL_WIDTH;
  for (int i = -hw; i < 0 && std::fabs(gauss->taps[i + hw]) < 0.01f; ++i) gauss->width -= 2;
  gaussderiv->width = MAX_KERNEL_WIDTH;
  for (int i = -hw; i < -1 && std::fabs(gaussderiv->taps[i + hw] / max_gaussderiv) < 0.01f; ++i)
    gaussderiv->width -= 2;
  if (gauss->width == MAX_KERNEL_WIDTH || gaussderiv->width == MAX_KERNEL_WIDTH)
    KLTFatalError("(_computeKernels) MAX_KERNEL_WIDTH %d is too small for a sigma of %f",
                  MAX_KERNEL_WIDTH, static_cast<double>(sigma));

  for (int k = 0; k < gauss->width; ++k)
    gauss->taps[k] = gauss->taps[k + (MAX_KERNEL_WIDTH - gauss->width) / 2];
  for (int k = 0; k < gaussderiv->width; ++k)
    gaussderiv->taps[k] = gaussderiv->taps[k + (MAX_KERNEL_WIDTH - gaussderiv->width) / 2];

  float sum = 0.0f;
  for (int k = 0; k < gauss->width; ++k) sum += gauss->taps[k];
  const int h = gaussderiv->width / 2;
  float moment = 0.0f;
  for (int i = -h; i <= h; ++i) moment += static_cast<float>(i) * gaussderiv->taps[i + h];
  const float den = -moment;
  if (!std::isfinite(sum) || sum == 0.0f || !std::isfinite(den) || den == 0.0f)
    KLTFatalError("(_computeKernels) A sigma of %f is too small", static_cast<double>(sigma));
  for (int k = 0; k < gauss->width; ++k) gauss->taps[k] /= sum;
  for (int k = 0; k < gaussderiv->width; ++k) gaussderiv->taps[k] /= den;
}

}  // namespace

void _computeKernels(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv) {
  BuildKernels(sigma, gauss, gaussderiv);
  KernelCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.gauss = *gauss;
  cache.gaussderiv = *gaussderiv;
  cache.sigma_last = sigma;
}

void _kernelWidthsForSigma(float sigma, int* gauss_width, int* gaussderiv_width) {
  KLTKernel gauss, gaussderiv;
  _computeKernels(sigma, &gauss, &gaussderiv);
  *gauss_width = gauss.width;
  *gaussderiv_width = gaussderiv.width;
}

void _kernelsForSigma(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv) {
  KernelCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (std::fabs(sigma - cache.sigma_last) > 0.05) {
    KLTKernel new_gauss, new_gaussderiv;  // a refused sigma leaves the cache as it was
    BuildKernels(sigma, &new_gauss, &new_gaussderiv);
    cache.gauss = new_gauss;
    cache.gaussderiv = new_gaussderiv;
    cache.sigma_last = sigma;
  }
  *gauss = cache.gauss;
  *gaussderiv = cache.gaussderiv;
}

namespace {

// The kernel's taps in the order they meet the input: a true convolution applies them reversed.
struct ReversedTaps {
  explicit ReversedTaps(const KLTKernel& kernel) : width(kernel.width) {
    for (int m = 0; m < width; ++m) taps[m] = kernel.taps[width - 1 - m];
  }
  int width;
  float taps[MAX_KERNEL_WIDTH];
};

// The runs and taps of a convolution without the zero taps, whose products add nothing: a sum
// of finite products starts at +0 and is never -0, so adding a product of 0 leaves it as it
// is. (The derivative kernel's centre tap is 0.) Returns how many are left.
int NonzeroTaps(const ReversedTaps& k, const float* const* all_runs, const float** runs,
                float* taps) {
  int n = 0;
  for (int m = 0; m < k.width; ++m) {
    if (k.taps[m] == 0.0f) continue;
    runs[n] = all_runs[m];
    taps[n++] = k.taps[m];
  }
  return n;
}

// One row of _convolveRows: the first and last width/2 outputs are 0, as is a row too short.
void ConvolveOneRow(const float* in, const ReversedTaps& k, int cols, float* out) {
  const int radius = k.width / 2;
  const int inner = cols - 2 * radius;
  if (inner <= 0) {
    std::fill(out, out + cols, 0.0f);
    return;
  }
  std::fill(out, out + radius, 0.0f);
  std::fill(out + cols - radius, out + cols, 0.0f);
  const float* all_runs[MAX_KERNEL_WIDTH];
  for (int m = 0; m < k.width; ++m) all_runs[m] = in + m;
  const float* runs[MAX_KERNEL_WIDTH];
  float taps[MAX_KERNEL_WIDTH];
  const int n = NonzeroTaps(k, all_runs, runs, taps);
  tirn::SumWeightedRuns(runs, taps, n, out + radius, inner);
}

// The row pass of a separable convolution, kept only for the rows that the column pass needs
// next: a ring of as many rows as the column kernel is wide. Rows of the input arrive in order;
// each output row is the column pass over the ring, so the intermediate image never has to be
// written out and read back. Every value is computed exactly as by the two passes over images.
class RowPassRing {
 public:
  // `lead`: how many rows past an output row are pushed before that row is taken (at least the
  // column kernel's radius); the ring holds every row still needed.
  // `stream_output`: the output rows are read only much later (not by the next step), so they
  // are written past the caches.
  RowPassRing(const KLTKernel& row_kernel, const KLTKernel& column_kernel, int cols, int rows,
              int lead, bool stream_output = false)
      : stream_output_(stream_output), row_taps_(row_kernel), column_taps_(column_kernel),
        cols_(cols), rows_(rows),
        slots_(column_kernel.width / 2 + std::max(lead, column_kernel.width / 2) + 1),
        stride_(tirn::LineStride(cols)),
        ring_(static_cast<size_t>(slots_) * static_cast<size_t>(stride_)) {}

  int radius() const { return column_taps_.width / 2; }
  // True when output row y takes a column pass (the others are 0).
  bool Inner(int y) const { return y >= radius() && y < rows_ - radius(); }

  void Push(const float* input_row, int y) { ConvolveOneRow(input_row, row_taps_, cols_, Slot(y)); }

  // Output row y; the input rows y - radius .. y + radius must have been pushed last.
  void Column(int y, float* out) {
    if (!Inner(y)) {
      std::fill(out, out + cols_, 0.0f);
      return;
    }
    const float* all_runs[MAX_KERNEL_WIDTH];
    for (int m = 0; m < column_taps_.width; ++m) all_runs[m] = Slot(y - radius() + m);
    const float* runs[MAX_KERNEL_WIDTH];
    float taps[MAX_KERNEL_WIDTH];
    const int n = NonzeroTaps(column_taps_, all_runs, runs, taps);
    if (stream_output_)
      tirn::SumWeightedRunsStreaming(runs, taps, n, out, cols_);
    else
      tirn::SumWeightedRuns(runs, taps, n, out, cols_);
  }

 private:
  float* Slot(int y) {
    return ring_.data() + static_cast<size_t>(y % slots_) * static_cast<size_t>(stride_);
  }

  bool stream_output_;
  ReversedTaps row_taps_;
  ReversedTaps column_taps_;
  int cols_;
  int rows_;
  int slots_;
  int stride_;  // floats from one ring row to the next
  tirn::LineFloats ring_;
};

// Runs input rows 0..rows-1 through the rings and hands out each output row once the rows it
// needs are in: `input(y)` gives input row y, `output(y)` is called after the rings' Column for
// row y may run.
template <typename Input, typename Output>
void StreamRows(int rows, int radius, Input&& input, Output&& output) {
  int pushed = 0;
  for (int y = 0; y < rows; ++y) {
    const int needed = std::min(rows, y + radius + 1);
    for (; pushed < needed; ++pushed) input(pushed);
    output(y);
  }
}

// Phase p of a row, p < step, holds its columns p, p + step, ... at phases + p x phase_length.
void SplitIntoPhasesPlain(const float* in, int cols, int step, int phase_length, float* phases,
                          int first_column) {
  for (int p = 0; p < step; ++p) {
    float* phase = phases + static_cast<size_t>(p) * phase_length;
    for (int x = first_column + p, t = first_column / step; x < cols; x += step, ++t)
      phase[t] = in[x];
  }
}

// The quarters of a row, sixteen of each from sixty-four columns at a time.
TIRN_TARGET_AVX512 void SplitIntoQuartersAvx512(const float* in, int cols, int phase_length,
                                                float* phases) {
  int x = 0;
  for (; x + 64 <= cols; x += 64) {
    const __m512 v0 = _mm512_loadu_ps(in + x), v1 = _mm512_loadu_ps(in + x + 16);
    const __m512 v2 = _mm512_loadu_ps(in + x + 32), v3 = _mm512_loadu_ps(in + x + 48);
    for (int p = 0; p < 4; ++p) {
      // Columns p, p + 4, ..., p + 28 of a pair of vectors, in both halves of the result.
      const __m512i pick = _mm512_add_epi32(
          _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28),
          _mm512_set1_epi32(p));
      const __m512 low = _mm512_permutex2var_ps(v0, pick, v1);
      const __m512 high = _mm512_permutex2var_ps(v2, pick, v3);
      _mm512_storeu_ps(phases + static_cast<size_t>(p) * phase_length + x / 4,
                       _mm512_mask_blend_ps(0xFF00, low, high));
    }
  }
  SplitIntoPhasesPlain(in, cols, 4, phase_length, phases, x);
}

void SplitIntoPhases(const float* in, int cols, int step, int phase_length, float* phases) {
  if (step == 4 && tirn::BestVectorBuild() == tirn::VectorBuild::kAvx512)
    return SplitIntoQuartersAvx512(in, cols, phase_length, phases);
  SplitIntoPhasesPlain(in, cols, step, phase_length, phases, 0);
}

void CheckConvolutionOutput(const KLTFloatImage* input, const KLTFloatImage* output,
                            const char* who) {
  if (output == input || output->cols < input->cols || output->rows < input->rows)
    KLTFatalError("(%s) Output image must be at least as large as the input and must not be it",
                  who);
}

}  // namespace

void _convolveRows(const KLTFloatImage* input, const KLTKernel& kernel, KLTFloatImage* output) {
  CheckConvolutionOutput(input, output, "_convolveRows");
  const int cols = input->cols;
  // Applied reversed: input(c - r + m) meets tap(width - 1 - m).
  const ReversedTaps taps(kernel);
  for (int row = 0; row < input->rows; ++row) {
    ConvolveOneRow(input->data + static_cast<size_t>(row) * cols, taps, cols,
                   output->data + static_cast<size_t>(row) * cols);
  }
}

void _convolveColumns(const KLTFloatImage* input, const KLTKernel& kernel,
                      KLTFloatImage* output) {
  CheckConvolutionOutput(input, output, "_convolveColumns");
  const int cols = input->cols;
  const int rows = input->rows;
  const int width = kernel.width;
  const int radius = width / 2;
  float taps[MAX_KERNEL_WIDTH];
  for (int m = 0; m < width; ++m) taps[m] = kernel.taps[width - 1 - m];
  const float* runs[MAX_KERNEL_WIDTH];
  // Whole rows at a time, so both images are read and written contiguously.
  for (int row = 0; row < rows; ++row) {
    float* out = output->data + static_cast<size_t>(row) * cols;
    if (row < radius || row >= rows - radius) {
      std::fill(out, out + cols, 0.0f);
      continue;
    }
    for (int m = 0; m < width; ++m)
      runs[m] = input->data + static_cast<size_t>(row - radius + m) * cols;
    tirn::SumWeightedRuns(runs, taps, width, out, cols);
  }
}

void _convolveColumnsAtRow(const KLTFloatImage* input, const KLTKernel& kernel, int row,
                           float* out) {
  const int cols = input->cols;
  const int width = kernel.width;
  const int radius = width / 2;
  if (row < radius || row >= input->rows - radius) {
    std::fill(out, out + cols, 0.0f);
    return;
  }
  float taps[MAX_KERNEL_WIDTH];
  const float* runs[MAX_KERNEL_WIDTH];
  for (int m = 0; m < width; ++m) {
    taps[m] = kernel.taps[width - 1 - m];
    runs[m] = input->data + static_cast<size_t>(row - radius + m) * cols;
  }
  tirn::SumWeightedRuns(runs, taps, width, out, cols);
}

void _convolveSeparable(const KLTFloatImage* input, const KLTKernel& horiz_kernel,
                        const KLTKernel& vert_kernel, KLTFloatImage* output) {
  // The output may be the input: each input row is in the ring before its output row is written.
  if (output->cols < input->cols || output->rows < input->rows)
    CheckConvolutionOutput(input, output, "_convolveColumns");
  const int cols = input->cols;
  const int rows = input->rows;
  RowPassRing ring(horiz_kernel, vert_kernel, cols, rows, vert_kernel.width / 2);
  StreamRows(
      rows, ring.radius(),
      [&](int y) { ring.Push(input->data + static_cast<size_t>(y) * cols, y); },
      [&](int y) { ring.Column(y, output->data + static_cast<size_t>(y) * cols); });
}

void _smoothImage(const KLTFloatImage* image, float sigma, KLTFloatImage* output) {
  KLTKernel gauss, gaussderiv;
  _kernelsForSigma(sigma, &gauss, &gaussderiv);
  tirn::KltSmoothWith(image, gauss, output);
}

void _gradientImages(const KLTFloatImage* image, float sigma, KLTFloatImage* gradx,
                     KLTFloatImage* grady) {
  KLTKernel gauss, gaussderiv;
  _kernelsForSigma(sigma, &gauss, &gaussderiv);
  tirn::KltGradientsWith(image, gauss, gaussderiv, gradx, grady);
}

namespace tirn {

void KltKernelsFor(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv) {
  BuildKernels(sigma, gauss, gaussderiv);
}

void KltSmoothWith(const KLTFloatImage* image, const KLTKernel& gauss, KLTFloatImage* output) {
  _convolveSeparable(image, gauss, gauss, output);
}

void KltGradientsWith(const KLTFloatImage* image, const KLTKernel& gauss,
                      const KLTKernel& gaussderiv, KLTFloatImage* gradx, KLTFloatImage* grady) {
  if (gradx == image || grady == image || gradx == grady) {
    // One gradient overwrites what the other reads: one after the other, as two separate passes.
    _convolveSeparable(image, gaussderiv, gauss, gradx);
    _convolveSeparable(image, gauss, gaussderiv, grady);
    return;
  }
  for (const KLTFloatImage* out : {gradx, grady}) {
    if (out->cols < image->cols || out->rows < image->rows)
      CheckConvolutionOutput(image, out, "_convolveColumns");
  }
  // Both gradients in one sweep over the image.
  const int cols = image->cols;
  const int rows = image->rows;
  const int lead = std::max(gauss.width, gaussderiv.width) / 2;
  // Apart from one pass that bounds the trackabilities, the gradients are read by selection and
  // tracking frames after they are made.
  RowPassRing x_ring(gaussderiv, gauss, cols, rows, lead, true);
  RowPassRing y_ring(gauss, gaussderiv, cols, rows, lead, true);
  StreamRows(
      rows, lead,
      [&](int y) {
        const float* in = image->data + static_cast<size_t>(y) * cols;
        x_ring.Push(in, y);
        y_ring.Push(in, y);
      },
      [&](int y) {
        x_ring.Column(y, gradx->data + static_cast<size_t>(y) * cols);
        y_ring.Column(y, grady->data + static_cast<size_t>(y) * cols);
      });
}

void KltSmoothedSamplesAt(const KLTFloatImage* image, const KLTKernel& gauss, int first, int step,
                          int count_rows, int count_cols,
                          const std::function<void(int, const float*)>& take) {
  const int cols = image->cols;
  const int rows = image->rows;
  const ReversedTaps taps(gauss);
  const int radius = taps.width / 2;
  // The kept columns whose row pass is not zero: j_lo <= j < j_hi.
  int j_lo = count_cols, j_hi = count_cols;
  if (cols - 2 * radius > 0) {
    j_lo = std::min(count_cols, first >= radius ? 0 : (radius - first + step - 1) / step);
    const int last = cols - radius - 1;  // the last column with a row pass
    j_hi = last >= first ? std::min(count_cols, (last - first) / step + 1) : 0;
    j_hi = std::max(j_hi, j_lo);
  }
  // An input row split by column into `step` phases: phase p holds columns p, p + step, ... The
  // taps of consecutive kept columns then lie side by side within one phase.
  const int phase_length = (cols + step - 1) / step;
  std::vector<float> phases(static_cast<size_t>(step) * static_cast<size_t>(phase_length));
  // The row pass at the kept columns of the rows the next column pass needs.
  const int slots = taps.width;
  std::vector<float> ring(static_cast<size_t>(slots) * static_cast<size_t>(count_cols));
  std::vector<float> out(static_cast<size_t>(count_cols));
  auto slot = [&](int y) {
    return ring.data() + static_cast<size_t>(y % slots) * static_cast<size_t>(count_cols);
  };
  auto push = [&](int y) {
    float* dst = slot(y);
    std::fill(dst, dst + j_lo, 0.0f);
    std::fill(dst + j_hi, dst + count_cols, 0.0f);
    if (j_hi == j_lo) return;
    SplitIntoPhases(image->data + static_cast<size_t>(y) * cols, cols, step, phase_length,
                    phases.data());
    const int x0 = first + j_lo * step - radius;  // tap 0's column for kept column j_lo
    const float* runs[MAX_KERNEL_WIDTH];
    for (int m = 0; m < taps.width; ++m) {
      const int c = x0 + m;
      runs[m] = phases.data() + static_cast<size_t>(c % step) * phase_length + c / step;
    }
    tirn::SumWeightedRuns(runs, taps.taps, taps.width, dst + j_lo, j_hi - j_lo);
  };
  int pushed = 0;
  for (int k = 0; k < count_rows; ++k) {
    const int y = first + k * step;
    if (y >= radius && y < rows - radius) {
      // Only the input rows of this output row's window go through the row pass.
      pushed = std::max(pushed, y - radius);
      for (; pushed <= y + radius; ++pushed) push(pushed);
      const float* runs[MAX_KERNEL_WIDTH];
      for (int m = 0; m < taps.width; ++m) runs[m] = slot(y - radius + m);
      tirn::SumWeightedRuns(runs, taps.taps, taps.width, out.data(), count_cols);
    } else {
      std::fill(out.begin(), out.end(), 0.0f);
    }
    take(k, out.data());
  }
}

void KltSmoothBytesWith(const unsigned char* bytes, int cols, int rows, const KLTKernel& gauss,
                        KLTFloatImage* output) {
  if (cols < 0 || rows < 0 || output->cols < cols || output->rows < rows)
    KLTFatalError("(_convolveColumns) Output image must be at least as large as the input and must not be it");
  output->cols = cols;
  output->rows = rows;
  RowPassRing ring(gauss, gauss, cols, rows, gauss.width / 2);
  tirn::LineFloats row(static_cast<size_t>(cols));
  StreamRows(
      rows, ring.radius(),
      [&](int y) {
        BytesToFloats(bytes + static_cast<size_t>(y) * cols, static_cast<size_t>(cols), row.data());
        ring.Push(row.data(), y);
      },
      [&](int y) { ring.Column(y, output->data + static_cast<size_t>(y) * cols); });
}

}  // namespace tirn
