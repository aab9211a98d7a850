// The SIFT detector's images: CSimpleImage, the FloatGrayImage input record and the Gaussian filters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace SimpleImage {
class CGaussianConvolutor;
}

// A row-major image of T (float, int or unsigned char) with interleaved channels. Rows are
// counted from the top wherever the detector reads them. Each row occupies a whole multiple of
// 4 bytes, so byte images pad their rows; `stride` counts elements per row.
template <typename T>
class CSimpleImage {
 public:
  CSimpleImage() = default;
  CSimpleImage(const CSimpleImage& other) { CopyFrom(other); }
  CSimpleImage& operator=(const CSimpleImage& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  CSimpleImage(CSimpleImage&& other) noexcept { MoveFrom(other); }
  CSimpleImage& operator=(CSimpleImage&& other) noexcept {
    if (this != &other) MoveFrom(other);
    return *this;
  }
  virtual ~CSimpleImage() = default;

  // False, image unchanged, when any argument is 0. The pixel block is kept (with whatever it
  // held) when the element count does not change; int images always have 1 channel.
  bool Create(int32_t new_width, int32_t new_height, int32_t new_channels) {
    if (new_width == 0 || new_height == 0 || new_channels == 0) return false;
    if (new_width < 0 || new_height < 0 || new_channels < 0) return false;
    if constexpr (std::is_same_v<T, int>) new_channels = 1;
    const int32_t new_stride = StrideFor(new_width, new_channels);
    const int32_t new_count = new_height * new_stride;
    if (new_count != count || pixels.empty()) pixels.assign(static_cast<size_t>(new_count), T{});
    height = new_height;
    width = new_width;
    channels = new_channels;
    stride = new_stride;
    count = new_count;
    rowTable.resize(static_cast<size_t>(height));
    for (int32_t i = 0; i < height; ++i) rowTable[i] = pixels.data() + static_cast<size_t>(i) * stride;
    return !pixels.empty() && !rowTable.empty();
  }

  bool Clear() {
    std::fill(pixels.begin(), pixels.end(), T{});
    return true;
  }

  T* PixelAt(int32_t x, int32_t y) { return rowTable[y] + x * channels; }
  const T* PixelAt(int32_t x, int32_t y) const { return rowTable[y] + x * channels; }
  bool IsEmpty() const { return pixels.empty(); }

  // Halves the size by keeping every second pixel of every second row, without filtering.
  bool Downsample()
    requires std::is_same_v<T, float>;
  // 3 channels (blue, green, red) become one grey channel; other channel counts are left alone.
  bool ConvertToGray()
    requires std::is_same_v<T, float>;
  // In-place filtering with the program's own separable filter (1-channel images only). The
  // result is false whether or not the image was filtered; no caller reads it.
  bool Convolve(const SimpleImage::CGaussianConvolutor& convolutor)
    requires std::is_same_v<T, float>;

  std::vector<T> pixels;      // `count` elements, all rows one after another
  std::vector<T*> rowTable;   // `height` row starts
  int32_t height = 0;
  int32_t width = 0;
  int32_t channels = 0;
  int32_t stride = 0;
  int32_t count = 0;

 private:
  static int32_t StrideFor(int32_t w, int32_t c) {
    const int64_t row_bytes = static_cast<int64_t>(w) * c * static_cast<int64_t>(sizeof(T));
    const int64_t padded = (row_bytes + 3) / 4 * 4;
    return static_cast<int32_t>(padded / static_cast<int64_t>(sizeof(T)));
  }
  void CopyFrom(const CSimpleImage& other) {
    pixels = other.pixels;
    height = other.height;
    width = other.width;
    channels = other.channels;
    stride = other.stride;
    count = other.count;
    RebuildRows();
  }
  void MoveFrom(CSimpleImage& other) {
    pixels = std::move(other.pixels);
    rowTable = std::move(other.rowTable);
    height = std::exchange(other.height, 0);
    width = std::exchange(other.width, 0);
    channels = std::exchange(other.channels, 0);
    stride = std::exchange(other.stride, 0);
    count = std::exchange(other.count, 0);
    other.pixels.clear();
    other.rowTable.clear();
  }
  void RebuildRows() {
    rowTable.resize(pixels.empty() ? 0 : static_cast<size_t>(height));
    for (size_t i = 0; i < rowTable.size(); ++i) rowTable[i] = pixels.data() + i * stride;
  }
};

// out = every second pixel of every second row of in, without filtering, in out's own storage
// when it already has the size (as Downsample, which makes a new image). False, out untouched,
// when a side would be 0 or out is in.
bool DownsampleImage(const CSimpleImage<float>& in, CSimpleImage<float>& out);

// out = b - a, created with b's shape. False, out untouched, when a and b differ in shape.
bool SubtractImages(CSimpleImage<float>& out, const CSimpleImage<float>& a,
                    const CSimpleImage<float>& b);

// Conversions used by the colour filter: bytes to floats (same values), floats to bytes (each
// value truncated toward zero), and the channels of an image apart and back together.
void ByteToFloatImage(const CSimpleImage<unsigned char>& in, CSimpleImage<float>& out);
void FloatToByteImage(const CSimpleImage<float>& in, CSimpleImage<unsigned char>& out);
void SplitChannels(const CSimpleImage<float>& in, std::vector<CSimpleImage<float>>& out);
bool MergeChannels(const std::vector<CSimpleImage<float>>& in, CSimpleImage<float>& out);

// The detector's input: one float per pixel, intensities 0..1, rows from the top.
class FloatGrayImage {
 public:
  FloatGrayImage() { Create(0, 0); }
  FloatGrayImage(const FloatGrayImage& other);
  FloatGrayImage& operator=(const FloatGrayImage& other);
  ~FloatGrayImage() = default;

