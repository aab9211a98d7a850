// Reading and writing picture files through OpenImageIO.
#include "image/picture_library.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image/jpeg_encoder.h"

namespace tirn {
namespace {

bool HasJpegExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg";
}

// Rows of a picture from the top down, kept in blocks that are made as the rows come.
class TopDownRows {
 public:
  explicit TopDownRows(size_t row_bytes) : row_bytes_(row_bytes) {}

  // Room for the next row.
  uint8_t* Add() {
    if (rows_ % kBlockRows == 0) blocks_.emplace_back(row_bytes_ * kBlockRows);
    return Row(rows_++);
  }
  // Room for `count` rows in one block, for readers that fill the whole picture at once.
  uint8_t* AddAll(int count) {
    blocks_.clear();
    blocks_.emplace_back(row_bytes_ * static_cast<size_t>(count));
    block_rows_ = count;
    rows_ = count;
    return blocks_[0].data();
  }
  uint8_t* Row(int y) {
    return blocks_[static_cast<size_t>(y / block_rows_)].data() + static_cast<size_t>(y % block_rows_) * row_bytes_;
  }

 private:
  static constexpr int kBlockRows = 64;
  size_t row_bytes_;
  int block_rows_ = kBlockRows;
  int rows_ = 0;
  std::vector<std::vector<uint8_t>> blocks_;
};

// The JPEG decoder fills the rest of a picture whose data end early with grey and only warns,
// whether the file ends ("Premature end of JPEG file") or its next marker comes first ("premature
// end of data segment", as when the header claims a larger picture than the data hold): a frame
// that a render or copy has not finished writing must not pass for a whole picture. True, with
// `why` set, after such a warning; other warnings are dropped.
bool EndsEarly(OIIO::ImageInput& input, std::string& why) {
  const std::string warning = input.geterror();
  if (warning.find("Premature end") == std::string::npos && warning.find("premature end") == std::string::npos) {
    return false;
  }
  why = "the file ends before the picture does (" + warning + ")";
  return true;
}

// Reads the first image of an opened file into the picture: red, green, blue as the first three
// channels of colour files, the one grey channel repeated otherwise; every other channel (alpha,
// depth, ...) is dropped.
bool ReadOpenedImage(OIIO::ImageInput& input, Picture& picture, std::string& why) {
  // Dimensions, channel count, pixel type and the deep flag are all this reader needs.
  const OIIO::ImageSpec image_spec = input.spec_dimensions(0, 0);
  if (image_spec.deep) return why = "deep images are not supported", false;
  if (image_spec.depth > 1) return why = "volume images are not supported", false;
  if (image_spec.nchannels < 1) return why = "the image has no channels", false;
  if (image_spec.width <= 0 || image_spec.height <= 0 || image_spec.width > Picture::kMaxSide || image_spec.height > Picture::kMaxSide ||
      int64_t{image_spec.width} * image_spec.height > Picture::kMaxPixels) {
    why = "unsupported image size " + std::to_string(image_spec.width) + " x " + std::to_string(image_spec.height);
    return false;
  }
  // Files of up to four channels are read whole rather than trusting every reader with a range.
  const int width = image_spec.width;
  const int height = image_spec.height;
  const int wanted = image_spec.nchannels >= 3 ? 3 : 1;
  const int channels = image_spec.nchannels <= 4 ? image_spec.nchannels : wanted;
  const size_t row_bytes = static_cast<size_t>(width) * channels;
  TopDownRows rows(row_bytes);
  bool read = true;
  if (image_spec.tile_width == 0 && channels == image_spec.nchannels) {
    // Files stored in scanlines are read one row at a time: a whole-image read sets up a 64 MiB
    // staging buffer on every call, whose copying and page faults made up most of the time of
    // reading a frame (a 640x360 PNG took twice as long). The rows are kept as they come, so a
    // header that claims more rows than the file holds costs only the rows the file gives.
    for (int y = 0; y < height && read; ++y) {
      read = input.read_scanline(image_spec.y + y, image_spec.z, OIIO::TypeDesc::UINT8, rows.Add());
      if (read && input.has_error() && EndsEarly(input, why)) return false;
    }
  } else {
    read = input.read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, rows.AddAll(height));
  }
  if (!read) {
    why = input.geterror();
    if (why.empty()) why = "the picture data cannot be decoded";
    return false;
  }
  if (input.has_error() && EndsEarly(input, why)) return false;
  input.close();

