// The AVI movie writer on FFmpeg: the AVI muxer, the chosen encoder, and a conversion of the
// bottom-up BGR rows into the encoder's pixel format.
#include "export/avi_movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

#include "base/atomic_file.h"
#include "export/movie_codec_chooser.h"

namespace {

constexpr uint32_t kBitmapHeaderBytes = 40;

// Bytes of one 24-bit bitmap row, padded to a multiple of 4.
int64_t MovieRowBytes(int32_t width) { return (int64_t{width} * 24 + 31) / 32 * 4; }

std::string MovieErrorText(int32_t code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// Where each encoder reads its pictures from: lossless ones keep every RGB value, the lossy ones
// take the sampling their decoders expect everywhere.
AVPixelFormat MoviePixelFormat(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_RAWVIDEO: return AV_PIX_FMT_BGR24;
    case AV_CODEC_ID_FFV1: return AV_PIX_FMT_0RGB32;
    default: return AV_PIX_FMT_YUV420P;  // full range for Motion JPEG, see the encoder set-up
  }
}

}  // namespace

AviMovieWriter::AviMovieWriter() = default;

AviMovieWriter::AviMovieWriter(std::string name, int32_t client_width, int32_t client_height,
                               int32_t rate)
    : file_name_(std::move(name)), rate_(rate) {
  EnsureAviExtension();
  SetFormatFromWindow(client_width, client_height);
}

AviMovieWriter::AviMovieWriter(std::string name, const BitmapInfoHeader& format, int32_t rate)
    : file_name_(std::move(name)), rate_(rate), format_(format) {
  EnsureAviExtension();
}

AviMovieWriter::~AviMovieWriter() { Close(); }

void AviMovieWriter::SetFileName(std::string name) {
  file_name_ = std::move(name);
  EnsureAviExtension();
}

void AviMovieWriter::EnsureAviExtension() {
  if (file_name_.find("avi") == std::string::npos) file_name_ += ".avi";
}

void AviMovieWriter::SetFormatFromWindow(int32_t client_width, int32_t client_height) {
  SetFormatFromSize(client_width / 4 * 4, client_height / 4 * 4);
  // Widths that are multiples of 4 need no row padding.
  format_.size_image = static_cast<uint32_t>(format_.width * 3 * format_.height);
}

int32_t AviMovieWriter::SetFormatFromSize(int32_t width, int32_t height) {
  format_ = BitmapInfoHeader();
  format_.size = kBitmapHeaderBytes;
  format_.width = width;
  format_.height = height;
  format_.planes = 1;
  format_.bit_count = 24;
  format_.size_image = static_cast<uint32_t>(MovieRowBytes(width) * height);
  return static_cast<int32_t>(format_.size_image);
}

std::string AviMovieWriter::ErrorText(int32_t code) { return MovieErrorText(code); }

int32_t AviMovieWriter::Fail(const std::string& step_text, int32_t code) {
  last_error_ = step_text + " " + MovieErrorText(code);
  return code;
}

