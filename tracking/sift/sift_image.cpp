// CSimpleImage operations, FloatGrayImage, and the two separable Gaussian filters of the detector.
#include "tracking/sift/sift_image.h"

#include <cmath>
#include <cstring>

#include "tracking/sift/sift_filter.h"

namespace {

constexpr float kPiF = 3.14159265358979f;

}  // namespace

// The half-size copy is built in a separate image and then moved in, because DownsampleImage
// refuses the same image as input and output. On failure this image stays as it was.
template <typename T>
bool CSimpleImage<T>::Downsample()
  requires std::is_same_v<T, float>
{
  CSimpleImage<float> out;
  if (!DownsampleImage(*this, out)) return false;
  *this = std::move(out);
  return true;
}

template <typename T>
bool CSimpleImage<T>::ConvertToGray()
  requires std::is_same_v<T, float>
{
  if (pixels.empty()) return false;
  if (channels != 3) return true;
  CSimpleImage<float> grey;
  grey.Create(width, height, 1);
  for (int32_t y = 0; y < height; ++y) {
    // Channel 0 takes the blue weight and channel 2 the red one, so pixels are expected in blue,
    // green, red order. The weights add up to 1, so a 0..1 input stays in 0..1.
    const float* src = rowTable[y];
    float* dst = grey.rowTable[y];
    for (int32_t x = 0; x < width; ++x) {
      dst[x] = 0.114f * src[3 * x] + 0.587f * src[3 * x + 1] + 0.299f * src[3 * x + 2];
    }
  }
  *this = std::move(grey);
  return true;
}

namespace {

// One pass of the program's own filter along `n` samples spaced `step` apart. Near the ends the
// taps that fall outside are left out and the sum is divided by 1 - (their weight), so the
// border keeps the brightness of the inside.
void ConvolveLine(const float* src, float* dst, int32_t n, int32_t step,
                  const SimpleImage::CConvolveMask& mask) {
  const int32_t half = mask.half;
  for (int32_t j = 0; j < n; ++j) {
    float sum = 0.0f;
    float outside = 0.0f;
    for (int32_t k = 0; k < mask.length; ++k) {
      // With 7 taps (half 3) and n = 10, sample j = 0 reaches from -3 to 3: taps 0 to 2 go to
      // `outside`, taps 3 to 6 to `sum`. At the other end j = 7 is the first sample to lose a tap,
      // at position 10.
      const int32_t at = j - half + k;
      if (at < 0 || at >= n) {
        outside += mask.taps[k];
      } else {
        sum += mask.taps[k] * src[at * step];
      }
    }
    const bool border = j < half || j >= n - half;
    dst[j * step] = border ? sum / (1.0f - outside) : sum;
  }
}

}  // namespace

// Columns are filtered into a temporary image, then its rows back into this one. ConvolveLine
// reads neighbours it would already have overwritten in place, so each pass needs a separate
// destination. The column pass steps both buffers by this image's stride, so the two must share
// one layout.
template <typename T>
bool CSimpleImage<T>::Convolve(const SimpleImage::CGaussianConvolutor& convolutor)
  requires std::is_same_v<T, float>
{
  if (channels != 1 || pixels.empty()) return false;
  CSimpleImage<float> temp;
  temp.Create(width, height, 1);
  for (int32_t x = 0; x < width; ++x) {
    ConvolveLine(pixels.data() + x, temp.pixels.data() + x, height, stride, convolutor.mask);
  }
  for (int32_t y = 0; y < height; ++y) {
    ConvolveLine(temp.rowTable[y], rowTable[y], width, 1, convolutor.mask);
  }
  return false;
}

// Keeps every second pixel of every second row without smoothing, so any low-pass filtering has to
// come first. A 5 x 4 image becomes 2 x 2 from columns 0 and 2 and rows 0 and 2; an odd last
// column or row is dropped. A side shorter than 2 pixels gives false.
bool DownsampleImage(const CSimpleImage<float>& in, CSimpleImage<float>& out) {
  const int32_t new_height = in.height / 2;
  const int32_t new_width = in.width / 2;
  if (new_height == 0 || new_width == 0 || &in == &out) return false;
  out.Create(new_width, new_height, in.channels);
  if (in.channels != 1 && in.channels != 3) return out.Clear();
  for (int32_t y = 0; y < new_height; ++y) {
    const float* src = in.rowTable[2 * y];
    float* dst = out.rowTable[y];
    if (in.channels == 1) {
      for (int32_t x = 0; x < new_width; ++x) dst[x] = src[2 * x];
    } else {
      for (int32_t x = 0; x < new_width; ++x)
        for (int32_t c = 0; c < 3; ++c) dst[3 * x + c] = src[6 * x + c];
    }
  }
  return true;
}

