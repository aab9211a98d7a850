// Bitmap resources by id: the pictures the controls load by number (icon strips, slider patterns).
// The program draws its own; tests and windows may register further ones.
#pragma once

#include <QImage>
#include <utility>
#include <vector>

namespace tirn::controls {

inline constexpr int kBitmapPlayButtons = 169;          // seven 16 x 16 play-bar icons
inline constexpr int kBitmapPlayButtonsDisabled = 182;  // the same icons greyed
inline constexpr int kBitmapSliderThumb = 320;          // 72 x 42 thumb pattern
inline constexpr int kBitmapSliderThumbHot = 321;       // 72 x 42 pattern under the mouse
// Background of the play-bar icon strips, masked out when they are loaded.
inline constexpr QRgb kPlayButtonsMaskColor = qRgb(190, 190, 190);
// The project tree's node images, eight 16 x 16 cells on white (the mask): project, image
// sequences, track group, camera, block of tracks, rejected track, selected track, 3D primitive.
inline constexpr int kBitmapProjectNodes = 305;
inline constexpr int kIconNodeCollapsed = 294;   // state image of a closed group node
inline constexpr int kIconNodeExpanded = 295;    // state image of an opened group node
inline constexpr int kIconSpareNodeFirst = 301;  // appended to the node images; no node shows
inline constexpr int kIconSpareNodeSecond = 302;  // them
inline constexpr int kBitmapTimeLineKnob = 324;   // 1 x 17, stretched over the range knob
inline constexpr int kBitmapTimeLineCursor = 322;  // 9 x 15 cursor head on the ruler
// Background of the cursor head, transparent where it is drawn.
inline constexpr QRgb kTimeLineCursorMaskColor = qRgb(192, 192, 192);

// The camera graph's parameter tree, ten 16 x 16 cells on white (the mask): camera parameters,
// translation, its X, Y and Z, rotation, its X, Y and Z, focal length.
inline constexpr int kBitmapGraphParameters = 327;

// Adds or replaces a bitmap.
void RegisterBitmapResource(int id, const QImage& image);
// The bitmap of the id, a null image when there is none.
QImage LoadBitmapResource(int id);

// The explorer's and the time line's pictures by id (drawn in explorer_bitmaps.cpp).
std::vector<std::pair<int, QImage>> DrawExplorerBitmaps();

}  // namespace tirn::controls
