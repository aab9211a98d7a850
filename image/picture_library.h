// The picture formats decoded and encoded by OpenImageIO (every format but icons; PNG frames have
// a reader of their own), behind two calls so that a program can load the library only when it
// first reads or writes a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/picture.h"

namespace tirn {

// Reads the first image of the file; the reader is chosen by the extension first, then by the
// contents. On failure `why` says why and the picture may hold anything.
bool ReadPictureWithLibrary(const std::string& path, Picture& picture, std::string& why);
// Writes the picture in the format the extension names; a file that fails is removed.
bool WritePictureWithLibrary(const std::string& path, const Picture& picture, int jpeg_quality,
                             std::string& why);

}  // namespace tirn
