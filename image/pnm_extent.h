// How many bytes of a PNM file (PBM, PGM, PPM and their float kin PFM) its picture takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirn {

// True when the bytes start with a PNM magic number: P1 to P6, Pf or PF.
bool HasPnmSignature(const uint8_t* bytes, size_t size);

// The length of the header and the samples it claims, read from the file at path: the picture
// library's PNM reader takes in the whole file, so it is given no more than this. Binary samples
// are counted from the header; text samples are read up to the last one the picture needs. False
// with a reason when the header is damaged, claims a picture larger than `max_pixels`, or the
// file ends before its samples do.
bool PnmPictureExtent(const std::string& path, uint64_t file_size, int64_t max_pixels, uint64_t& extent,
                      std::string& why);

}  // namespace tirn
