// KLT single-precision images, Gaussian kernels chosen from a sigma, separable convolution,
// smoothing and gradient images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// cols x rows floats, row-major, row 0 first. Header and pixels are one allocation.
struct KLTFloatImage {
  int32_t cols;
  int32_t rows;
  float* data;
};

constexpr int MAX_KERNEL_WIDTH = 71;

struct KLTKernel {
  int32_t width;                  // odd; the first `width` taps are in use
  float taps[MAX_KERNEL_WIDTH];
};

namespace tirn {
// Floats allocated past the last pixel of every image, so that loops reading eight pixels at a
// time may run past a row's last pixel.
inline constexpr size_t kKltImagePaddingFloats = 16;
}  // namespace tirn

// New image with unset pixels; release with _KLTFreeFloatImage.
KLTFloatImage* _KLTCreateFloatImage(int cols, int rows);
void _KLTFreeFloatImage(KLTFloatImage* image);

// Sets the image's size to cols x rows and converts each byte to a float of the same value. The
// image must hold at least cols x rows pixels.
void CopyBytesToFloatImage(const unsigned char* pixels, int cols, int rows, KLTFloatImage* image);

// Builds the Gaussian and derivative kernels for sigma into the given kernels; they also become
// the library's cached kernels, and sigma the last sigma.
void _computeKernels(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv);

// Widths of the Gaussian and derivative kernels for sigma; always rebuilds the cached kernels.
void _kernelWidthsForSigma(float sigma, int* gauss_width, int* gaussderiv_width);

// Copies the cached kernels, rebuilding them first when sigma is more than 0.05 from the sigma
// they were built for. The smoothing and gradient operations get their kernels through this.
void _kernelsForSigma(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv);

// True convolution (kernel applied reversed) along each row, and along each column; the first
// and last width/2 outputs of every row (column) are 0. Output holds the input's size and must
// not be the input.
void _convolveRows(const KLTFloatImage* input, const KLTKernel& kernel, KLTFloatImage* output);
void _convolveColumns(const KLTFloatImage* input, const KLTKernel& kernel, KLTFloatImage* output);

// Row `row` of what _convolveColumns would write, into out (input->cols values).
void _convolveColumnsAtRow(const KLTFloatImage* input, const KLTKernel& kernel, int row,
                           float* out);

// Rows with the horizontal kernel into a temporary, then columns into the output.
void _convolveSeparable(const KLTFloatImage* input, const KLTKernel& horiz_kernel,
                        const KLTKernel& vert_kernel, KLTFloatImage* output);

void _smoothImage(const KLTFloatImage* image, float sigma, KLTFloatImage* output);

// x gradient: derivative kernel in x, Gaussian in y; y gradient: Gaussian in x, derivative in y.
void _gradientImages(const KLTFloatImage* image, float sigma, KLTFloatImage* gradx,
                     KLTFloatImage* grady);

#include <memory>

namespace tirn {

// The Gaussian and derivative kernels of sigma exactly as a rebuild of the library's cache makes
// them. It neither reads nor changes the cache, so any thread may call it.
void KltKernelsFor(float sigma, KLTKernel* gauss, KLTKernel* gaussderiv);

// Smoothing and gradient images with kernels the caller holds (the cache is not consulted).
void KltSmoothWith(const KLTFloatImage* image, const KLTKernel& gauss, KLTFloatImage* output);
void KltGradientsWith(const KLTFloatImage* image, const KLTKernel& gauss,
                      const KLTKernel& gaussderiv, KLTFloatImage* gradx, KLTFloatImage* grady);

// The smoothing of an 8-bit grey image of cols x rows: its bytes converted to floats and
// smoothed with the Gaussian, as CopyBytesToFloatImage and KltSmoothWith would make it. The
// output takes that size and must hold at least cols x rows pixels.
void KltSmoothBytesWith(const unsigned char* bytes, int cols, int rows, const KLTKernel& gauss,
                        KLTFloatImage* output);

// The samples at rows and columns first, first + step, ... (count_rows and count_cols of them) of
// the image smoothed with the Gaussian, as _convolveSeparable would smooth it, handed to `take`
// row by row (its number k and the count_cols samples). Only those samples' sums are made: the
// row pass at the kept columns of the input rows their windows cover, the column pass at the
// kept rows.
void KltSmoothedSamplesAt(const KLTFloatImage* image, const KLTKernel& gauss, int first, int step,
                          int count_rows, int count_cols,
                          const std::function<void(int, const float*)>& take);

struct KltImageDeleter {
  void operator()(KLTFloatImage* image) const { _KLTFreeFloatImage(image); }
};
using KltImagePtr = std::unique_ptr<KLTFloatImage, KltImageDeleter>;

}  // namespace tirn
