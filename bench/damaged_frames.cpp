// Reading damaged frames: the time, peak memory and bytes read of one picture read of a 320x180
// frame, whole, with tails up to 12 GB after its end or in place of it, and with a header that
// claims a 16384x16384 picture, as PNG and as JPEG. A reader should take about what the whole
// frame takes whatever the damage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "image/picture.h"
#include "support/bench_process.h"
#include "support/kit_image.h"
#include "support/picture_file_edits.h"
#include "support/scene_kit.h"
#include "support/scene_render.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

struct Case {
  std::string name;
  std::string bytes;
  uint64_t extend_to = 0;  // zeros up to this size, when larger
};

void Measure(const tirn::test::ScratchDir& folder, const std::string& ext, const Case& c) {
  const std::string path = folder.File("frame." + ext);
  WriteFileBytes(path, c.bytes);
  if (c.extend_to > c.bytes.size() && truncate(path.c_str(), static_cast<off_t>(c.extend_to)) != 0) {
    std::printf("%-4s %-34s cannot be made here\n", ext.c_str(), c.name.c_str());
    return;
  }
  tirn::Picture picture;
  const long before_kb = tirn::bench::ResetPeakResident();
  const long long read_before = tirn::bench::BytesReadByProcess();
  const auto start = std::chrono::steady_clock::now();
  const bool loaded = picture.Load(path);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long read = tirn::bench::BytesReadByProcess() - read_before;
  const long peak_kb = tirn::bench::PeakResidentKb() - before_kb;
  std::printf("%-4s %-34s %8.3f s %8.1f MB %10.1f MB  %s\n", ext.c_str(), c.name.c_str(), seconds,
              static_cast<double>(peak_kb) / 1024.0, static_cast<double>(read) / (1 << 20),
              loaded ? "read" : picture.LastError().substr(picture.LastError().find("': ") + 3).c_str());
  std::remove(path.c_str());
}

}  // namespace

int main() {
  tirn::test::ScratchDir folder("tirn-bench-damaged");
  tirn::kit::SyntheticSequence sequence;
  tirn::kit::PresetOptions options;
  options.width = 320;
  options.height = 180;
  options.frames = 1;
  std::string error;
  if (!tirn::kit::MakePreset("sample", options, &sequence, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const tirn::kit::Rgb8Image image = tirn::kit::RenderFrame(sequence.scene, sequence.cameras[0], sequence.render, 0, 1);
  if (!tirn::kit::WritePng(folder.path() / "frame.png", image, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  tirn::Picture frame;
  if (!frame.Load(folder.File("frame.png")) || !frame.Save(folder.File("frame.jpg"))) return 1;
  const std::string png = ReadFileBytes(folder.File("frame.png"));
  const std::string jpeg = ReadFileBytes(folder.File("frame.jpg"));
  std::printf("damaged frames, 320x180 (%s)\n", tirn::bench::MachineConditions().c_str());
  std::printf("%-4s %-34s %10s %11s %13s  %s\n", "", "frame", "time", "peak", "read", "result");
  constexpr uint64_t kGb = uint64_t{1} << 30;
  for (const auto& [ext, bytes, end] : {std::tuple{std::string("png"), png, size_t{12}},
                                        std::tuple{std::string("jpg"), jpeg, size_t{2}}}) {
    const std::string claimed = ext == "png" ? tirn::test::WithClaimedPngSize(bytes, 16384, 16384)
                                             : tirn::test::WithClaimedJpegSize(bytes, 16384, 16384);
    const Case cases[] = {
        {"whole", bytes},
        {"a 3 GB tail after the end", bytes, 3 * kGb},
        {"a 12 GB tail after the end", bytes, 12 * kGb},
        {"a 3 GB tail in place of the end", bytes.substr(0, bytes.size() - end - 40), 3 * kGb},
        {"a claimed size of 16384x16384", claimed},
    };
    for (const Case& c : cases) Measure(folder, ext, c);
  }
  return 0;
}
