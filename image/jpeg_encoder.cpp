// Encoding JPEG pictures into memory through libjpeg, with errors that end the picture only.
#include "image/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace tirn {
namespace {

// The stored rows are handed over as they are (blue, green, red): libjpeg-turbo's extended
// colour spaces read them without a copy.
#ifndef JCS_EXTENSIONS
#error "the JPEG encoder needs libjpeg-turbo's extended colour spaces"
#endif

// Everything that lives across libjpeg's error jump is plain data owned by this record, so the
// jump skips no destructor. The error manager comes first: libjpeg hands the handlers the
// compressor, whose `err` points here.
struct JpegEncoder {
  jpeg_error_mgr errors{};
  jmp_buf jump{};
  jpeg_compress_struct compressor{};
  jpeg_destination_mgr destination{};
  std::vector<uint8_t>* bytes = nullptr;
  bool created = false;
  char message[JMSG_LENGTH_MAX] = "";

  ~JpegEncoder() {
    if (created) jpeg_destroy_compress(&compressor);
  }
};

JpegEncoder& EncoderOf(j_common_ptr info) { return *reinterpret_cast<JpegEncoder*>(info->err); }

// In place of libjpeg's handler, which would print the message and call exit().
void OnJpegError(j_common_ptr info) {
  JpegEncoder& encoder = EncoderOf(info);
  (*info->err->format_message)(info, encoder.message);
  std::longjmp(encoder.jump, 1);
}

// Warnings and trace messages are not printed: a warning leaves a valid file.
void OnJpegMessage(j_common_ptr, int) {}

// The destination: the caller's byte vector, doubled whenever libjpeg fills it.
constexpr size_t kFirstBufferBytes = 64 * 1024;

JpegEncoder& EncoderOf(j_compress_ptr info) { return *reinterpret_cast<JpegEncoder*>(info->err); }

bool GrowTo(JpegEncoder& encoder, size_t size) {
  try {
    encoder.bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // no exception may cross libjpeg's C frames
  }
}

void StartDestination(j_compress_ptr info) {
  JpegEncoder& encoder = EncoderOf(info);
  if (!GrowTo(encoder, kFirstBufferBytes)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
  info->dest->next_output_byte = encoder.bytes->data();
  info->dest->free_in_buffer = encoder.bytes->size();
}

boolean EmptyDestination(j_compress_ptr info) {
  JpegEncoder& encoder = EncoderOf(info);
  const size_t used = encoder.bytes->size();
  if (!GrowTo(encoder, 2 * used)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 2);
  info->dest->next_output_byte = encoder.bytes->data() + used;
  info->dest->free_in_buffer = encoder.bytes->size() - used;
  return TRUE;
}

void EndDestination(j_compress_ptr info) {
  JpegEncoder& encoder = EncoderOf(info);
  encoder.bytes->resize(encoder.bytes->size() - info->dest->free_in_buffer);
}

// Compresses every row; 0 on success, 1 after an error (the message says which).
int CompressRows(JpegEncoder& encoder, const Picture& picture, int quality) {
  if (setjmp(encoder.jump)) return 1;
  jpeg_create_compress(&encoder.compressor);
  encoder.created = true;
  jpeg_compress_struct& c = encoder.compressor;
  c.dest = &encoder.destination;
  c.image_width = static_cast<JDIMENSION>(picture.Width());
  c.image_height = static_cast<JDIMENSION>(picture.Height());
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The picture stores its rows from the bottom up.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.StoredRow(picture.Height() - 1 - static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  return 0;
}

}  // namespace

bool EncodeJpeg(const Picture& picture, int quality, std::vector<uint8_t>& bytes, std::string& why) {
  bytes.clear();
  if (!picture.IsValid()) return why = "the picture is empty", false;
  JpegEncoder encoder;
  encoder.bytes = &bytes;
  encoder.compressor.err = jpeg_std_error(&encoder.errors);
  encoder.errors.error_exit = OnJpegError;
  encoder.errors.emit_message = OnJpegMessage;
  encoder.destination.init_destination = StartDestination;
  encoder.destination.empty_output_buffer = EmptyDestination;
  encoder.destination.term_destination = EndDestination;
  if (CompressRows(encoder, picture, std::clamp(quality, 1, 100)) != 0) {
    why = encoder.message;
    return false;
  }
  return true;
}

}  // namespace tirn
