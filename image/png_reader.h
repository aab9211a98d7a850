// Reading PNG files straight through libpng: the format of most frame sequences, decoded without
// the general picture library and its start-up cost.
#pragma once

#include <string>

#include "image/picture.h"

namespace tirn {

// The PNG signature: the first eight bytes of every PNG file.
bool HasPngSignature(const uint8_t* bytes, size_t size);

// Decodes a PNG file into the picture as the picture library would: palettes and grey expanded,
// alpha dropped, 16-bit samples scaled to 8 bits with rounding, no gamma applied. Reads no more of
// the file than the picture its header claims can need, and makes the picture only when the file
// is long enough to hold it. False, with `why` set, when the file cannot be decoded (damaged,
// truncated, too large, not a regular file).
bool ReadPngFile(const std::string& path, Picture& picture, std::string& why);
// The same for a PNG held in memory (the picture inside an icon).
bool ReadPngBytes(const uint8_t* bytes, size_t size, Picture& picture, std::string& why);

}  // namespace tirn