int32_t AviMovieWriter::Open() {
  Close();
  last_error_ = "Ok";
  const std::string file_text = "AVI Engine failed to initialize. Check filename " + file_name_ + ".";
  // The temporary is made, and the target checked, before any frame is encoded: a folder, a pipe
  // or a device in the target's place is refused at once.
  target_ = std::make_unique<tirn::AtomicFileWriter>(file_name_);
  if (!target_->IsOpen()) {
    last_error_ = file_text + " " + target_->Error();
    return AVERROR(EINVAL);
  }
  const std::string temp_name = target_->TemporaryPath();
  int32_t code = avformat_alloc_output_context2(&file_, nullptr, "avi", temp_name.c_str());
  if (code < 0) return Fail(file_text, code);
  target_->OpenByName([&](const std::string& temporary) {
    code = avio_open(&file_->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    return code >= 0;
  });
  if (code < 0) return Fail(file_text, code);

  const std::string stream_text = "AVI Stream creation failed. Check Bitmap info.";
  if (format_.width <= 0 || format_.height <= 0 || format_.bit_count != 24 || rate_ <= 0 ||
      format_.size_image < MovieRowBytes(format_.width) * format_.height) {
    return Fail(stream_text, AVERROR(EINVAL));
  }
  stream_ = avformat_new_stream(file_, nullptr);
  if (stream_ == nullptr) return Fail(stream_text, AVERROR(ENOMEM));

  const std::optional<std::string> choice = tirn::MovieCodecService().ChooseCodec(tirn::AviMovieCodecs());
  if (!choice) return 1;  // cancelled: the error text stays "Ok"

  const std::string compressor_text = "AVI Compressed Stream creation failed.";
  const AVCodec* codec = tirn::FindAviMovieCodec(*choice) ? avcodec_find_encoder_by_name(choice->c_str())
                                                         : nullptr;
  if (codec == nullptr) {
    last_error_ = compressor_text + " A suitable compressor cannot be found.";
    return AVERROR_ENCODER_NOT_FOUND;
  }
  encoder_ = avcodec_alloc_context3(codec);
  if (encoder_ == nullptr) return Fail(compressor_text, AVERROR(ENOMEM));
  encoder_->width = format_.width;
  encoder_->height = format_.height;
  encoder_->pix_fmt = MoviePixelFormat(codec->id);
  encoder_->time_base = AVRational{1, rate_};
  encoder_->framerate = AVRational{rate_, 1};
  // Every frame is a key frame, so any frame of the movie can be cut to or scrubbed.
  encoder_->gop_size = codec->id == AV_CODEC_ID_FFV1 ? 1 : 0;
  encoder_->max_b_frames = 0;
  // JPEG pictures use the full 0..255 range of luma and chroma.
  const bool full_range = codec->id == AV_CODEC_ID_MJPEG;
  if (full_range) encoder_->color_range = AVCOL_RANGE_JPEG;
  if (codec->id == AV_CODEC_ID_MJPEG || codec->id == AV_CODEC_ID_MPEG4) {
    // A fixed high quality rather than a bit rate: the frames are for inspection.
    encoder_->flags |= AV_CODEC_FLAG_QSCALE;
    encoder_->global_quality = FF_QP2LAMBDA * 2;
  }
  if (file_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  code = avcodec_open2(encoder_, codec, nullptr);
  if (code < 0) return Fail(compressor_text, code);

  const std::string format_text = "AVI Compressed Stream format setting failed.";
  code = avcodec_parameters_from_context(stream_->codecpar, encoder_);
  if (code < 0) return Fail(format_text, code);
  stream_->time_base = encoder_->time_base;
  stream_->avg_frame_rate = encoder_->framerate;
  stream_->r_frame_rate = encoder_->framerate;
  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (picture_ == nullptr || packet_ == nullptr) return Fail(format_text, AVERROR(ENOMEM));
  picture_->format = encoder_->pix_fmt;
  picture_->width = format_.width;
  picture_->height = format_.height;
  code = av_frame_get_buffer(picture_, 0);
  if (code < 0) return Fail(format_text, code);
  converter_ = sws_getContext(format_.width, format_.height, AV_PIX_FMT_BGR24, format_.width,
                              format_.height, encoder_->pix_fmt, SWS_BILINEAR | SWS_ACCURATE_RND,
                              nullptr, nullptr, nullptr);
  if (converter_ == nullptr) return Fail(format_text, AVERROR(EINVAL));
  if (full_range) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(converter_, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  code = avformat_write_header(file_, nullptr);
  if (code < 0) return Fail(format_text, code);
  header_written_ = true;
  frame_index_ = 0;
  return 0;
}

int32_t AviMovieWriter::SendToEncoder(const AVFrame* frame) {
  int32_t code = avcodec_send_frame(encoder_, frame);
  while (code >= 0) {
    code = avcodec_receive_packet(encoder_, packet_);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
    if (code < 0) break;
    av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    code = av_interleaved_write_frame(file_, packet_);
  }
  return code;
}

int32_t AviMovieWriter::WriteFrame(const uint8_t* bits) {
  if (!header_written_ || bits == nullptr) return AVERROR(EINVAL);
  const int32_t index = frame_index_++;
  int32_t code = av_frame_make_writable(picture_);
  if (code < 0) return code;
  // Start at the top row, the last one stored, and walk the rows backwards.
  const int row_bytes = static_cast<int>(MovieRowBytes(format_.width));
  const uint8_t* top[1] = {bits + static_cast<size_t>(row_bytes) * static_cast<size_t>(format_.height - 1)};
  const int strides[1] = {-row_bytes};
  sws_scale(converter_, top, strides, 0, format_.height, picture_->data, picture_->linesize);
  picture_->pts = index;
  picture_->pict_type = AV_PICTURE_TYPE_I;
  picture_->quality = encoder_->global_quality;
  return SendToEncoder(picture_);
}

bool AviMovieWriter::Close(bool keep_movie) {
  const bool was_open = header_written_;
  bool finished = true;
  int32_t code = 0;
  if (was_open && keep_movie) {
    code = SendToEncoder(nullptr);
    const int32_t trailer = av_write_trailer(file_);
    if (code >= 0) code = trailer;
  }
  if (file_ != nullptr && file_->pb != nullptr) {
    const int32_t closed = avio_closep(&file_->pb);
    if (code >= 0) code = closed;
  }
  if (was_open && keep_movie) {
    // A full disk or a file-size limit shows here, when the last packets reach the file.
    if (code < 0) {
      Fail("Cannot finish the movie " + file_name_ + ":", code);
      finished = false;
    } else if (!target_->Commit()) {
      last_error_ = "Cannot finish the movie " + file_name_ + ": " + target_->Error();
      finished = false;
    }
  }
  target_.reset();  // an uncommitted temporary is removed
  Release();
  return !was_open || finished;
}

void AviMovieWriter::Release() {
  sws_freeContext(converter_);
  converter_ = nullptr;
  av_frame_free(&picture_);
  av_packet_free(&packet_);
  avcodec_free_context(&encoder_);
  avformat_free_context(file_);
  file_ = nullptr;
  stream_ = nullptr;
  header_written_ = false;
}
