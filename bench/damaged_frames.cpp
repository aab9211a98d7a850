// Reading damaged frames: the time, peak memory and bytes read of one picture read of a 320x180
// frame, whole and with a 3 GB tail after its end or in place of it, in every format the frames
// come in; for PNG and JPEG also with a 12 GB tail and with a header that claims a 16384x16384
// picture. A reader should take about what the whole frame takes whatever the damage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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
  if (!frame.Load(folder.File("frame.png"))) return 1;
  std::printf("damaged frames, 320x180 (%s)\n", tirn::bench::MachineConditions().c_str());
  std::printf("%-4s %-34s %10s %11s %13s  %s\n", "", "frame", "time", "peak", "read", "result");
  constexpr uint64_t kGb = uint64_t{1} << 30;
  // The bytes at the end of each format that a tail in place of the end replaces, besides 40 more.
  const std::pair<const char*, size_t> formats[] = {{"png", 12}, {"jpg", 2}, {"tif", 0}, {"bmp", 0},
                                                    {"gif", 1},  {"tga", 0}, {"ico", 0}, {"jp2", 2},
                                                    {"ppm", 0},  {"dpx", 0}, {"exr", 0}};
  for (const auto& [ext, end] : formats) {
    const std::string path = folder.File(std::string("saved.") + ext);
    if (std::string(ext) != "png" && !frame.Save(path)) {
      std::printf("%-4s cannot be written: %s\n", ext, frame.LastError().c_str());
      continue;
    }
    const std::string bytes = ReadFileBytes(std::string(ext) == "png" ? folder.File("frame.png") : path);
    std::vector<Case> cases = {
        {"whole", bytes},
        {"a 3 GB tail after the end", bytes, 3 * kGb},
        {"a 3 GB tail in place of the end", bytes.substr(0, bytes.size() - end - 40), 3 * kGb},
    };
    if (std::string(ext) == "png" || std::string(ext) == "jpg") {
      cases.push_back({"a 12 GB tail after the end", bytes, 12 * kGb});
      cases.push_back({"a claimed size of 16384x16384", std::string(ext) == "png"
                                                            ? tirn::test::WithClaimedPngSize(bytes, 16384, 16384)
                                                            : tirn::test::WithClaimedJpegSize(bytes, 16384, 16384)});
    }
    for (const Case& c : cases) Measure(folder, ext, c);
  }
  return 0;
}
