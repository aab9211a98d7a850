// Decoding the PNG layouts frame sequences are written in, from the file's bytes in one pass:
// the compressed rows are inflated by libdeflate, about twice as fast as zlib's streaming
// inflate, which otherwise takes half of a tracking run's processor time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/picture.h"

namespace tirn {

// Decodes an 8-bit grey, grey and alpha, RGB or RGBA PNG that is not interlaced into the picture
// in its blue, green, red order (grey repeated, alpha dropped), as the libpng reader does. False,
// with the picture untouched, for every other layout, for any damage (a chunk's checksum, the
// compressed data, a missing chunk) and for pictures past the size limits: the caller then reads
// the file through libpng, which decodes the rarer layouts and explains what is wrong.
bool DecodeCommonPng(const uint8_t* bytes, size_t size, Picture& picture);

// Whether a file's first bytes (signature and header, 33 bytes) announce a layout that
// DecodeCommonPng decodes.
bool HasCommonPngLayout(const uint8_t* head, size_t size);

}  // namespace tirn
