// One-pass PNG decoding: check every chunk, inflate the image data at once, undo the row filters.
#include "image/png_buffer_decoder.h"

#include "image/png_reader.h"

#include "base/vector_build.h"

#include <immintrin.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tirn {
namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor and one buffer of filtered rows per thread, kept between frames.
struct ThreadBuffers {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor{libdeflate_alloc_decompressor()};
  std::vector<uint8_t> data;  // the image data of files that split it over several chunks
  std::vector<uint8_t> rows;  // filter byte and samples of every row
  std::vector<uint8_t> zeros;  // the row above the first
};

ThreadBuffers& Buffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

// Buffers larger than this, made for an unusually large picture, go after it.
constexpr size_t kKeptBufferBytes = size_t{64} << 20;

// Bytes per pixel of an 8-bit colour type this decoder reads; 0 for palettes and unknown types.
int BytesPerPixel(uint8_t colour_type) {
  switch (colour_type) {
    case 0: return 1;  // grey
    case 4: return 2;  // grey and alpha
    case 2: return 3;  // RGB
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

// The predictor of the Paeth filter: of left, above and upper left, the one nearest to
// left + above - upper left (ties to left, then above). The distances are written without the
// sum, as |above - upper left|, |left - upper left| and |left + above - 2 upper left|, and the
// choice without branches, so that the bytes of one pixel run side by side.
inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Undoes one row's filter in place; `prior` is the row above, already unfiltered (zeros for the
// first row). BPP bytes per pixel.
template <int BPP>
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t n) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (size_t i = BPP; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - BPP]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < BPP; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = BPP; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - BPP] + prior[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < BPP; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      // Pixel by pixel: each byte depends on the byte one pixel to its left only.
      for (size_t x = BPP; x < n; x += BPP) {
        for (int k = 0; k < BPP; ++k) {
          row[x + k] = static_cast<uint8_t>(row[x + k] + Paeth(row[x + k - BPP], prior[x + k], prior[x + k - BPP]));
        }
      }
      return true;
    default: return false;
  }
}

// The first row whose filter type is unknown, or -1 when every row is unfiltered.
template <int BPP>
int UnfilterRows(uint8_t* rows, size_t row_bytes, int height) {
  std::vector<uint8_t>& zeros = Buffers().zeros;
  zeros.assign(row_bytes, 0);
  const uint8_t* prior = zeros.data();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows + y * (row_bytes + 1);
    if (!Unfilter<BPP>(row[0], row + 1, prior, row_bytes)) return y;
    prior = row + 1;
  }
  return -1;
}

// Reverses the byte order of the first `pixels` three-byte pixels of `src` into `dst`, five at a
// time: each 16-byte block carries five pixels and the first byte of the sixth, which is stored
// as it is and overwritten by the next block. Returns the pixels done; the caller does the rest.
TIRN_TARGET_AVX2 int SwapRedBlue5(const uint8_t* src, uint8_t* dst, int pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  // A block reads and writes 16 bytes from pixel x: both must lie within the row.
  for (; 3 * x + 16 <= 3 * pixels; x += 5) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(block, order));
  }
  return x;
}

// Picture rows are stored bottom-up in blue, green, red order.
template <int BPP>
void StoreRows(const uint8_t* rows, size_t row_bytes, Picture& picture) {
  const int w = picture.Width(), h = picture.Height();
  const bool wide = BPP == 3 && BestVectorBuild() >= VectorBuild::kAvx2;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rows + y * (row_bytes + 1) + 1;
    uint8_t* dst = picture.StoredRow(h - 1 - y);
    int x = 0;
    if (wide) {
      x = SwapRedBlue5(src, dst, w);
      src += 3 * x;
      dst += 3 * x;
    }
    for (; x < w; ++x, src += BPP, dst += 3) {
      if constexpr (BPP <= 2) {
        dst[0] = dst[1] = dst[2] = src[0];
      } else {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
  }
}

// Unfilters and stores the rows; the first row of an unknown filter type, or -1 when stored.
template <int BPP>
int Finish(uint8_t* rows, size_t row_bytes, int width, int height, Picture& picture) {
  const int bad_row = UnfilterRows<BPP>(rows, row_bytes, height);
  if (bad_row >= 0) return bad_row;
  picture.CreateForOverwrite(width, height);
  StoreRows<BPP>(rows, row_bytes, picture);
  return -1;
}

// The chunk's four-letter type as text, for reasons: the bytes as they are when they are
// letters, their values otherwise.
std::string ChunkName(const uint8_t* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
    name += letter ? std::string(1, static_cast<char>(type[i])) : "\\x" + std::to_string(type[i]);
  }
  return name;
}

