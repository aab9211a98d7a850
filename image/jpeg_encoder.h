// Encoding pictures as JPEG straight through libjpeg, into memory. libjpeg's own error handler
// prints its message and ends the process, even from a worker thread writing one picture of many:
// here an error ends only the picture, with the message kept for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/picture.h"

namespace tirn {

// The picture as a baseline JPEG of the given quality (clamped to 1..100) in `bytes`. False, with
// libjpeg's message in `why` (never printed), when it cannot be encoded; `bytes` may then hold
// anything.
bool EncodeJpeg(const Picture& picture, int quality, std::vector<uint8_t>& bytes, std::string& why);

}  // namespace tirn
