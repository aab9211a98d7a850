// Encoding PNG pictures into memory through libpng.
#include "image/png_encoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

namespace tirn {
namespace {

// libpng reports errors by longjmp. Everything that lives across the jump is plain data owned by
// this record, so the jump skips no destructor; the text is kept for the caller instead of
// being printed on the standard error.
struct PngEncoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t>* bytes = nullptr;
  char message[160] = "";

  ~PngEncoder() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void OnPngWriteError(png_structp png, png_const_charp text) {
  auto* encoder = static_cast<PngEncoder*>(png_get_error_ptr(png));
  std::snprintf(encoder->message, sizeof encoder->message, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}

// Warnings (an unusual chunk setting) leave a valid file: nothing to report.
void OnPngWriteWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, size_t count) {
  auto* encoder = static_cast<PngEncoder*>(png_get_io_ptr(png));
  bool appended = true;
  try {
    encoder->bytes->insert(encoder->bytes->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    appended = false;  // no exception may cross libpng's C frames
  }
  if (!appended) png_error(png, "not enough memory to encode the picture");
}

void FlushNothing(png_structp) {}

// Writes the header and every row; 0 on success, 1 after an error (the message says which).
int EncodeRows(PngEncoder& encoder, const Picture& picture) {
  if (setjmp(png_jmpbuf(encoder.png))) return 1;
  png_set_write_fn(encoder.png, &encoder, AppendBytes, FlushNothing);
  png_set_IHDR(encoder.png, encoder.info, static_cast<png_uint_32>(picture.Width()),
               static_cast<png_uint_32>(picture.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(encoder.png, encoder.info);
  // The picture stores blue, green, red from the bottom row up; libpng swaps the samples as it
  // copies each row, so the rows are handed over as they are stored.
  png_set_bgr(encoder.png);
  for (int y = 0; y < picture.Height(); ++y) {
    png_write_row(encoder.png, const_cast<png_bytep>(picture.StoredRow(picture.Height() - 1 - y)));
  }
  png_write_end(encoder.png, nullptr);
  return 0;
}

}  // namespace

bool EncodePng(const Picture& picture, std::vector<uint8_t>& bytes, std::string& why) {
  bytes.clear();
  if (!picture.IsValid()) return why = "the picture is empty", false;
  PngEncoder encoder;
  encoder.bytes = &bytes;
  encoder.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, OnPngWriteError, OnPngWriteWarning);
  if (encoder.png != nullptr) encoder.info = png_create_info_struct(encoder.png);
  if (encoder.info == nullptr) return why = "not enough memory to encode the picture", false;
  // About the size of the compressed picture of a photograph, so the bytes are seldom moved.
  bytes.reserve(picture.Pixels().size() / 2 + 1024);
  if (EncodeRows(encoder, picture) != 0) return why = encoder.message, false;
  return true;
}

}  // namespace tirn