  picture.CreateForOverwrite(width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rows.Row(y);
    uint8_t* dst = picture.StoredRow(height - 1 - y);
    for (int x = 0; x < width; ++x, src += channels, dst += 3) {
      dst[0] = wanted == 3 ? src[2] : src[0];
      dst[1] = wanted == 3 ? src[1] : src[0];
      dst[2] = src[0];
    }
  }
  return true;
}

// Process-wide library settings, made once before the first read. TIFF strips are decoded on one
// thread: the parallel strip decoder crashes on some damaged deflate streams.
void ConfigureLibrary() {
  static const bool configured = [] {
    OIIO::attribute("tiff:multithread", 0);
    return true;
  }();
  (void)configured;
}

// Writes the encoded picture over the file, checking every write and the close: a full disk or
// a file-size limit fails the picture.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return why = std::strerror(errno), false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      why = wrote < 0 ? std::strerror(errno) : "the file takes no more bytes";
      close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (close(fd) != 0) return why = std::strerror(errno), false;
  return true;
}

// A truncated picture is worse than none.
bool RemoveFailedFile(const std::string& path, std::string& why) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (why.empty()) why = "the writer failed";
  return false;
}

// Opens, writes and closes the picture through the library's writer for the path's format.
// `suspect` tells whether the writer recorded an error though every call succeeded.
bool EncodeWithLibrary(OIIO::ImageOutput& output, const std::string& path, const Picture& picture,
                       bool& suspect, std::string& why) {
  const int width = picture.Width();
  const int height = picture.Height();
  OIIO::ImageSpec image_spec(width, height, 3, OIIO::TypeDesc::UINT8);
  std::vector<uint8_t> top_down(picture.Pixels().size());
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = picture.StoredRow(height - 1 - y);
    uint8_t* dst = top_down.data() + static_cast<size_t>(y) * picture.RowBytes();
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  if (!output.open(path, image_spec)) return why = output.geterror(), false;
  const bool written = output.write_image(OIIO::TypeDesc::UINT8, top_down.data());
  const bool closed = output.close();
  suspect = output.has_error();
  why = output.geterror();
  return written && closed;
}

}  // namespace

bool ReadPictureWithLibrary(const std::string& path, Picture& picture, std::string& why) {
  ConfigureLibrary();
  // Straight (unpremultiplied) colours: dropping alpha must not darken transparent pixels.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path, &config);
  if (!input) {
    why = OIIO::geterror();
    return false;
  }
  return ReadOpenedImage(*input, picture, why);
}

bool WritePictureWithLibrary(const std::string& path, const Picture& picture, int jpeg_quality,
                             std::string& why) {
  why.clear();
  std::vector<uint8_t> bytes;
  if (HasJpegExtension(path)) {
    // libjpeg through the library would end the whole process on a write error.
    if (!EncodeJpeg(picture, jpeg_quality, bytes, why)) return false;
    return WriteWholeFile(path, bytes, why) || RemoveFailedFile(path, why);
  }
  auto output = OIIO::ImageOutput::create(path);
  if (!output) return why = OIIO::geterror(), false;
  // A writer that cannot write into memory writes the file itself; it may not notice a write that
  // fails when the file is closed, so what it wrote counts only when it reads back.
  const bool into_memory = output->supports("ioproxy") != 0;
  OIIO::Filesystem::IOVecOutput memory(bytes);
  if (into_memory && !output->set_ioproxy(&memory)) return why = output->geterror(), false;
  bool suspect = false;
  if (!EncodeWithLibrary(*output, path, picture, suspect, why)) return RemoveFailedFile(path, why);
  output.reset();
  if (into_memory && !WriteWholeFile(path, bytes, why)) return RemoveFailedFile(path, why);
  // Some writers record an error and still return true (the JPEG 2000 writer on pictures smaller
  // than its wavelet levels need), others record harmless ones (the TIFF writer about an empty
  // Exif block): after a recorded error the file counts as written only when it reads back.
  if (suspect || !into_memory) {
    Picture check;
    std::string check_why;
    if (!ReadPictureWithLibrary(path, check, check_why) || check.Width() != picture.Width() ||
        check.Height() != picture.Height()) {
      if (why.empty()) why = check_why.empty() ? "the written picture does not read back" : check_why;
      return RemoveFailedFile(path, why);
    }
  }
  why.clear();
  return true;
}

}  // namespace tirn
