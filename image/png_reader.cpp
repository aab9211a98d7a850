// Reading PNG files straight through libpng.
#include "image/png_reader.h"

#include "image/png_buffer_decoder.h"

#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tirn {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp. Everything that lives across the jump is plain data owned by
// this record, so the jump skips no destructor.
struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[160] = "";

  ~PngDecoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void OnPngError(png_structp png, png_const_charp text) {
  auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
  std::snprintf(decoder->message, sizeof decoder->message, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Reads the header and sets the transforms that give three 8-bit samples per pixel in blue,
// green, red order, or three 16-bit samples in red, green, blue order, alpha stripped. Returns 0
// on success, 1 after an error (the decoder's message says which).
int ReadHeader(PngDecoder& decoder, std::FILE* file, png_uint_32& width, png_uint_32& height,
               int& channels, int& bytes_per_sample) {
  if (setjmp(png_jmpbuf(decoder.png))) return 1;
  png_init_io(decoder.png, file);
  png_read_info(decoder.png, decoder.info);
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(decoder.png, decoder.info, &width, &height, &bit_depth, &color_type, nullptr,
               nullptr, nullptr);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(decoder.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(decoder.png);
  // Grey is repeated into the three colours, as the picture stores it.
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(decoder.png);
  // Alpha channels go, and so does the alpha a palette's transparency chunk expands to.
  png_set_strip_alpha(decoder.png);
  // Eight-bit samples come in the picture's blue, green, red order and go straight into its rows.
  if (bit_depth <= 8) png_set_bgr(decoder.png);
  png_set_interlace_handling(decoder.png);
  png_read_update_info(decoder.png, decoder.info);
  channels = png_get_channels(decoder.png, decoder.info);
  bytes_per_sample = png_get_bit_depth(decoder.png, decoder.info) / 8;
  return 0;
}

int ReadRows(PngDecoder& decoder, png_bytepp rows) {
  if (setjmp(png_jmpbuf(decoder.png))) return 1;
  png_read_image(decoder.png, rows);
  png_read_end(decoder.png, nullptr);
  return 0;
}

// A 16-bit sample (stored most significant byte first) as 8 bits, as the picture library
// converts it: v * 255 / 65535, rounded.
uint8_t EightBits(const uint8_t* sample) {
  const uint32_t v = uint32_t{sample[0]} << 8 | sample[1];
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

std::vector<png_bytep>& ScratchRows() {
  thread_local std::vector<png_bytep> rows;
  return rows;
}

// Reads a file of a layout the one-pass decoder takes whole into the thread's buffer, kept from
// file to file; false for other layouts and files that cannot be read so (libpng then reads the
// stream from its start).
bool ReadCommonPngFile(std::FILE* file, std::vector<uint8_t>& bytes) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 33) return false;
  uint8_t head[33];
  bool whole = std::fread(head, 1, sizeof head, file) == sizeof head && HasCommonPngLayout(head, sizeof head);
  if (whole) {
    bytes.resize(static_cast<size_t>(status.st_size));
    std::memcpy(bytes.data(), head, sizeof head);
    whole = std::fread(bytes.data() + sizeof head, 1, bytes.size() - sizeof head, file) == bytes.size() - sizeof head;
  }
  std::rewind(file);
  return whole;
}

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool ReadPngFile(const std::string& path, Picture& picture, std::string& why) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return why = "the file cannot be opened", false;
  // The common layouts in one pass; any other layout, and any damage, goes through libpng.
  thread_local std::vector<uint8_t> bytes;
  if (ReadCommonPngFile(file.get(), bytes) && DecodeCommonPng(bytes.data(), bytes.size(), picture)) {
    return true;
  }
  PngDecoder decoder;
  decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, OnPngError, OnPngWarning);
  if (decoder.png != nullptr) decoder.info = png_create_info_struct(decoder.png);
  if (decoder.info == nullptr) return why = "out of memory", false;
  // The same limits as for every picture, checked by libpng before it allocates anything.
  png_set_user_limits(decoder.png, Picture::kMaxSide, Picture::kMaxSide);
  png_uint_32 width = 0, height = 0;
  int channels = 0, bytes_per_sample = 0;
  if (ReadHeader(decoder, file.get(), width, height, channels, bytes_per_sample) != 0) {
    return why = decoder.message, false;
  }
  if (channels != 3 || (bytes_per_sample != 1 && bytes_per_sample != 2) ||
      int64_t{width} * height > Picture::kMaxPixels) {
    return why = "unsupported PNG layout", false;
  }
  const int h = static_cast<int>(height);
  // Eight-bit rows are decoded into the picture itself (bottom-up, so row y of the file is stored
  // row h - 1 - y): no second copy of the picture, and a picture reused for the next frame keeps
  // its storage.
  std::vector<png_bytep>& rows = ScratchRows();
  rows.resize(height);
  if (bytes_per_sample == 1) {
    picture.CreateForOverwrite(static_cast<int>(width), h);
    for (int y = 0; y < h; ++y) rows[y] = picture.StoredRow(h - 1 - y);
    if (ReadRows(decoder, rows.data()) == 0) return true;
    picture.Destroy();  // part of the rows were written
    return why = decoder.message, false;
  }
  const size_t row_bytes = size_t{width} * 3 * 2;
  std::vector<uint8_t> wide(row_bytes * height);
  for (int y = 0; y < h; ++y) rows[y] = wide.data() + row_bytes * y;
  if (ReadRows(decoder, rows.data()) != 0) return why = decoder.message, false;
  picture.CreateForOverwrite(static_cast<int>(width), h);
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = picture.StoredRow(h - 1 - y);
    const uint8_t* src = rows[y];
    for (png_uint_32 x = 0; x < width; ++x, src += 6, dst += 3) {
      dst[0] = EightBits(src + 4);
      dst[1] = EightBits(src + 2);
      dst[2] = EightBits(src);
    }
  }
  return true;
}

}  // namespace tirn