// The result is the second operand minus the first, the same sign as the `difference` of
// FilterSeparableReplicated when `a` is its source and `b` its output.
bool SubtractImages(CSimpleImage<float>& out, const CSimpleImage<float>& a,
                    const CSimpleImage<float>& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
  if (b.pixels.empty()) return false;
  out.Create(b.width, b.height, b.channels);
  for (int32_t i = 0; i < b.count; ++i) out.pixels[i] = b.pixels[i] - a.pixels[i];
  return true;
}

// Values keep their 0..255 scale; nothing here brings them to the 0..1 range DetectSiftKeypoints
// expects.
void ByteToFloatImage(const CSimpleImage<unsigned char>& in, CSimpleImage<float>& out) {
  if (!out.Create(in.width, in.height, in.channels)) return;
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t i = 0; i < in.width * in.channels; ++i) out.rowTable[y][i] = in.rowTable[y][i];
  }
}

void FloatToByteImage(const CSimpleImage<float>& in, CSimpleImage<unsigned char>& out) {
  if (!out.Create(in.width, in.height, in.channels)) return;
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t i = 0; i < in.width * in.channels; ++i) {
      // The cast drops the fraction, so 200.9 becomes 200. Values must already lie within 0..255,
      // as there is no clamping.
      out.rowTable[y][i] = static_cast<unsigned char>(static_cast<int>(in.rowTable[y][i]));
    }
  }
}

void SplitChannels(const CSimpleImage<float>& in, std::vector<CSimpleImage<float>>& out) {
  out.assign(static_cast<size_t>(in.channels), CSimpleImage<float>());
  for (int32_t c = 0; c < in.channels; ++c) {
    out[c].Create(in.width, in.height, 1);
    for (int32_t y = 0; y < in.height; ++y) {
      for (int32_t x = 0; x < in.width; ++x) out[c].rowTable[y][x] = in.PixelAt(x, y)[c];
    }
  }
}

// Plane order becomes channel order, the inverse of SplitChannels. The planes are checked before
// `out` is created, so a mismatch leaves `out` untouched.
bool MergeChannels(const std::vector<CSimpleImage<float>>& in, CSimpleImage<float>& out) {
  if (in.empty()) return false;
  const int32_t w = in[0].width, h = in[0].height;
  for (const auto& plane : in) {
    if (plane.width != w || plane.height != h || plane.channels != 1) return false;
  }
  if (!out.Create(w, h, static_cast<int32_t>(in.size()))) return false;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (size_t c = 0; c < in.size(); ++c) out.PixelAt(x, y)[c] = in[c].rowTable[y][x];
    }
  }
  return true;
}

FloatGrayImage::FloatGrayImage(const FloatGrayImage& other) { *this = other; }

FloatGrayImage& FloatGrayImage::operator=(const FloatGrayImage& other) {
  if (this == &other) return *this;
  Create(other.height, other.width);
  pixels = other.pixels;
  // Row pointers must lead into this object's own pixels; copying the other image's table would
  // leave them pointing at its storage. They are set after the pixel copy, which may replace the
  // buffer.
  for (int32_t i = 0; i < height; ++i) rowTable[i] = pixels.data() + static_cast<size_t>(i) * stride;
  return *this;
}

// Takes rows before columns, unlike CSimpleImage::Create, which takes the width first. Negative
// sizes count as 0, and old contents are replaced by zeros.
void FloatGrayImage::Create(int32_t rows, int32_t cols) {
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  width = cols;
  height = rows;
  stride = cols;
  pixels.assign(static_cast<size_t>(rows) * cols, 0.0f);
  rowTable.resize(static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) rowTable[i] = pixels.data() + static_cast<size_t>(i) * cols;
}

