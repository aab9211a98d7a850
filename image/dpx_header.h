// Sanity checks of DPX film-plate headers before their pixels are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tirn {

// True when the bytes start with the DPX magic number, in either byte order.
bool HasDpxSignature(const uint8_t* bytes, size_t size);

// Checks the counts, sizes and offsets of a DPX header (the first 2048 bytes of the file, or all
// of it when shorter) against themselves and the file size. The DPX reader underneath trusts them
// and aborts the process on some inconsistent values (a user-data length beyond the file), so a
// header that fails here is refused before decoding. False with a reason on failure.
bool CheckDpxHeader(const uint8_t* header, size_t header_size, uint64_t file_size, std::string& why);

}  // namespace tirn
