// Frame pictures: 8-bit, 3-channel images in memory (reading and writing them: picture_files.cpp).
#include "image/picture.h"

#include <algorithm>
#include <cmath>

namespace tirn {

void Picture::Create(int width, int height) {
  CreateForOverwrite(width, height);
  std::fill(pixels_.begin(), pixels_.end(), 0);
}

void Picture::CreateForOverwrite(int width, int height) {
  if (width <= 0 || height <= 0) {
    Destroy();
    return;
  }
  width_ = width;
  height_ = height;
  pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
}

void Picture::Destroy() {
  width_ = 0;
  height_ = 0;
  pixels_.clear();
  pixels_.shrink_to_fit();
}

PictureColor Picture::GetPixelColor(int x, int y) const {
  if (!IsInside(x, y)) return PictureColor{};
  const uint8_t* p = StoredRow(y) + 3 * static_cast<size_t>(x);
  return PictureColor{p[0], p[1], p[2], 0};
}

void Picture::SetPixelColor(int x, int y, PictureColor color) {
  if (!IsInside(x, y)) return;
  uint8_t* p = StoredRow(y) + 3 * static_cast<size_t>(x);
  p[0] = color.blue;
  p[1] = color.green;
  p[2] = color.red;
}

PictureColor Picture::GetColorAtTopDownPosition(double x, double y) const {
  const double column = std::trunc(x + 0.5);
  const double row = std::trunc(height_ - 1 - y + 0.5);
  // The range test comes first: NaN and huge positions must not reach the integer conversion.
  if (!(column >= 0 && column < width_ && row >= 0 && row < height_)) return PictureColor{};
  return GetPixelColor(static_cast<int>(column), static_cast<int>(row));
}

}  // namespace tirn
