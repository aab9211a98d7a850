// Icon (ICO/CUR) files: reading their first image and writing a picture as a one-image icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/picture.h"

namespace tirn {

// Icons are decoded here rather than by OpenImageIO, whose icon reader overruns its buffers on
// 24-bit icons whose rows need padding.

// True when the bytes start like an icon or cursor file: reserved 0, type 1 or 2, at least one
// image. Six bytes are needed.
bool HasIcoSignature(const uint8_t* bytes, size_t size);

// Where the first image of an icon file lies; PNG-compressed images are decoded by the caller.
struct IcoImageLocation {
  size_t offset = 0;
  size_t size = 0;
  bool is_png = false;
};

// Reads the directory and locates the first image; false with a reason for a malformed file.
bool LocateFirstIcoImage(const std::vector<uint8_t>& file, IcoImageLocation& location, std::string& error);

// Decodes an uncompressed bitmap image (1, 4, 8, 24 or 32 bits per pixel) of the file. The
// transparency mask and alpha are dropped.
bool DecodeIcoBitmap(const std::vector<uint8_t>& file, const IcoImageLocation& location, Picture& picture,
                     std::string& error);

// A one-image icon of the picture as a 32-bit bitmap with an opaque mask. Icons are at most
// 256 x 256 pixels.
bool EncodeIco(const Picture& picture, std::vector<uint8_t>& file, std::string& error);

}  // namespace tirn
