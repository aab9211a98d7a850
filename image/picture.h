// Frame pictures: 8-bit, 3-channel images read and written through OpenImageIO.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tirn {

// A four-byte colour record, held as one 32-bit value with blue in the lowest byte.
struct PictureColor {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;

  uint32_t ToValue() const {
    return uint32_t{blue} | uint32_t{green} << 8 | uint32_t{red} << 16 | uint32_t{reserved} << 24;
  }
  static PictureColor FromValue(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  }
  friend bool operator==(const PictureColor&, const PictureColor&) = default;
};

// Every picture is 24 bits per pixel whatever the file held: palettes and grey are expanded, alpha
// is dropped (colours are read unpremultiplied), and 16-bit, 10-bit and floating-point plates are
// scaled to 8 bits (floats clamped to 0..1). Rows are stored bottom-up with blue, green, red bytes
// per pixel and no row padding, so stored row 0 is the bottom row of the picture and
// RowBytes() / Width() is always 3. Pixel addresses (x, y) of the pixel accessors count y from the
// bottom row as the storage does; feature positions count y from the top and are converted with
// y_stored = height - 1 - y.
class Picture {
 public:
  // Pictures larger than this many pixels are refused when read, whatever their header says.
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;
  static constexpr int kMaxSide = 1 << 20;

  Picture() = default;
  Picture(int width, int height) { Create(width, height); }

  // Makes a black picture of the given size; a size of zero or less gives the empty picture.
  void Create(int width, int height);
  // Gives the picture the size for a decoder that then writes every pixel: the bytes are not
  // cleared, and the storage of a picture of the same size is used again as it is (no new
  // allocation, no page faults), which matters when one picture reads a whole sequence.
  void CreateForOverwrite(int width, int height);
  void Destroy();

  // Reads the file, recognising its format from the contents (the extension is only a first guess).
  // On failure the picture is empty (0 x 0), LastError() says why and the result is false. A
  // picture that reads frame after frame keeps its storage between them.
  bool Load(const std::string& path);
  // Writes the picture in the format its extension names. jpeg_quality (1..100) applies to JPEG.
  bool Save(const std::string& path, int jpeg_quality = 90) const;
  // Why the last Load or Save failed (empty after a success).
  const std::string& LastError() const { return error_; }

  bool IsValid() const { return width_ > 0 && height_ > 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BytesPerPixel() const { return 3; }
  int RowBytes() const { return 3 * width_; }

  // Stored row i (0 = bottom), RowBytes() bytes of blue, green, red.
  uint8_t* StoredRow(int i) { return pixels_.data() + static_cast<size_t>(i) * RowBytes(); }
  const uint8_t* StoredRow(int i) const { return pixels_.data() + static_cast<size_t>(i) * RowBytes(); }
  const std::vector<uint8_t>& Pixels() const { return pixels_; }

  bool IsInside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Pixel (x, y) with y counted from the bottom row; black outside the picture.
  PictureColor GetPixelColor(int x, int y) const;
  // Sets pixel (x, y), y from the bottom; the reserved byte is not stored; outside does nothing.
  void SetPixelColor(int x, int y, PictureColor color);
  // The pixel under a feature position (x, y), y counted down from the top row: column
  // trunc(x + 0.5) and stored row trunc(height - 1 - y + 0.5). The rounding happens after the flip,
  // so a position halfway between two rows reads the upper one. Black outside the picture.
  PictureColor GetColorAtTopDownPosition(double x, double y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
  mutable std::string error_;
};

}  // namespace tirn
