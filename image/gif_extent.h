// How many bytes of a GIF file its first picture takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirn {

// True when the bytes start with "GIF87a" or "GIF89a".
bool HasGifSignature(const uint8_t* bytes, size_t size);

// The length of the file up to the end of its first picture's data, and the byte after it (the
// trailer or the next block), read from the file at path by walking its blocks: the picture
// library's GIF reader goes on through whatever follows a picture whose data end early, a few
// bytes at a time. When the blocks stop making sense the extent ends there and the library
// refuses what it is given. False with a reason only when the file cannot be read.
bool GifPictureExtent(const std::string& path, uint64_t& extent, std::string& why);

}  // namespace tirn
