// Reading PNG files straight through libpng.
#include "image/png_reader.h"

#include "image/png_buffer_decoder.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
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

// The file or the bytes in memory libpng reads, and how many more bytes it may read: no more
// than the picture its header claims can need.
struct PngSource {
  std::FILE* file = nullptr;  // null: the bytes below
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  uint64_t budget = 0;
  uint64_t done = 0;
};

void ReadFromSource(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->budget) png_error(png, "the file goes on past all its picture can need");
  size_t got = 0;
  if (source->file != nullptr) {
    got = std::fread(out, 1, count, source->file);
  } else {
    got = std::min<size_t>(count, source->size - source->done);
    std::memcpy(out, source->bytes + source->done, got);
  }
  source->budget -= got;
  source->done += got;
  if (got != count) {
    char text[96];
    std::snprintf(text, sizeof text, "the file ends after %llu bytes, before its picture does",
                  static_cast<unsigned long long>(source->done));
    png_error(png, text);
  }
}

// Reads the header and sets the transforms that give three 8-bit samples per pixel in blue,
// green, red order, or three 16-bit samples in red, green, blue order, alpha stripped. Returns 0
// on success, 1 after an error (the decoder's message says which).
int ReadHeader(PngDecoder& decoder, PngSource& source, png_uint_32& width, png_uint_32& height,
               int& channels, int& bytes_per_sample) {
  if (setjmp(png_jmpbuf(decoder.png))) return 1;
  png_set_read_fn(decoder.png, &source, ReadFromSource);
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

// The file bytes of an unusually large picture are not kept for the next frame.
constexpr size_t kKeptFileBytes = size_t{64} << 20;

std::vector<png_bytep>& ScratchRows() {
  thread_local std::vector<png_bytep> rows;
  return rows;
}

// The thread's buffer of file bytes for the one-pass decoder, kept from file to file.
std::vector<uint8_t>& FileBytes() {
  thread_local std::vector<uint8_t> bytes;
  return bytes;
}

// Room for ancillary chunks (text, colour profile, physical size) beside the image data: the
// one-pass decoder reads this much of them, libpng the larger allowance.
constexpr uint64_t kOnePassAncillaryBytes = uint64_t{1} << 20;
constexpr uint64_t kLibpngAncillaryBytes = uint64_t{64} << 20;

// Decodes a file of a layout the one-pass decoder takes, from the bytes after `head`. A file
// longer than its picture can need is read from its start in growing steps, up to that need, so
// a tail after the picture's end costs nothing. False, with `why` empty, for other layouts and
// files the one-pass decoder leaves to libpng; with `why` set when the file is damaged.
bool DecodeCommonPngFile(std::FILE* file, const uint8_t (&head)[33], uint64_t file_size, Picture& picture,
                         std::string& why) {
  if (!HasCommonPngLayout(head, sizeof head)) return false;
  const uint64_t limit = sizeof head + PngImageDataLimit(head, sizeof head) + kOnePassAncillaryBytes;
  constexpr uint64_t kFirstStep = uint64_t{1} << 20;
  // Sized before the head goes in: a buffer kept from the frame before needs no clearing.
  std::vector<uint8_t>& bytes = FileBytes();
  size_t had = sizeof head;
  bool decoded = false;
  for (uint64_t want = file_size <= limit ? file_size : std::min(limit, kFirstStep);;) {
    bytes.resize(static_cast<size_t>(want));
    if (had == sizeof head) std::memcpy(bytes.data(), head, sizeof head);
    if (std::fread(bytes.data() + had, 1, bytes.size() - had, file) != bytes.size() - had) break;
    had = bytes.size();
    decoded = DecodeCommonPngPrefix(bytes.data(), bytes.size(), want == file_size, picture, why);
    if (decoded || !why.empty() || want == file_size || want == limit) break;
    want = std::min({file_size, limit, 2 * want});
  }
  if (bytes.capacity() > kKeptFileBytes) std::vector<uint8_t>().swap(bytes);
  return decoded;
}

// Reads the picture through libpng, from the start of the source, which holds `file_size` bytes.
bool ReadWithLibpng(PngSource source, const uint8_t (&head)[33], uint64_t file_size, Picture& picture,
                    std::string& why) {
  if (source.file != nullptr) std::rewind(source.file);
  source.budget = sizeof head + PngImageDataLimit(head, sizeof head) + kLibpngAncillaryBytes;
  PngDecoder decoder;
  decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, OnPngError, OnPngWarning);
  if (decoder.png != nullptr) decoder.info = png_create_info_struct(decoder.png);
  if (decoder.info == nullptr) return why = "out of memory", false;
  // The same limits as for every picture, checked by libpng before it allocates anything.
  png_set_user_limits(decoder.png, Picture::kMaxSide, Picture::kMaxSide);
  png_uint_32 width = 0, height = 0;
  int channels = 0, bytes_per_sample = 0;
  if (ReadHeader(decoder, source, width, height, channels, bytes_per_sample) != 0) {
    return why = decoder.message, false;
  }
  if (channels != 3 || (bytes_per_sample != 1 && bytes_per_sample != 2) ||
      int64_t{width} * height > Picture::kMaxPixels) {
    return why = "unsupported PNG layout", false;
  }
  // The picture is made only when the file can hold it.
  const uint64_t fewest = PngImageDataMinimum(head, sizeof head);
  if (file_size < sizeof head + fewest) {
    why = "its " + std::to_string(file_size) + " bytes are too few for the " + std::to_string(width) +
          "x" + std::to_string(height) + " picture the header claims";
    return false;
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

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool ReadPngFile(const std::string& path, Picture& picture, std::string& why) {
  // Opening a pipe for reading would wait for a writer.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return why = std::strerror(errno), false;
  const std::unique_ptr<std::FILE, FileCloser> file(fdopen(descriptor, "rb"));
  if (!file) {
    close(descriptor);
    return why = "the file cannot be opened", false;
  }
  struct stat status {};
  if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    return why = "it is not a regular file", false;
  }
  const auto file_size = static_cast<uint64_t>(status.st_size);
  uint8_t head[33] = {};
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) {
    return why = "the file ends after " + std::to_string(file_size) + " bytes, inside its header", false;
  }
  // The common layouts in one pass; any other layout, and any damage, goes through libpng. When
  // both fail, the one-pass decoder's reason is the one given: it names the damage it met first.
  std::string one_pass_why;
  if (DecodeCommonPngFile(file.get(), head, file_size, picture, one_pass_why)) return true;
  if (ReadWithLibpng({file.get()}, head, file_size, picture, why)) return true;
  if (!one_pass_why.empty()) why = one_pass_why;
  return false;
}

bool ReadPngBytes(const uint8_t* bytes, size_t size, Picture& picture, std::string& why) {
  uint8_t head[33] = {};
  if (size < sizeof head) return why = "the PNG ends after " + std::to_string(size) + " bytes, inside its header", false;
  std::memcpy(head, bytes, sizeof head);
  std::string one_pass_why;
  if (DecodeCommonPng(bytes, size, picture, one_pass_why)) return true;
  if (ReadWithLibpng({nullptr, bytes, size}, head, size, picture, why)) return true;
  if (!one_pass_why.empty()) why = one_pass_why;
  return false;
}

}  // namespace tirn
