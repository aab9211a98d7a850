// Frames in every form the picture readers meet: TGA and BMP rows stored either way up, pictures
// whose Exif or TIFF orientation turns them, PNM files; and the picture library's own decoding of
// a file, turned as its orientation says, to compare a reader's pixels with.
#pragma once

#include <string>

#include "image/picture.h"

namespace tirn::test {

// Stored row order of a TGA or BMP file.
enum class RowOrder { kBottomUp, kTopDown };

// An uncompressed (or run-length coded) 24-bit TGA of the picture as it shows, rows stored in the
// given order, each row right to left when `right_to_left`; the image descriptor says so.
std::string TgaBytes(const Picture& shown, RowOrder order, bool right_to_left = false, bool run_length = false);
// A 24-bit BMP of the picture, bottom-up (positive height) or top-down (negative height).
std::string BmpBytes(const Picture& shown, RowOrder order);
// A binary PPM (P6), grey PGM (P5, the green channel) or text PPM (P3) of the picture.
std::string PnmBytes(const Picture& shown, char kind);

// Writes the picture with the picture library so that it shows as `shown` once turned as the
// Exif/TIFF orientation (1..8) says: the stored pixels are turned the other way and the file is
// tagged with the orientation. JPEG is written at quality 100 without chroma subsampling. False
// with `why` on failure.
bool WriteWithOrientation(const Picture& shown, const std::string& path, int orientation, std::string& why);

// The picture library's own decoding of the file (its first image, 8 bits, red, green and blue
// or grey repeated, alpha dropped), turned as the file's orientation says, in the project's
// picture layout. False with `why` when the library refuses the file.
bool LibraryDecoding(const std::string& path, Picture& picture, std::string& why);

}  // namespace tirn::test
