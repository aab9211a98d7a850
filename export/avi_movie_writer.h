// AviMovieWriter: writes 24-bit frames into an AVI movie with an encoder the user chooses.
#pragma once

#include <cstdint>
#include <string>

#include <memory>

namespace tirn {
class AtomicFileWriter;
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// The frame layout of a 24-bit device-independent bitmap: 40 bytes, blue, green, red per pixel,
// bottom row first, rows padded to a multiple of 4 bytes.
struct BitmapInfoHeader {
  uint32_t size = 0;  // 40 once filled
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;  // 0: uncompressed RGB
  uint32_t size_image = 0;   // bytes of one frame
  int32_t x_pels_per_meter = 0;
  int32_t y_pels_per_meter = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;
};

// Created, configured (rate, format, file name), opened, fed frames, closed. Open asks the movie
// codec service for the encoder; its result is 0 when frames may be written, 1 when the user
// cancelled the choice, and a negative FFmpeg error code with LastError() saying which step failed
// and why. The movie is written as the other files of the program are (tirn::AtomicFileWriter):
// beside its target, taking the target's name when it is closed, through symbolic links, never
// in the place of anything but a regular file, and removed when a signal ends the process. A
// failed or cancelled movie leaves any earlier file as it was.
class AviMovieWriter {
 public:
  AviMovieWriter();
  AviMovieWriter(std::string name, int32_t client_width, int32_t client_height, int32_t rate);
  AviMovieWriter(std::string name, const BitmapInfoHeader& format, int32_t rate);
  // Closes what is still open.
  ~AviMovieWriter();
  AviMovieWriter(const AviMovieWriter&) = delete;
  AviMovieWriter& operator=(const AviMovieWriter&) = delete;

  void SetFileName(std::string name);
  // Appends ".avi" unless the name holds "avi" anywhere (case-sensitive).
  void EnsureAviExtension();
  // A frame of the window's client size, each side rounded down to a multiple of 4.
  void SetFormatFromWindow(int32_t client_width, int32_t client_height);
  // A frame of exactly this size with rows padded to 4 bytes; returns the frame's byte size.
  int32_t SetFormatFromSize(int32_t width, int32_t height);
  void SetFormat(const BitmapInfoHeader& format) { format_ = format; }
  void SetRate(int32_t rate) { rate_ = rate; }

  int32_t Open();
  // Encodes one frame of the format's layout (size_image bytes) as a key frame. 0 on success,
  // negative on failure; the frame index advances either way. Without a successful Open nothing
  // is written and the result is negative.
  int32_t WriteFrame(const uint8_t* bits);
  // Finishes the movie when it was opened and gives it its name, releases everything; safe after
  // any Open result and more than once. False, with LastError() saying why, when an opened movie
  // could not be finished. With `keep_movie` false an opened movie is thrown away and any earlier
  // file stays.
  bool Close(bool keep_movie = true);

  const std::string& file_name() const { return file_name_; }
  int32_t rate() const { return rate_; }
  const BitmapInfoHeader& format() const { return format_; }
  const std::string& LastError() const { return last_error_; }
  // FFmpeg's text of a result code, for a failed WriteFrame (which sets no error text).
  static std::string ErrorText(int32_t code);
  int32_t frame_index() const { return frame_index_; }
  bool IsOpen() const { return header_written_; }

 private:
  // Sets the error text of a failed step with FFmpeg's text of the code; returns the code.
  int32_t Fail(const std::string& step_text, int32_t code);
  int32_t SendToEncoder(const AVFrame* frame);
  void Release();

  std::string file_name_ = "Untitled.avi";
  int32_t rate_ = 30;
  BitmapInfoHeader format_;
  std::string last_error_;
  int32_t frame_index_ = 0;

  std::unique_ptr<tirn::AtomicFileWriter> target_;  // the temporary and the file it replaces
  AVFormatContext* file_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  SwsContext* converter_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool header_written_ = false;
};
