// Encoding pictures as PNG straight through libpng, into memory: the caller writes the bytes
// through a file writer that checks every write, so a full disk fails the save instead of
// leaving a cut picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/picture.h"

namespace tirn {

// The picture as an 8-bit RGB PNG (default compression) in `bytes`. False, with libpng's message
// in `why` (never printed), when it cannot be encoded; `bytes` may then hold anything.
bool EncodePng(const Picture& picture, std::vector<uint8_t>& bytes, std::string& why);

}  // namespace tirn
