// Edits of picture files for tests of their readers: PNG checksums matched to changed chunks,
// PNG image data re-deflated from edited rows, another claimed size in a PNG or JPEG header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tirn::test {

// Where each chunk of the file starts (its length field), as far as the lengths lead.
std::vector<size_t> PngChunkStarts(const std::string& png);
// Where the first chunk of the type starts, or npos.
size_t PngChunkAt(const std::string& png, const char* type);
// Every chunk's checksum set to match its bytes, so that a change reaches what reads the chunk.
std::string WithMatchedPngChecksums(std::string png);
// The image data inflated, changed by `edit`, deflated again into one chunk, every checksum
// matching: only the rows themselves tell. Unchanged when the data do not inflate.
std::string WithEditedPngRows(const std::string& png, const std::function<void(std::vector<uint8_t>&)>& edit);
// The header's width and height replaced, its checksum matching.
std::string WithClaimedPngSize(std::string png, uint32_t width, uint32_t height);

// Where a JPEG's frame header (SOF0) keeps the picture's height and width, 16 bits each, or npos.
size_t JpegSizeAt(const std::string& jpeg);
// The frame header's width and height replaced; unchanged without a frame header.
std::string WithClaimedJpegSize(std::string jpeg, uint16_t width, uint16_t height);

}  // namespace tirn::test
