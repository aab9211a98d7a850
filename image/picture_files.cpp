// Reading and writing frame pictures: our own checks, icon codec and PNG reader and writer, the
// picture library for the rest.
#include "image/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "image/dpx_header.h"
#include "image/ico_codec.h"
#include "image/picture_library.h"
#include "image/png_encoder.h"
#include "image/png_reader.h"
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

// The first `count` bytes of the file, or fewer when it is shorter.
std::vector<uint8_t> ReadHead(const std::string& path, size_t count) {
  std::vector<uint8_t> head(count);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return head;
}

// An icon is read up to the end of its first image, which its directory places: whatever follows
// (further images, a tail) is never read. More than an icon of 256 x 256 pixels can need is
// refused unread.
bool ReadIco(const std::string& path, Picture& picture, std::string& why) {
  constexpr size_t kDirectoryWithFirstEntry = 6 + 16;
  constexpr uint64_t kMaxIcoImageEnd = uint64_t{16} << 20;
  std::vector<uint8_t> bytes = ReadHead(path, kDirectoryWithFirstEntry);
  if (bytes.size() < kDirectoryWithFirstEntry) return why = "the icon's directory is cut short", false;
  auto u32 = [&bytes](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  const uint64_t image_end = uint64_t{u32(6 + 8)} + u32(6 + 12);
  if (image_end > kMaxIcoImageEnd) return why = "the icon's image is larger than an icon can be", false;
  bytes = ReadHead(path, static_cast<size_t>(std::max<uint64_t>(image_end, kDirectoryWithFirstEntry)));
  IcoImageLocation location;
  if (!LocateFirstIcoImage(bytes, location, why)) return false;
  if (!location.is_png) return DecodeIcoBitmap(bytes, location, picture, why);
  return ReadPngBytes(bytes.data() + location.offset, location.size, picture, why);
}

// Chooses the decoder from the contents: icons go to our own decoder whatever their name, DPX
// headers are checked first, everything else goes straight to the library.
bool ReadAnyFile(const std::string& path, Picture& picture, std::string& why) {
  if (const std::string kind = NotARegularFile(path); !kind.empty()) return why = kind, false;
  std::error_code ec;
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
  // PNG frames are decoded here without the library, whose loading costs a command line more
  // than reading a short sequence. libpng decodes every PNG layout, so a file it refuses is
  // damaged: the library would only decode it again and say less precisely why.
  if (HasPngSignature(head.data(), head.size())) return ReadPngFile(path, picture, why);
  return ReadPictureWithLibrary(path, picture, why);
}

}  // namespace

bool Picture::Load(const std::string& path) {
  // Empty but keeping the storage: the decoders size the picture again.
  width_ = 0;
  height_ = 0;
  error_.clear();
  std::string why;
  try {
    if (ReadAnyFile(path, *this, why)) return true;
  } catch (const std::bad_alloc&) {
    // A picture too large for the memory left is this file's failure, not the caller's.
    why = "not enough memory to read it";
  }
  Destroy();
  error_ = "cannot read image '" + path + "': " + OneLine(why);
  return false;
}

bool Picture::Save(const std::string& path, int jpeg_quality) const {
  error_.clear();
  auto fail = [&](const std::string& why) {
    error_ = "cannot write " + path + ": " + OneLine(why);
    return false;
  };
  if (!IsValid()) return fail("the picture is empty");
  // The picture is written into a temporary beside the target (keeping its extension, which the
  // writers go by) and renamed over it only when complete: a full disk, a writer's error or a
  // signal never leaves a cut picture where a complete one was, and a pipe or a device in the
  // target's place is refused instead of blocking or being replaced. An incomplete temporary goes
  // with `file`; the target keeps what it held.
  AtomicFileWriter file(path, true);
  if (!file.IsOpen()) return fail(file.Cause());
  std::string why;
  try {
    // Icons and PNG pictures are encoded here, into memory, and written through `file`, which
    // checks every write.
    const std::string extension = LowerExtension(path);
    if (extension == ".ico" || extension == ".png") {
      std::vector<uint8_t> bytes;
      const bool encoded = extension == ".ico" ? EncodeIco(*this, bytes, why) : EncodePng(*this, bytes, why);
      if (!encoded) return fail(why);
      if (!file.Write(bytes.data(), bytes.size())) return fail(file.Cause());
    } else {
      const bool written = file.OpenByName([&](const std::string& temporary) {
        return WritePictureWithLibrary(temporary, *this, jpeg_quality, why);
      });
      if (!written) return fail(why);
    }
  } catch (const std::bad_alloc&) {
    // Pictures are written on worker threads too: a picture too large for the memory left fails
    // alone instead of ending the process.
    return fail("not enough memory to write it");
  }
  return file.Commit() || fail(file.Cause());
}

}  // namespace tirn
