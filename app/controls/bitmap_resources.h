// Bitmap resources by id: the pictures the controls load by number (icon strips, slider patterns).
// The program draws its own; tests and windows may register further ones.
#pragma once

#include <QImage>

namespace tirn::controls {

inline constexpr int kBitmapPlayButtons = 169;          // seven 16 x 16 play-bar icons
inline constexpr int kBitmapPlayButtonsDisabled = 182;  // the same icons greyed
inline constexpr int kBitmapSliderThumb = 320;          // 72 x 42 thumb pattern
inline constexpr int kBitmapSliderThumbHot = 321;       // 72 x 42 pattern under the mouse
// Background of the play-bar icon strips, masked out when they are loaded.
inline constexpr QRgb kPlayButtonsMaskColor = qRgb(190, 190, 190);

// Adds or replaces a bitmap.
void RegisterBitmapResource(int id, const QImage& image);
// The bitmap of the id, a null image when there is none.
QImage LoadBitmapResource(int id);

}  // namespace tirn::controls
