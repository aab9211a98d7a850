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
// Writes the picture in the format the extension names. The picture is encoded in memory (JPEG
// by libjpeg directly, whose errors end this picture only) and written with every write and the
// close checked; a writer of the library that can only write files itself is trusted only when
// its file reads back. A file that fails is removed, and `why` says why in one line of text that
// nothing has printed.
bool WritePictureWithLibrary(const std::string& path, const Picture& picture, int jpeg_quality,
                             std::string& why);

}  // namespace tirn
