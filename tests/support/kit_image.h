// 8-bit RGB pictures of the scene kit and their PNG files (through OpenImageIO).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tirn::kit {

// Rows from the top of the picture, three bytes (R, G, B) per pixel.
struct Rgb8Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Rgb8Image() = default;
  Rgb8Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
  uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool WritePng(const std::filesystem::path& path, const Rgb8Image& image, std::string* error);
// Reads any picture OpenImageIO decodes as 8-bit RGB (grey is expanded, alpha dropped).
bool ReadRgb8(const std::filesystem::path& path, Rgb8Image* image, std::string* error);

}  // namespace tirn::kit