bool IsChunkType(const uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
  }
  return true;
}

// The header fields the decoder needs.
struct CommonPngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bpp = 0;
  // Filter byte and samples of every row: what the image data inflate to.
  uint64_t FilteredSize() const { return (uint64_t{width} * bpp + 1) * height; }
};

CommonPngHeader ParseHeader(const uint8_t* head) {
  const uint8_t* ihdr = head + 8;
  return {BigEndian32(ihdr + 8), BigEndian32(ihdr + 12), BytesPerPixel(ihdr[17])};
}

// Inflates the image data into rows, undoes the filters and stores the picture.
bool InflateAndStore(const CommonPngHeader& header, const uint8_t* data, size_t data_size,
                     Picture& picture, std::string& why) {
  ThreadBuffers& buffers = Buffers();
  const size_t row_bytes = size_t{header.width} * header.bpp;
  const size_t filtered_size = static_cast<size_t>(header.FilteredSize());
  buffers.rows.resize(filtered_size);
  size_t inflated = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(
      buffers.decompressor.get(), data, data_size, buffers.rows.data(), filtered_size, &inflated);
  bool decoded = result == LIBDEFLATE_SUCCESS && inflated == filtered_size;
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    why = "the image data hold more than the " + std::to_string(header.width) + "x" +
          std::to_string(header.height) + " picture of the header";
  } else if (result == LIBDEFLATE_SUCCESS && !decoded) {
    why = "the image data hold " + std::to_string(inflated / (row_bytes + 1)) + " of the " +
          std::to_string(header.height) + " rows of the picture";
  } else if (!decoded) {
    why = "the compressed image data are damaged";
  }
  if (decoded) {
    uint8_t* rows = buffers.rows.data();
    const int w = static_cast<int>(header.width), h = static_cast<int>(header.height);
    int bad_row = -1;
    switch (header.bpp) {
      case 1: bad_row = Finish<1>(rows, row_bytes, w, h, picture); break;
      case 2: bad_row = Finish<2>(rows, row_bytes, w, h, picture); break;
      case 3: bad_row = Finish<3>(rows, row_bytes, w, h, picture); break;
      default: bad_row = Finish<4>(rows, row_bytes, w, h, picture); break;
    }
    if (bad_row >= 0) {
      decoded = false;
      why = "row " + std::to_string(bad_row) + " has the unknown filter type " +
            std::to_string(rows[size_t(bad_row) * (row_bytes + 1)]);
    }
  }
  // Frame-sized buffers stay for the next frame; one of an unusually large picture goes.
  if (buffers.rows.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffers.rows);
  if (buffers.data.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffers.data);
  return decoded;
}

// The picture's size in bits, from the header of any PNG (at most 2^60, whatever the header
// claims); 0 when the bytes are no PNG header. `height` is set to the header's height.
uint64_t PictureBits(const uint8_t* head, size_t size, uint64_t& height) {
  if (size < 8 + 25 || !HasPngSignature(head, size)) return 0;
  const uint8_t* ihdr = head + 8;
  if (BigEndian32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return 0;
  const uint64_t width = BigEndian32(ihdr + 8);
  height = BigEndian32(ihdr + 12);
  const uint8_t colour_type = ihdr[17];
  const int channels = colour_type == 3 ? 1 : BytesPerPixel(colour_type);
  const unsigned __int128 bits = static_cast<unsigned __int128>(width * height) * (channels * ihdr[16]);
  return static_cast<uint64_t>(std::min<unsigned __int128>(bits, uint64_t{1} << 60));
}

}  // namespace

