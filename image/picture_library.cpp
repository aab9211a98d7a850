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
#include <fstream>
#include <memory>
#include <vector>

#include "image/gif_extent.h"
#include "image/jp2_extent.h"
#include "image/jpeg_encoder.h"
#include "image/pnm_extent.h"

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

// The first `limit` bytes of a file, for readers that would otherwise take in all of it.
class FilePrefix : public OIIO::Filesystem::IOFile {
 public:
  FilePrefix(const std::string& path, uint64_t limit) : IOFile(path, Read), limit_(limit) {}
  const char* proxytype() const override { return "file prefix"; }
  size_t size() const override { return static_cast<size_t>(std::min<uint64_t>(IOFile::size(), limit_)); }
  size_t read(void* buf, size_t size) override { return IOFile::read(buf, Clamp(tell(), size)); }
  size_t pread(void* buf, size_t size, int64_t offset) override {
    return IOFile::pread(buf, Clamp(offset, size), offset);
  }

 private:
  size_t Clamp(int64_t offset, size_t size) const {
    if (offset < 0 || static_cast<uint64_t>(offset) >= limit_) return 0;
    return static_cast<size_t>(std::min<uint64_t>(size, limit_ - static_cast<uint64_t>(offset)));
  }
  uint64_t limit_;
};

// Where the pixel that shows at (x, y) of the displayed picture is stored, for the picture
// orientations of Exif and TIFF (1 as stored, 2 mirrored, 3 turned half way, 4 flipped, 5 mirrored
// about the main diagonal, 6 turned a quarter clockwise, 7 mirrored about the other diagonal, 8
// turned a quarter anticlockwise). The stored picture is `width` x `height`; 5 to 8 show it
// `height` x `width`.
struct StoredPlace {
  int x;
  int y;
};
StoredPlace StoredPlaceOf(int orientation, int x, int y, int width, int height) {
  switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
  }
}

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
  // Pictures are read as they are shown: a camera that was held on its side records its rows
  // as they came off the sensor and says in the metadata how to turn them.
  int orientation = input.spec().get_int_attribute("Orientation", 1);
  if (orientation < 1 || orientation > 8) orientation = 1;
  input.close();

  auto copy_pixel = [&](const uint8_t* src, uint8_t* dst) {
    dst[0] = wanted == 3 ? src[2] : src[0];
    dst[1] = wanted == 3 ? src[1] : src[0];
    dst[2] = src[0];
  };
  if (orientation == 1) {
    picture.CreateForOverwrite(width, height);
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = rows.Row(y);
      uint8_t* dst = picture.StoredRow(height - 1 - y);
      for (int x = 0; x < width; ++x, src += channels, dst += 3) copy_pixel(src, dst);
    }
    return true;
  }
  const bool turned = orientation >= 5;
  const int shown_width = turned ? height : width;
  const int shown_height = turned ? width : height;
  picture.CreateForOverwrite(shown_width, shown_height);
  for (int y = 0; y < shown_height; ++y) {
    uint8_t* dst = picture.StoredRow(shown_height - 1 - y);
    for (int x = 0; x < shown_width; ++x, dst += 3) {
      const StoredPlace from = StoredPlaceOf(orientation, x, y, width, height);
      copy_pixel(rows.Row(from.y) + static_cast<size_t>(from.x) * channels, dst);
    }
  }
  return true;
}

// How much of the file the library may read: all of it, but for PNM files, whose reader takes
// in the whole file whatever follows the picture, the header and the samples it claims; for GIF
// files, whose reader goes on through whatever follows a picture whose data end early, the blocks
// up to the end of the first picture; for JP2 files, whose reader looks for boxes through
// whatever follows the codestream, the boxes up to the codestream's end. `format` names the reader for those. False with a
// reason when that part of a PNM file is damaged or missing.
constexpr uint64_t kJp2Margin = uint64_t{64} << 10;

bool ReadableExtent(const std::string& path, std::unique_ptr<OIIO::Filesystem::IOProxy>& prefix, const char*& format,
                    std::string& why) {
  uint8_t magic[12] = {};
  {
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (file.gcount() < 2) return true;
  }
  uint64_t extent = 0;
  if (HasPnmSignature(magic, 2)) {
    std::error_code ec;
    const uintmax_t file_size = std::filesystem::file_size(path, ec);
    if (ec) return why = ec.message(), false;
    if (!PnmPictureExtent(path, file_size, Picture::kMaxPixels, extent, why)) return false;
    format = "pnm";
  } else if (HasGifSignature(magic, 6)) {
    if (!GifPictureExtent(path, extent, why)) return false;
    format = "gif";
  } else if (HasJp2Signature(magic, sizeof magic)) {
    std::error_code ec;
    const uintmax_t file_size = std::filesystem::file_size(path, ec);
    if (ec) return why = ec.message(), false;
    if (!Jp2PictureExtent(path, file_size, extent, why)) return false;
    // A little past the codestream's end: the reader decodes a codestream cut short at the end
    // of what it is given as far as it goes, but refuses one whose end was overwritten, as it
    // does reading the whole file.
    extent += kJp2Margin;
    format = "jpeg2000";
  } else {
    return true;
  }
  prefix = std::make_unique<FilePrefix>(path, extent);
  if (!prefix->opened()) return why = "the file cannot be opened", false;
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
  std::unique_ptr<OIIO::Filesystem::IOProxy> prefix;  // outlives `input`, which reads through it
  const char* format = nullptr;
  if (!ReadableExtent(path, prefix, format, why)) return false;
  std::unique_ptr<OIIO::ImageInput> input;
  if (prefix) {
    // Named by its format: choosing the reader by the contents would read the whole file first.
    void* proxy = prefix.get();
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    input = OIIO::ImageInput::create(format, false, &config, prefix.get());
    OIIO::ImageSpec opened;
    if (input && !input->open(path, opened, config)) {
      why = input->geterror();
      return false;
    }
  } else {
    input = OIIO::ImageInput::open(path, &config);
  }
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
