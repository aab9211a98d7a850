// The damaged frames of the picture fuzz round.
#include "support/picture_fuzz_frames.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "support/picture_file_edits.h"

namespace tirn::test {
namespace {

// Makes damaged copies of one encoded picture and states what a reader has to do with each. The
// Fixed functions return the same list for the same input; the Random ones draw a single case from
// the caller's generator, so a seed repeats a run. A case holds only the bytes worth keeping in
// memory: long zero tails are given as a length, pipes and folders as a function that makes them.
// ReferencePngPixels is the second opinion for PNG cases whose outcome can't be told beforehand.
// Draws go through Pick, which gives 0 for an empty range instead of dividing by zero.
size_t Pick(std::mt19937& random, size_t n) { return n == 0 ? 0 : random() % n; }

// Fails when something already exists at the path, so the frame's own file must not be there yet.
bool MakePipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }
bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

// One to four bytes changed anywhere past the first `keep` bytes.
std::string WithBytesChanged(std::string bytes, size_t keep, std::mt19937& random) {
  // Also keeps the unsigned subtraction below from wrapping round.
  if (bytes.size() <= keep) return bytes;
  const int edits = 1 + static_cast<int>(Pick(random, 4));
  for (int e = 0; e < edits; ++e) {
    const size_t at = keep + Pick(random, bytes.size() - keep);
    // Half the edits overwrite the byte, half flip a single bit. An overwrite can hit the old
    // value and two flips can cancel out, so the result may equal the input; no caller may demand
    // a refusal on this alone.
    bytes[at] = Pick(random, 2) ? static_cast<char>(random()) : static_cast<char>(bytes[at] ^ (1 << Pick(random, 8)));
  }
  return bytes;
}

// Tails after the picture's end (whole) and in place of its last bytes, up to 3 GB: a copy that
// went on writing, a file extended in place. A PNG whose end is replaced is damaged; a JPEG's
// zeros decode as picture data, which has no checksum to tell.
void AddTails(const std::string& bytes, size_t end_bytes, FrameVerdict replaced_end,
              std::vector<DamagedFrame>& frames) {
  frames.push_back({"a tail of 1 kB of random bytes after the end", bytes + std::string(1024, '\x5a'), 0, nullptr,
                    FrameVerdict::kMustAccept});
  // These are total file lengths, not tail lengths. The 64-bit type is needed because 3 << 30 does
  // not fit an int.
  for (const uint64_t size : {uint64_t{1} << 20, uint64_t{64} << 20, uint64_t{1} << 30, uint64_t{3} << 30}) {
    const std::string mb = std::to_string(size >> 20) + " MB";
    frames.push_back({"a tail to " + mb + " after the end", bytes, size, nullptr, FrameVerdict::kMustAccept});
    // Drops 40 bytes more than the end itself, so for a PNG 52 bytes go. The input must be longer
    // than that, or the subtraction wraps and substr returns the whole picture.
    frames.push_back({"a tail to " + mb + " in place of the end", bytes.substr(0, bytes.size() - end_bytes - 40), size,
                      nullptr, replaced_end});
  }
}

void AddSpecials(std::vector<DamagedFrame>& frames) {
  // Opening a pipe for reading normally blocks until a writer comes, so a reader has to look at
  // the file type first.
  frames.push_back({"a pipe in the frame's place", "", 0, MakePipe, FrameVerdict::kMustRefuse});
  frames.push_back({"a folder in the frame's place", "", 0, MakeFolder, FrameVerdict::kMustRefuse});
}

}  // namespace

std::vector<DamagedFrame> FixedPngDamage(const std::string& png) {
  std::vector<DamagedFrame> frames;
  for (const size_t at : PngChunkStarts(png)) {
    // The offsets are the chunk's length field, its type, its data and one byte further. For the
    // first chunk, at byte 8 behind the signature, the cuts fall at 8, 12, 16 and 17.
    for (const size_t cut : {at, at + 4, at + 8, at + 9}) {
      // A cut at the full size would leave the picture whole and make the verdict wrong.
      if (cut < png.size()) {
        frames.push_back({"cut at byte " + std::to_string(cut) + " of chunk " + png.substr(at + 4, 4), png.substr(0, cut),
                          0, nullptr, FrameVerdict::kMustRefuse});
      }
    }
  }
  // The products matter as much as the sides: 16384x16384 is 2^28 pixels, 2^20x2^20 is 2^40 and
  // overflows 32 bits, and 0 leaves no pixels at all.
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {16384, 16384}, {1u << 20, 256}, {256, 1u << 20}, {1u << 20, 1u << 20}, {0x7fffffffu, 1}, {0, 48}, {65535, 4097}};
  for (const auto& [width, height] : sizes) {
    frames.push_back({"a claimed size of " + std::to_string(width) + "x" + std::to_string(height),
                      WithClaimedPngSize(png, width, height), 0, nullptr, FrameVerdict::kMustRefuse});
  }
  // The first byte of the unpacked rows is the first row's filter type; PNG defines 0 to 4.
  frames.push_back({"an unknown row filter behind matching checksums",
                    WithEditedPngRows(png, [](std::vector<uint8_t>& rows) { rows[0] = 9; }), 0, nullptr,
                    FrameVerdict::kMustRefuse});
  frames.push_back({"rows missing behind matching checksums",
                    WithEditedPngRows(png, [](std::vector<uint8_t>& rows) { rows.resize(rows.size() / 2); }), 0,
                    nullptr, FrameVerdict::kMustRefuse});
  // The end chunk has no data, so it is 4 bytes each of length, type and checksum.
  AddTails(png, 12, FrameVerdict::kMustRefuse, frames);
  AddSpecials(frames);
  return frames;
}