  // Replaces the pixels by rows x cols uninitialised values; the stride equals cols.
  void Create(int32_t rows, int32_t cols);
  void CreateSized(int32_t w, int32_t h) { Create(h, w); }
  float* GetRow(int32_t row) { return rowTable[row]; }
  const float* GetRow(int32_t row) const { return rowTable[row]; }
  // Stretches the values to 0..1; false, nothing changed, for a constant image.
  bool NormalizeRange();

  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<float> pixels;     // height x width, top row first
  std::vector<float*> rowTable;  // height row starts
};

namespace SimpleImage {

// Taps of a 1D convolution mask.
class CConvolveMask {
 public:
  CConvolveMask() = default;
  virtual ~CConvolveMask() = default;

  // n zero taps; sum 1.
  void SetSize(int32_t n);
  float* At(int32_t i) { return &taps[i]; }
  const float* At(int32_t i) const { return &taps[i]; }

  int32_t length = 0;
  int32_t half = 0;
  float sum = 0.0f;
  std::vector<float> taps;
};

// The program's own separable Gaussian: unnormalised taps of the sampled normal density.
class CGaussianConvolutor {
 public:
  // 1 + 2 trunc(3 sigma) taps.
  explicit CGaussianConvolutor(float sigma);
  // `size` taps, made odd.
  CGaussianConvolutor(float sigma, int32_t size);
  virtual ~CGaussianConvolutor() = default;

  CConvolveMask mask;
  int32_t supportWidth = 0;
  int32_t supportRadius = 0;

 private:
  void FillTaps(float sigma, int32_t length);
};

// The Gaussian the detector uses: the separable filter with replicated borders (OpenCV's
// sepFilter2D with BORDER_REPLICATE computes the same) over the same unnormalised taps.
class CGaussianConvolutorOpenCV {
 public:
  explicit CGaussianConvolutorOpenCV(float sigma) : sigma(sigma) {}
  virtual ~CGaussianConvolutorOpenCV() = default;

  // False, image unchanged, unless it has exactly one channel.
  bool Convolve(CSimpleImage<float>& image) const;
  // Filters each channel of a 3-channel byte image; false for other channel counts.
  bool ConvolveColor(CSimpleImage<unsigned char>& image) const;

  float sigma;
};

// The taps both filters use for sigma: 1 + 2 trunc(3 sigma) values
// exp(-(d^2 / (2 sigma^2))) x (1 / (sqrt(2 pi) sigma)), in single precision, not normalised.
std::vector<float> GaussianTaps(float sigma);

}  // namespace SimpleImage

extern template class CSimpleImage<float>;
extern template class CSimpleImage<int>;
extern template class CSimpleImage<unsigned char>;
