// Small pictures shared by the picture, frame and sequence tests.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "image/picture.h"

namespace tirn::testing {

// A colour from red, green and blue (the record stores blue first).
inline PictureColor Rgb(int r, int g, int b) {
  return PictureColor{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}

// A picture in which neighbouring pixels, rows and channels all differ, so flips, swaps and
// off-by-one reads show. It uses only 64 distinct colours, which a GIF palette holds exactly.
inline Picture PatternPicture(int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      PictureColor c;
      c.red = static_cast<uint8_t>(((x * 5 + y) % 4) * 85);
      c.green = static_cast<uint8_t>(((x + y * 3) % 4) * 60 + 10);
      c.blue = static_cast<uint8_t>(((x * y + x) % 4) * 70 + 5);
      picture.SetPixelColor(x, y, c);
    }
  }
  return picture;
}

// A smooth picture with many colours, as a photograph would have.
inline Picture GradientPicture(int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      PictureColor c;
      c.red = static_cast<uint8_t>(255 * x / (width - 1));
      c.green = static_cast<uint8_t>(255 * y / (height - 1));
      c.blue = static_cast<uint8_t>(255 * (x + y) / (width + height - 2));
      picture.SetPixelColor(x, y, c);
    }
  }
  return picture;
}

// Largest difference of any channel of any pixel; 256 when the sizes differ.
inline int MaxChannelDifference(const Picture& a, const Picture& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.Pixels().size(); ++i) {
    worst = std::max(worst, std::abs(int{a.Pixels()[i]} - int{b.Pixels()[i]}));
  }
  return worst;
}

}  // namespace tirn::testing