std::vector<DamagedFrame> FixedJpegDamage(const std::string& jpeg) {
  std::vector<DamagedFrame> frames;
  // The fraction is truncated: 1234 bytes at 0.9 give a cut at 1110. The picture must exceed 200
  // bytes, or the 0.99 cut may take no more than the end marker.
  for (const double kept : {0.1, 0.5, 0.9, 0.99}) {
    const auto cut = static_cast<size_t>(static_cast<double>(jpeg.size()) * kept);
    frames.push_back({"cut at byte " + std::to_string(cut), jpeg.substr(0, cut), 0, nullptr, FrameVerdict::kMustRefuse});
  }
  // JPEG stores each side in 16 bits, so 65535 is the largest claim possible.
  const std::pair<uint16_t, uint16_t> sizes[] = {{16384, 16384}, {65500, 4096}, {65535, 65535}, {4096, 65500}, {0, 48}};
  for (const auto& [width, height] : sizes) {
    frames.push_back({"a claimed size of " + std::to_string(width) + "x" + std::to_string(height),
                      WithClaimedJpegSize(jpeg, width, height), 0, nullptr, FrameVerdict::kMustRefuse});
  }
  AddTails(jpeg, 2, FrameVerdict::kEither, frames);
  AddSpecials(frames);
  return frames;
}

std::vector<DamagedFrame> FixedOtherDamage(const std::string& bytes, FrameVerdict cut_verdict) {
  std::vector<DamagedFrame> frames;
  AddTails(bytes, 0, FrameVerdict::kEither, frames);
  // Must run while the list holds nothing but tails, or the cuts would be reversed too.
  std::reverse(frames.begin(), frames.end());  // the longest tails first
  for (const double kept : {0.1, 0.5, 0.9, 0.99}) {
    const auto cut = static_cast<size_t>(static_cast<double>(bytes.size()) * kept);
    frames.push_back({"cut at byte " + std::to_string(cut), bytes.substr(0, cut), 0, nullptr, cut_verdict});
  }
  AddSpecials(frames);
  return frames;
}

DamagedFrame RandomOtherDamage(const std::string& bytes, FrameVerdict cut_verdict, std::mt19937& random) {
  switch (Pick(random, 3)) {
    case 0: {
      // The last bytes of some formats are markers or padding that no pixel needs.
      const size_t cut = Pick(random, bytes.size());
      // Of 1000 bytes, cuts up to 935 get the caller's verdict and those from 936 on get kEither.
      return {"cut at a byte", bytes.substr(0, cut), 0, nullptr,
              cut + 64 < bytes.size() ? cut_verdict : FrameVerdict::kEither};
    }
    case 1:
      return {"bytes edited", WithBytesChanged(bytes, 0, random), 0, nullptr, FrameVerdict::kEither};
    default: {
      const size_t cut = Pick(random, bytes.size());
      // Adds 2^0 to 2^27 zeros behind the cut, so the file may end up shorter or longer than the
      // original.
      return {"cut and extended in place", bytes.substr(0, cut), cut + (uint64_t{1} << Pick(random, 28)), nullptr,
              FrameVerdict::kEither};
    }
  }
}