bool FloatGrayImage::NormalizeRange() {
  if (pixels.empty()) return false;
  float lo = pixels[0], hi = pixels[0];
  for (float v : pixels) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  // A constant image has no range to stretch and would divide by zero, so it is left unchanged.
  // Otherwise 2, 4, 6 become 0, 0.5, 1.
  if (lo == hi) return false;
  const float scale = 1.0f / (hi - lo);
  for (float& v : pixels) v = (v - lo) * scale;
  return true;
}

namespace SimpleImage {

void CConvolveMask::SetSize(int32_t n) {
  half = n / 2;
  length = n;
  taps.assign(static_cast<size_t>(n), 0.0f);
  sum = 1.0f;
}

// Sigma 1.6 gives 3 * 1.6 = 4.8, cut to 4, hence 9 taps; the support radius is 3.84 rounded to 4.
CGaussianConvolutor::CGaussianConvolutor(float sigma) {
  FillTaps(sigma, 1 + 2 * static_cast<int32_t>(3.0f * sigma));
  supportRadius = static_cast<int32_t>(std::nearbyint(sigma * 2.4));
  supportWidth = 2 * supportRadius + 1;
}

CGaussianConvolutor::CGaussianConvolutor(float sigma, int32_t size) {
  // Setting the lowest bit makes an even size odd (8 becomes 9), so the mask has a centre tap.
  FillTaps(sigma, size | 1);
  supportRadius = static_cast<int32_t>(std::nearbyint(2.0 * sigma));
  supportWidth = 2 * supportRadius + 1;
}

// Taps are samples of the Gaussian density and are not rescaled; `mask.sum` records their actual
// total. Sigma must be above 0, as it is a divisor.
void CGaussianConvolutor::FillTaps(float sigma, int32_t length) {
  mask.SetSize(length);
  const float norm = std::sqrt(2.0f * kPiF) * sigma;
  float total = 0.0f;
  for (int32_t i = 0; i < length; ++i) {
    const float d = static_cast<float>(i - mask.half);
    const float exponent = -(d * d) / (2.0f * sigma * sigma);
    mask.taps[i] = std::exp(exponent) / norm;
    total += mask.taps[i];
  }
  mask.sum = total;
}

// Uses the same length rule as the one-argument CGaussianConvolutor. The taps are not normalised:
// at sigma 1.6 the nine add up to about 0.996, so each pass scales a flat area by that much.
std::vector<float> GaussianTaps(float sigma) {
  const int32_t n = 1 + 2 * static_cast<int32_t>(3.0f * sigma);
  std::vector<float> taps(static_cast<size_t>(n));
  const float scale = 1.0f / (std::sqrt(2.0f * kPiF) * sigma);
  for (int32_t k = 0; k < n; ++k) {
    const float d = static_cast<float>(k - n / 2);
    taps[k] = std::exp(-(d * d / (2.0f * sigma * sigma))) * scale;
  }
  return taps;
}

bool CGaussianConvolutorOpenCV::Convolve(CSimpleImage<float>& image) const {
  if (image.channels != 1 || image.pixels.empty()) return false;
  // Filtering in place works because FilterSeparableReplicated keeps the filtered rows it still
  // needs in its ring. Borders repeat the edge sample here, whereas ConvolveLine reweights the
  // taps that remain.
  return tirn::FilterSeparableReplicated(image, image, GaussianTaps(sigma));
}

// The filter accepts one channel only, so the colours are split, blurred separately as floats and
// merged again. Fractions are dropped only in the final conversion to bytes.
bool CGaussianConvolutorOpenCV::ConvolveColor(CSimpleImage<unsigned char>& image) const {
  if (image.channels != 3) return false;
  CSimpleImage<float> as_float;
  ByteToFloatImage(image, as_float);
  std::vector<CSimpleImage<float>> planes;
  SplitChannels(as_float, planes);
  for (auto& plane : planes) Convolve(plane);
  MergeChannels(planes, as_float);
  FloatToByteImage(as_float, image);
  return true;
}

}  // namespace SimpleImage

// After every member definition, so each instance gets all of them.
template class CSimpleImage<float>;
// The members constrained to float are left out of this instance and the next.
template class CSimpleImage<int>;
template class CSimpleImage<unsigned char>;
