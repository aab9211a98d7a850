// Decoding the PNG layouts frame sequences are written in, from the file's bytes in one pass:
// the compressed rows are inflated by libdeflate, about twice as fast as zlib's streaming
// inflate, which otherwise takes half of a tracking run's processor time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/picture.h"

namespace tirn {

// Decodes an 8-bit grey, grey and alpha, RGB or RGBA PNG that is not interlaced into the picture
// in its blue, green, red order (grey repeated, alpha dropped), as the libpng reader does. False,
// with the picture untouched, for every other layout and for any damage: the caller then reads
// the file through libpng, which decodes the rarer layouts. `why` says what is damaged (a chunk
// cut short or of a wrong checksum, compressed data that do not inflate to the picture's rows, a
// row filter, image data too few for the size the header claims, a size beyond the limits), and
// stays empty for a file that is only of a layout left to libpng.
bool DecodeCommonPng(const uint8_t* bytes, size_t size, Picture& picture, std::string& why);

// The same for the first `size` bytes of a file: when `whole_file` is false and the chunks run
// past them, the file is left to libpng with `why` empty.
bool DecodeCommonPngPrefix(const uint8_t* bytes, size_t size, bool whole_file, Picture& picture,
                           std::string& why);

// Whether a file's first bytes (signature and header, 33 bytes) announce a layout that
// DecodeCommonPng decodes.
bool HasCommonPngLayout(const uint8_t* head, size_t size);

// For the signature and header chunk of any PNG (33 bytes), the most bytes its image data can
// take in the file: its rows filtered and stored as a poor coder would store them, interlaced, in
// small chunks. 0 when the bytes are no PNG header.
uint64_t PngImageDataLimit(const uint8_t* head, size_t size);
// The fewest bytes of compressed image data that inflate to the picture such a header claims.
uint64_t PngImageDataMinimum(const uint8_t* head, size_t size);

}  // namespace tirn
