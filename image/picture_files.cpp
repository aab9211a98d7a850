// Reading and writing frame pictures: OpenImageIO for the common formats, our own codec for icons.
#include "image/picture.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "image/dpx_header.h"
#include "image/ico_codec.h"
#include "image/tiff_extent.h"

namespace tirn {
namespace {

// OpenImageIO reports errors as text that may end in line breaks; keep one line.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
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
  std::vector<uint8_t> top_down(static_cast<size_t>(width) * height * channels);
  // Files stored in scanlines are read one row at a time: a whole-image read sets up a 64 MiB
  // staging buffer on every call, whose copying and page faults made up most of the time of
  // reading a frame (a 640x360 PNG took twice as long).
  const size_t row_bytes = static_cast<size_t>(width) * channels;
  bool read = true;
  if (image_spec.tile_width == 0 && channels == image_spec.nchannels) {
    for (int y = 0; y < height && read; ++y)
      read = input.read_scanline(image_spec.y + y, image_spec.z, OIIO::TypeDesc::UINT8,
                                 top_down.data() + static_cast<size_t>(y) * row_bytes);
  } else {
    read = input.read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, top_down.data());
  }
  if (!read) {
    why = input.geterror();
    if (why.empty()) why = "the picture data cannot be decoded";
    return false;
  }
  // The JPEG decoder fills the rest of a file that ends early with grey and only warns: a frame
  // that a render or copy has not finished writing must not pass for a whole picture.
  if (input.has_error()) {
    const std::string warning = input.geterror();
    if (warning.find("Premature end") != std::string::npos) {
      why = "the file ends before the picture does (" + warning + ")";
      return false;
    }
  }
  input.close();

  picture.Create(width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = top_down.data() + static_cast<size_t>(y) * width * channels;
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

// Opens and reads a file; the reader is chosen by the extension first, then by the contents.
bool ReadWithLibrary(const std::string& path, Picture& picture, std::string& why) {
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

// Reads a PNG held in memory (the image inside an icon).
bool ReadPngFromMemory(const uint8_t* bytes, size_t size, Picture& picture, std::string& why) {
  ConfigureLibrary();
  OIIO::Filesystem::IOMemReader memory(bytes, size);
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  void* proxy = &memory;
  config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  auto input = OIIO::ImageInput::create("png", false, &config);
  OIIO::ImageSpec image_spec;
  if (!input || !input->open("icon.png", image_spec, config)) {
    why = input ? input->geterror() : OIIO::geterror();
    return false;
  }
  return ReadOpenedImage(*input, picture, why);
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  constexpr uintmax_t kMaxIcoFileBytes = uintmax_t{256} << 20;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxIcoFileBytes) return why = "the icon file is too large", false;
  std::ifstream file(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return why = "read error", false;
  return true;
}

bool ReadIco(const std::string& path, Picture& picture, std::string& why) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, why)) return false;
  IcoImageLocation location;
  if (!LocateFirstIcoImage(bytes, location, why)) return false;
  if (!location.is_png) return DecodeIcoBitmap(bytes, location, picture, why);
  return ReadPngFromMemory(bytes.data() + location.offset, location.size, picture, why);
}

// The first bytes of a file, enough for the header checks below.
std::vector<uint8_t> ReadHead(const std::string& path, size_t count) {
  std::vector<uint8_t> head(count);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return head;
}

// Chooses the decoder from the contents: icons go to our own decoder whatever their name, DPX
// headers are checked first, everything else goes straight to the library.
bool ReadAnyFile(const std::string& path, Picture& picture, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return why = "no such file", false;
  const std::vector<uint8_t> head = ReadHead(path, 2048);
  if (HasIcoSignature(head.data(), head.size())) return ReadIco(path, picture, why);
  if (HasDpxSignature(head.data(), head.size()) &&
      !CheckDpxHeader(head.data(), head.size(), std::filesystem::file_size(path, ec), why)) {
    return false;
  }
  if (HasTiffSignature(head.data(), head.size()) &&
      !CheckTiffDataInFile(path, std::filesystem::file_size(path, ec), why)) {
    return false;
  }
  return ReadWithLibrary(path, picture, why);
}

// Writes the icon's bytes into the temporary that `file` replaces its target with.
bool SaveIco(AtomicFileWriter& file, const Picture& picture, std::string& why) {
  std::vector<uint8_t> bytes;
  if (!EncodeIco(picture, bytes, why)) return false;
  if (file.Write(bytes.data(), bytes.size())) return true;
  why = file.Error();
  return false;
}

}  // namespace

bool Picture::Load(const std::string& path) {
  Destroy();
  error_.clear();
  std::string why;
  if (ReadAnyFile(path, *this, why)) return true;
  Destroy();
  error_ = "cannot read image '" + path + "': " + OneLine(why);
  return false;
}

bool Picture::Save(const std::string& path, int jpeg_quality) const {
  error_.clear();
  auto fail = [&](const std::string& why) {
    error_ = "cannot write image '" + path + "': " + OneLine(why);
    return false;
  };
  if (!IsValid()) return fail("the picture is empty");
  // The picture is written into a temporary beside the target (keeping its extension, which some
  // writers go by) and renamed over it only when complete: a full disk, a writer's error or a
  // signal never leaves a cut picture where a complete one was, and a pipe or a device in the
  // target's place is refused instead of blocking or being replaced.
  AtomicFileWriter file(path, true);
  if (!file.IsOpen()) return fail(file.Error());
  const std::string& temporary = file.TemporaryPath();
  const std::string ext = LowerExtension(path);
  if (ext == ".ico") {
    std::string why;
    if (!SaveIco(file, *this, why)) return fail(why);
    return file.Commit() || fail(file.Error());
  }
  auto output = OIIO::ImageOutput::create(path);
  if (!output) return fail(OIIO::geterror());

  OIIO::ImageSpec image_spec(width_, height_, 3, OIIO::TypeDesc::UINT8);
  if (ext == ".jpg" || ext == ".jpeg") {
    image_spec.attribute("CompressionQuality", std::clamp(jpeg_quality, 1, 100));
  }
  std::vector<uint8_t> top_down(pixels_.size());
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = StoredRow(height_ - 1 - y);
    uint8_t* dst = top_down.data() + static_cast<size_t>(y) * RowBytes();
    for (int x = 0; x < width_; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  if (!output->open(temporary, image_spec)) return fail(output->geterror());
  // Some writers record an error and still return true (the JPEG 2000 writer on pictures smaller
  // than its wavelet levels need), others record harmless ones (the TIFF writer about an empty
  // Exif block): after a recorded error the file counts as written only when it reads back.
  const bool written = output->write_image(OIIO::TypeDesc::UINT8, top_down.data());
  const bool closed = output->close();
  const bool suspect = output->has_error();
  std::string why = output->geterror();
  output.reset();
  bool complete = written && closed && !suspect;
  if (written && closed && suspect) {
    Picture check;
    std::string check_why;
    complete = ReadWithLibrary(temporary, check, check_why) && check.Width() == width_ &&
               check.Height() == height_;
  }
  // An incomplete temporary goes with `file`; the target keeps what it held.
  if (!complete) return fail(why.empty() ? "the writer failed" : why);
  return file.Commit() || fail(file.Error());
}

}  // namespace tirn