bool HasCommonPngLayout(const uint8_t* head, size_t size) {
  if (size < 8 + 25 || !HasPngSignature(head, size)) return false;
  // IHDR first: width, height, bit depth, colour type, compression, filter method, interlace.
  const uint8_t* ihdr = head + 8;
  if (BigEndian32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  return ihdr[16] == 8 && BytesPerPixel(ihdr[17]) > 0 && ihdr[18] == 0 && ihdr[19] == 0 && ihdr[20] == 0;
}

uint64_t PngImageDataLimit(const uint8_t* head, size_t size) {
  uint64_t height = 0;
  const uint64_t bits = PictureBits(head, size, height);
  if (bits == 0) return 0;
  // Rows with their filter bytes (and a filter byte for each row of each interlace pass), stored
  // without compression or by a poor coder (fixed codes spend up to nine bits on a byte), in
  // chunks of a few hundred bytes.
  const uint64_t filtered = bits / 8 + 16 * height;
  return filtered + filtered / 8 + filtered / 32 + 1024;
}

uint64_t PngImageDataMinimum(const uint8_t* head, size_t size) {
  uint64_t height = 0;
  // Deflate expands at most 1032-fold.
  return PictureBits(head, size, height) / 8 / 1032;
}

bool DecodeCommonPngPrefix(const uint8_t* bytes, size_t size, bool whole_file, Picture& picture,
                           std::string& why) {
  why.clear();
  if (!HasCommonPngLayout(bytes, size)) return false;
  const CommonPngHeader header = ParseHeader(bytes);
  if (header.width == 0 || header.height == 0) {
    why = "the header gives the picture a size of " + std::to_string(header.width) + "x" +
          std::to_string(header.height);
    return false;
  }
  if (header.width > uint32_t{Picture::kMaxSide} || header.height > uint32_t{Picture::kMaxSide} ||
      int64_t{header.width} * header.height > Picture::kMaxPixels) {
    why = "the header claims a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
          " picture, larger than any picture read";
    return false;
  }
  // Walk the chunks, checking each one's checksum; the image data may be split over several
  // consecutive chunks. A prefix of a longer file that ends before the image end chunk is left
  // to libpng, which reads on.
  ThreadBuffers& buffers = Buffers();
  if (!buffers.decompressor) return false;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  int data_chunks = 0;
  bool data_ended = false, ended = false;
  buffers.data.clear();
  for (size_t at = 8; !ended;) {
    const std::string where = " at byte " + std::to_string(at);
    if (size - at < 12) {
      if (whole_file) why = "the file ends" + where + ", before its end chunk (IEND)";
      return false;
    }
    const uint32_t length = BigEndian32(bytes + at);
    const uint8_t* type = bytes + at + 4;
    const uint8_t* body = type + 4;
    if (!IsChunkType(type) || length > 0x7fffffffu) {
      why = "no chunk begins" + where + " (type " + ChunkName(type) + ", length " + std::to_string(length) + ")";
      return false;
    }
    if (length > size - at - 12) {
      if (whole_file) {
        why = "the file ends inside chunk " + ChunkName(type) + where + ": " +
              std::to_string(size - at - 12) + " of its " + std::to_string(size_t{length} + 4) +
              " bytes of data and checksum are there";
      }
      return false;
    }
    if (libdeflate_crc32(0, type, size_t{length} + 4) != BigEndian32(body + length)) {
      why = "the checksum of chunk " + ChunkName(type) + where + " does not match its bytes";
      return false;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (data_ended) {
        why = "a chunk of image data" + where + " follows other chunks after the image data";
        return false;
      }
      if (data_chunks == 1) buffers.data.assign(data, data + data_size);
      if (data_chunks >= 1) buffers.data.insert(buffers.data.end(), body, body + length);
      data = body;
      data_size = length;
      ++data_chunks;
    } else {
      if (data_chunks > 0) data_ended = true;
      const bool critical = (type[0] & 0x20) == 0;
      if (std::memcmp(type, "IEND", 4) == 0) {
        ended = true;
      } else if (std::memcmp(type, "IHDR", 4) == 0) {
        if (at != 8) {
          why = "a second header chunk" + where;
          return false;
        }
      } else if (std::memcmp(type, "PLTE", 4) == 0) {
        if (header.bpp <= 2) return false;  // grey pictures have no palette
      } else if (critical) {
        return false;  // a chunk that changes the picture in a way this decoder does not know
      }
    }
    at += size_t{length} + 12;
  }
  if (data_chunks == 0) {
    why = "the file holds no image data (IDAT)";
    return false;
  }
  if (data_chunks > 1) {
    data = buffers.data.data();
    data_size = buffers.data.size();
  }
  // A header that claims more rows than the data can hold is refused before a buffer that size
  // is made.
  if (PngImageDataMinimum(bytes, size) > data_size) {
    why = "its " + std::to_string(data_size) + " bytes of image data are too few for the " +
          std::to_string(header.width) + "x" + std::to_string(header.height) +
          " picture the header claims";
    return false;
  }
  return InflateAndStore(header, data, data_size, picture, why);
}

bool DecodeCommonPng(const uint8_t* bytes, size_t size, Picture& picture, std::string& why) {
  return DecodeCommonPngPrefix(bytes, size, true, picture, why);
}

}  // namespace tirn
