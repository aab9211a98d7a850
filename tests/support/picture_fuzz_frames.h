// The damaged frames of the picture fuzz round: cuts, byte edits, edited rows, claimed sizes and
// tails of a frame in any format, and what a reader must do with each.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tirn::test {

enum class FrameVerdict {
  kMustRefuse,   // damaged: the run must end at the frame, naming it
  kMustAccept,   // the picture is whole: the frame must be tracked
  kByReference,  // damaged when libpng's own reader refuses the PNG
  kEither,       // only crashes, hangs, memory and outputs count
};

struct DamagedFrame {
  std::string kind;
  std::string bytes;
  uint64_t extend_to = 0;  // when larger than the bytes, the file is extended with zeros to it
  std::function<bool(const std::string& path)> make_special;  // a pipe or folder in its place
  FrameVerdict verdict = FrameVerdict::kEither;
};

// Cuts at every chunk boundary, every claimed size, the tails, a pipe and a folder.
std::vector<DamagedFrame> FixedPngDamage(const std::string& png);
std::vector<DamagedFrame> FixedJpegDamage(const std::string& jpeg);
// Frames of the other formats: cuts (which `cut_verdict` judges), the tails, a pipe and a folder.
// Tails come first: a bounded round reaches them in every format.
std::vector<DamagedFrame> FixedOtherDamage(const std::string& bytes, FrameVerdict cut_verdict);
// One random cut or edit.
DamagedFrame RandomPngDamage(const std::string& png, std::mt19937& random);
DamagedFrame RandomJpegDamage(const std::string& jpeg, std::mt19937& random);
DamagedFrame RandomOtherDamage(const std::string& bytes, FrameVerdict cut_verdict, std::mt19937& random);

// libpng's own decoding of a PNG held in memory (its simplified reader, blue, green, red, top
// row first), or empty when it refuses the file or the picture would take more than 64 MB.
std::string ReferencePngPixels(const std::string& png);

}  // namespace tirn::test