DamagedFrame RandomPngDamage(const std::string& png, std::mt19937& random) {
  switch (Pick(random, 6)) {
    case 0:
      return {"cut at a byte", png.substr(0, Pick(random, png.size())), 0, nullptr, FrameVerdict::kMustRefuse};
    case 1:
      return {"bytes edited", WithBytesChanged(png, 0, random), 0, nullptr, FrameVerdict::kByReference};
    case 2:
      // The signature stays intact, and matching checksums let the damage through to the decoder
      // behind them.
      return {"bytes edited behind matching checksums", WithMatchedPngChecksums(WithBytesChanged(png, 8, random)), 0,
              nullptr, FrameVerdict::kByReference};
    case 3: {
      // One draw seeds a separate generator, so the caller's sequence advances equally however
      // many edits follow.
      const uint32_t seed = random();
      return {"rows edited behind matching checksums",
              WithEditedPngRows(png,
                                [seed](std::vector<uint8_t>& rows) {
                                  std::mt19937 edit(seed);
                                  // The limit is drawn again before each pass: at least one edit
                                  // happens, at most eight, and few are likelier than many.
                                  for (int e = 0; e < 1 + static_cast<int>(edit() % 8); ++e) {
                                    rows[edit() % rows.size()] = static_cast<uint8_t>(edit());
                                  }
                                }),
              0, nullptr, FrameVerdict::kByReference};
    }
    case 4: {
      // A chunk's length field changed, its checksum as it was.
      std::string bytes = png;
      const std::vector<size_t> starts = PngChunkStarts(png);
      const size_t at = starts[Pick(random, starts.size())];
      // 0x7fffffff is the largest length PNG allows; 0xffffffff wraps 32-bit sums of offset and
      // length.
      const uint32_t lengths[] = {0, 1, 0x7fffffffu, 0xffffffffu, static_cast<uint32_t>(random())};
      const uint32_t length = lengths[Pick(random, std::size(lengths))];
      // PNG integers are big-endian: a length of 1 is written as 00 00 00 01.
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(length >> (24 - 8 * i));
      return {"a chunk length edited", bytes, 0, nullptr, FrameVerdict::kByReference};
    }
    default: {
      const size_t cut = Pick(random, png.size());
      // Zeros can't restore the end, since the last checksum byte of a PNG's end chunk is not
      // zero.
      return {"cut and extended in place", png.substr(0, cut), cut + (uint64_t{1} << Pick(random, 28)), nullptr,
              FrameVerdict::kMustRefuse};
    }
  }
}

DamagedFrame RandomJpegDamage(const std::string& jpeg, std::mt19937& random) {
  switch (Pick(random, 4)) {
    case 0: {
      // A cut that leaves out the end-of-image marker only leaves every pixel there.
      const size_t cut = Pick(random, jpeg.size());
      // Of 1000 bytes, cuts at 998 and 999 touch just the two-byte marker.
      return {"cut at a byte", jpeg.substr(0, cut), 0, nullptr,
              cut + 2 < jpeg.size() ? FrameVerdict::kMustRefuse : FrameVerdict::kEither};
    }
    case 1:
      return {"bytes edited", WithBytesChanged(jpeg, 0, random), 0, nullptr, FrameVerdict::kEither};
    case 2: {
      // A larger picture than the data hold ends early; a smaller one is read from part of them.
      const auto width = static_cast<uint16_t>(random()), height = static_cast<uint16_t>(random());
      const size_t at = JpegSizeAt(jpeg);
      // Without the cast a signed char above 0x7f would turn negative and spoil the shifts.
      const auto byte = [&jpeg](size_t i) { return static_cast<uint8_t>(jpeg[i]); };
      const uint64_t pixels = at == std::string::npos ? 0 : uint64_t(byte(at) << 8 | byte(at + 1)) * (byte(at + 2) << 8 | byte(at + 3));
      // For a 64x48 picture (3072 pixels) the line is 6144: a claim of 100x62 must be refused,
      // 100x61 may go either way. A claimed side of 0 gives 0 pixels and so kEither.
      return {"a claimed size of " + std::to_string(width) + "x" + std::to_string(height),
              WithClaimedJpegSize(jpeg, width, height), 0, nullptr,
              uint64_t{width} * height > 2 * pixels ? FrameVerdict::kMustRefuse : FrameVerdict::kEither};
    }
    default: {
      // Leaves out at least three bytes, the marker and one before it; the picture must have two
      // bytes or more.
      const size_t cut = Pick(random, jpeg.size() - 2);
      return {"cut and extended in place", jpeg.substr(0, cut), cut + (uint64_t{1} << Pick(random, 28)), nullptr,
              FrameVerdict::kEither};
    }
  }
}

std::string ReferencePngPixels(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return "";
  image.format = PNG_FORMAT_BGR;
  // Checked before the buffer is allocated: 4096x4096 takes 48 MB and passes, 8192x8192 takes 192
  // MB and does not.
  if (uint64_t{image.width} * image.height * 3 > (uint64_t{64} << 20)) {
    // Only this exit has to free the image; libpng does so itself when a read fails or finishes.
    png_image_free(&image);
    return "";
  }
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // With no background given, libpng blends transparent pixels onto the buffer, whose zeros make
  // that black. A failure midway discards the rows already decoded.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "";
  return pixels;
}

}  // namespace tirn::test
