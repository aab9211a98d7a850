// KLT float images, kernels and separable convolution.
#include "tracking/klt_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tracking/klt_error.h"
#include "tracking/klt_scratch.h"

KLTFloatImage* _KLTCreateFloatImage(int cols, int rows) {
  if (cols < 0 || rows < 0) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
  const size_t pixels = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  void* block = std::malloc(sizeof(KLTFloatImage) + pixels * sizeof(float));
  if (block == nullptr) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
  auto* image = static_cast<KLTFloatImage*>(block);
  image->cols = cols;
  image->rows = rows;
  image->data = reinterpret_cast<float*>(image + 1);
  return image;
}

void _KLTFreeFloatImage(KLTFloatImage* image) { std::free(image); }

void CopyBytesToFloatImage(const unsigned char* pixels, int cols, int rows, KLTFloatImage* image) {
  image->cols = cols;
  image->rows = rows;
  const size_t count = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  float* out = image->data;
  for (size_t k = 0; k < count; ++k) out[k] = static_cast<float>(pixels[k]);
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

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes Load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void Store(float* p, Lanes v) { std::memcpy(p, &v, sizeof(v)); }

// out[k] = sum over m of rows[m][k] * taps[m], m increasing, for k < n, where rows[m] points at the
// m-th input run. Eight outputs are kept in registers across all taps; each output still adds its
// products one by one in single precision, exactly as the plain loop does.
void ConvolveRuns(const float* const* rows, const float* taps, int width, float* out, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    Lanes a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (int m = 0; m < width; ++m) {
      const Lanes t = {taps[m], taps[m], taps[m], taps[m]};
      a += Load(rows[m] + k) * t;
      b += Load(rows[m] + k + 4) * t;
    }
    Store(out + k, a);
    Store(out + k + 4, b);
  }
  for (; k < n; ++k) {
    float sum = 0.0f;
    for (int m = 0; m < width; ++m) sum += rows[m][k] * taps[m];
    out[k] = sum;
  }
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
  const int width = kernel.width;
  const int radius = width / 2;
  const int inner = cols - 2 * radius;
  // Applied reversed: input(c - r + m) meets tap(width - 1 - m).
  float taps[MAX_KERNEL_WIDTH];
  for (int m = 0; m < width; ++m) taps[m] = kernel.taps[width - 1 - m];
  const float* runs[MAX_KERNEL_WIDTH];
  for (int row = 0; row < input->rows; ++row) {
    const float* in = input->data + static_cast<size_t>(row) * cols;
    float* out = output->data + static_cast<size_t>(row) * cols;
    if (inner <= 0) {
      std::fill(out, out + cols, 0.0f);
      continue;
    }
    std::fill(out, out + radius, 0.0f);
    std::fill(out + cols - radius, out + cols, 0.0f);
    for (int m = 0; m < width; ++m) runs[m] = in + m;
    ConvolveRuns(runs, taps, width, out + radius, inner);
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
    ConvolveRuns(runs, taps, width, out, cols);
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
  ConvolveRuns(runs, taps, width, out, cols);
}

void _convolveSeparable(const KLTFloatImage* input, const KLTKernel& horiz_kernel,
                        const KLTKernel& vert_kernel, KLTFloatImage* output) {
  tirn::KltScratchImage temp(input->cols, input->rows);
  _convolveRows(input, horiz_kernel, temp.get());
  _convolveColumns(temp.get(), vert_kernel, output);
}

void _smoothImage(const KLTFloatImage* image, float sigma, KLTFloatImage* output) {
  KLTKernel gauss, gaussderiv;
  _kernelsForSigma(sigma, &gauss, &gaussderiv);
  _convolveSeparable(image, gauss, gauss, output);
}

void _gradientImages(const KLTFloatImage* image, float sigma, KLTFloatImage* gradx,
                     KLTFloatImage* grady) {
  KLTKernel gauss, gaussderiv;
  _kernelsForSigma(sigma, &gauss, &gaussderiv);
  _convolveSeparable(image, gaussderiv, gauss, gradx);
  _convolveSeparable(image, gauss, gaussderiv, grady);
}
