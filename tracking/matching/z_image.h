// Interleaved multi-channel images and small heap vectors of the matching code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An interleaved image of T (float, int or unsigned char) in one block. Rows are row_bytes apart:
// width x channels elements rounded up to a multiple of four bytes, which only pads byte images.
// Images converted from frame pictures hold the top row of the picture in row 0.
template <typename T>
class ZImage {
 public:
  ZImage() = default;
  ZImage(int32_t width, int32_t height, int32_t channels) { Allocate(width, height, channels); }
  virtual ~ZImage() = default;
  ZImage(const ZImage&) = default;
  ZImage& operator=(const ZImage&) = default;
  ZImage(ZImage&&) noexcept = default;
  ZImage& operator=(ZImage&&) noexcept = default;

  // Keeps the block when the shape is unchanged; otherwise allocates a new one.
  void Resize(int32_t width, int32_t height, int32_t channels) {
    if (width == width_ && height == height_ && channels == channels_) return;
    Allocate(width, height, channels);
  }

  // Always reallocates, then sets the width x channels elements of every row to `fill` (the
  // padding of byte rows is left zero).
  void Create(int32_t width, int32_t height, int32_t channels, T fill) {
    Allocate(width, height, channels);
    for (int32_t y = 0; y < height_; ++y) {
      T* row = RowPointer(y);
      for (int32_t i = 0; i < width_ * channels_; ++i) row[i] = fill;
    }
  }

  // Channel c of pixel (x, y); the caller keeps the address inside the image.
  T* Pixel(int32_t x, int32_t y, int32_t c = 0) {
    return RowPointer(y) + static_cast<size_t>(x) * channels_ + c;
  }
  const T* Pixel(int32_t x, int32_t y, int32_t c = 0) const {
    return RowPointer(y) + static_cast<size_t>(x) * channels_ + c;
  }
  T& At(int32_t x, int32_t y, int32_t c = 0) { return *Pixel(x, y, c); }
  T At(int32_t x, int32_t y, int32_t c = 0) const { return *Pixel(x, y, c); }

  T* Data() { return data_.empty() ? nullptr : data_.data(); }
  const T* Data() const { return data_.empty() ? nullptr : data_.data(); }
  int32_t Channels() const { return channels_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t RowBytes() const { return row_bytes_; }
  int32_t TotalBytes() const { return total_bytes_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
  bool SameShape(const ZImage& other) const {
    return width_ == other.width_ && height_ == other.height_ && channels_ == other.channels_;
  }

 private:
  static_assert(4 % sizeof(T) == 0 || sizeof(T) % 4 == 0, "rows are padded to whole elements");

  T* RowPointer(int32_t y) {
    return data_.data() + static_cast<size_t>(y) * (row_bytes_ / sizeof(T));
  }
  const T* RowPointer(int32_t y) const {
    return data_.data() + static_cast<size_t>(y) * (row_bytes_ / sizeof(T));
  }

  // A shape with a non-positive side gives the empty image. The block is zero-filled: reading a
  // pixel nobody wrote is then harmless.
  void Allocate(int32_t width, int32_t height, int32_t channels) {
    if (width <= 0 || height <= 0 || channels <= 0) {
      width = height = 0;
    }
    width_ = width;
    height_ = height;
    channels_ = channels;
    const int64_t raw = int64_t{width_} * channels_ * static_cast<int64_t>(sizeof(T));
    row_bytes_ = static_cast<int32_t>((raw + 3) / 4 * 4);
    total_bytes_ = row_bytes_ * height_;
    data_.assign(static_cast<size_t>(total_bytes_) / sizeof(T), T{});
  }

  std::vector<T> data_;
  int32_t channels_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t row_bytes_ = 0;
  int32_t total_bytes_ = 0;
};

// count x components values of T in one heap block, zero after Create.
template <typename T>
class ZVector {
 public:
  ZVector() = default;
  virtual ~ZVector() = default;

  void Create(int32_t count, int32_t components) {
    count_ = count > 0 ? count : 0;
    components_ = components > 0 ? components : 0;
    data_.assign(static_cast<size_t>(count_) * components_, T{});
  }

  T* Data() { return data_.data(); }
  const T* Data() const { return data_.data(); }
  int32_t Components() const { return components_; }
  int32_t Count() const { return count_; }

 private:
  std::vector<T> data_;
  int32_t components_ = 0;
  int32_t count_ = 0;
};

// Channels 0, 1 and 2 blended bilinearly from the pixels around a sub-pixel position: p00 at
// (x0, y0), p10 at (x1, y0), p01 at (x0, y1) and p11 at (x1, y1), with fx and fy how far the
// position lies past x0 and y0.
template <typename T>
void BlendBilinearRGB(const T* p00, const T* p10, const T* p01, const T* p11, float fx, float fy,
                      float& c0, float& c1, float& c2) {
  float out[3];
  for (int c = 0; c < 3; ++c) {
    out[c] = fy * (fx * p11[c] + (1 - fx) * p01[c]) + (1 - fy) * (fx * p10[c] + (1 - fx) * p00[c]);
  }
  c0 = out[0];
  c1 = out[1];
  c2 = out[2];
}
