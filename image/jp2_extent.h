// How many bytes of a JPEG 2000 (JP2) file its picture takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirn {

// True when the bytes start with the JP2 signature box.
bool HasJp2Signature(const uint8_t* bytes, size_t size);

// The length of the file up to the end of its codestream box, read from the file at path by
// walking its boxes: the picture library's JPEG 2000 reader goes on looking for boxes through
// whatever follows the codestream. A codestream box that runs to the end of the file ends there;
// boxes that stop making sense end the extent where they do, and the library refuses what it is
// given. False with a reason only when the file cannot be read.
bool Jp2PictureExtent(const std::string& path, uint64_t file_size, uint64_t& extent, std::string& why);

}  // namespace tirn
