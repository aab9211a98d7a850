// Times the AVI movie writer per encoder on rendered frames of the sample scene: frames per
// second of encoding and writing, and bytes per frame of the finished file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/avi_movie_writer.h"
#include "export/movie_codec_chooser.h"
#include "support/scene_kit.h"

namespace {

// Rendered frames stay in memory uncompressed, so this count sets the memory used: at 1280x720 a
// frame takes 3840 * 720 = 2,764,800 bytes, about 22 MB for eight.
constexpr int kBenchDistinctFrames = 8;  // rendered once, cycled
constexpr int kBenchMovieFrames = 60;

double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The sample scene's first frames as the writer takes them: blue, green, red, bottom row first,
// rows padded to 4 bytes.
std::vector<std::vector<uint8_t>> RenderBenchFrames(int width, int height, const BitmapInfoHeader& format) {
  using namespace tirn::kit;
  SyntheticSequence sequence;
  std::string error;
  PresetOptions options;
  options.width = width;
  options.height = height;
  options.supersampling = 1;
  options.frames = kBenchDistinctFrames;
  // An empty result means the preset could not be made; main tests for it and ends with exit code
  // 1.
  if (!MakePreset("sample", options, &sequence, &error)) return {};
  // Rounds the row's bits up to whole 32-bit words. A width of 5 gives (120 + 31) / 32 * 4 = 16
  // bytes, 15 of pixels and 1 of padding; a width of 640 gives 1920 with no padding.
  const int row_bytes = (width * 24 + 31) / 32 * 4;
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < kBenchDistinctFrames; ++f) {
    const Rgb8Image image = RenderFrame(sequence.scene, sequence.cameras[f], sequence.render, f, kBenchDistinctFrames);
    // The zero fill also sets the padding bytes, which the loops below never write. size_image
    // must cover row_bytes * height, since the rows are addressed from row_bytes alone.
    std::vector<uint8_t> bits(format.size_image, 0);
    for (int y = 0; y < height; ++y) {
      // Flips the picture: y = 0 lands in the last row of the buffer and y = height - 1 at its
      // start.
      uint8_t* row = bits.data() + static_cast<size_t>(row_bytes) * (height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const uint8_t* rgb = image.At(x, y);
        row[3 * x] = rgb[2];
        row[3 * x + 1] = rgb[1];
        row[3 * x + 2] = rgb[0];
      }
    }
    frames.push_back(std::move(bits));
  }
  return frames;
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tirn_bench_movie";
  std::filesystem::create_directories(folder);
  std::printf("AVI movie writer: %d frames per movie (%d rendered frames of 'sample' cycled), 25 frames/s\n",
              kBenchMovieFrames, kBenchDistinctFrames);
  std::printf("%-10s %-9s %10s %12s %14s\n", "size", "codec", "frames/s", "ms/frame", "bytes/frame");
  const int sizes[][2] = {{640, 360}, {1280, 720}};
  for (const auto& size : sizes) {
    // Never opened; it only supplies the format that sizes the frame buffers. Rendering thus
    // happens once per size, ahead of the codec loop and outside its timing.
    AviMovieWriter probe;
    probe.SetFormatFromSize(size[0], size[1]);
    const std::vector<std::vector<uint8_t>> frames = RenderBenchFrames(size[0], size[1], probe.format());
    if (frames.empty()) return 1;
    for (const tirn::MovieCodec& codec : tirn::AviMovieCodecs()) {
      tirn::NamedMovieCodecChooser chooser(codec.name);
      tirn::SetMovieCodecService(&chooser);
      const std::string path = (folder / (codec.name + ".avi")).string();
      AviMovieWriter writer;
      writer.SetFileName(path);
      writer.SetRate(25);
      writer.SetFormatFromSize(size[0], size[1]);
      // The measured span covers Open and Close as well as the frame writes, so setup and
      // finishing costs are spread over the 60 frames.
      const auto start = std::chrono::steady_clock::now();
      if (writer.Open() != 0) {
        std::printf("%s: %s\n", codec.name.c_str(), writer.LastError().c_str());
        continue;
      }
      // With 8 pictures and 60 frames, the set runs through seven times and then pictures 0 to 3
      // once more.
      for (int i = 0; i < kBenchMovieFrames; ++i) writer.WriteFrame(frames[i % frames.size()].data());
      writer.Close();
      const double seconds = SecondsSince(start);
      tirn::SetMovieCodecService(nullptr);
      // Taken after Close, from the whole file, so the container's own bytes count towards the
      // average too.
      const double bytes = static_cast<double>(std::filesystem::file_size(path)) / kBenchMovieFrames;
      char label[32];
      std::snprintf(label, sizeof label, "%dx%d", size[0], size[1]);
      std::printf("%-10s %-9s %10.1f %12.2f %14.0f\n", label, codec.name.c_str(), kBenchMovieFrames / seconds,
                  1000.0 * seconds / kBenchMovieFrames, bytes);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
