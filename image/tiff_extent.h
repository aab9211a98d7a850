// Whether a TIFF file holds all the image data its first directory points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirn {

// True when the bytes start with a classic or big TIFF header, in either byte order.
bool HasTiffSignature(const uint8_t* bytes, size_t size);

// Reads the first image directory of the TIFF file at path and checks that every strip or tile
// it names ends within the file. The library decodes a file cut short without complaint, leaving
// the missing rows black, so a frame still being written would pass for a whole one. False with
// a reason when the data runs past the end; true when it fits or cannot be told (BigTIFF, no
// strip table), which leaves the decision to the library.
bool CheckTiffDataInFile(const std::string& path, uint64_t file_size, std::string& why);

}  // namespace tirn
