// Frames in every form the picture readers meet, and the picture library's own decoding.
#include "support/picture_fuzz_forms.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <vector>

namespace tirn::test {
namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// The shown picture's pixel (x, y), y counted from the top, as blue, green, red bytes.
const uint8_t* ShownPixel(const Picture& shown, int x, int y) {
  return shown.StoredRow(shown.Height() - 1 - y) + 3 * static_cast<size_t>(x);
}

// Where the orientation's stored picture keeps the pixel that shows at (x, y); the stored
// picture is `width` x `height` (the shown one's sides swapped for 5 to 8). Written out case by
// case from what each orientation means, not shared with the reader.
void StoredPlace(int orientation, int x, int y, int width, int height, int& sx, int& sy) {
  switch (orientation) {
    case 2: sx = width - 1 - x, sy = y; return;           // mirrored left to right
    case 3: sx = width - 1 - x, sy = height - 1 - y; return;  // upside down
    case 4: sx = x, sy = height - 1 - y; return;          // mirrored top to bottom
    case 5: sx = y, sy = x; return;                       // transposed
    case 6: sx = y, sy = height - 1 - x; return;          // shown turned a quarter clockwise
    case 7: sx = width - 1 - y, sy = height - 1 - x; return;  // transversed
    case 8: sx = width - 1 - y, sy = x; return;           // shown turned a quarter anticlockwise
    default: sx = x, sy = y; return;
  }
}

}  // namespace

std::string TgaBytes(const Picture& shown, RowOrder order, bool right_to_left, bool run_length) {
  const int w = shown.Width(), h = shown.Height();
  std::string out;
  out.push_back(0);                         // no image id
  out.push_back(0);                         // no colour map
  out.push_back(run_length ? 10 : 2);       // true colour, raw or run-length coded
  out.append(5, '\0');                      // colour map fields
  Put16(out, 0);                            // x origin
  Put16(out, 0);                            // y origin
  Put16(out, static_cast<uint32_t>(w));
  Put16(out, static_cast<uint32_t>(h));
  out.push_back(24);
  out.push_back(static_cast<char>((order == RowOrder::kTopDown ? 0x20 : 0) | (right_to_left ? 0x10 : 0)));
  for (int row = 0; row < h; ++row) {
    const int y = order == RowOrder::kTopDown ? row : h - 1 - row;
    for (int col = 0; col < w; ++col) {
      const int x = right_to_left ? w - 1 - col : col;
      if (run_length) out.push_back(0);  // a raw packet of one pixel
      out.append(reinterpret_cast<const char*>(ShownPixel(shown, x, y)), 3);
    }
  }
  return out;
}

std::string BmpBytes(const Picture& shown, RowOrder order) {
  const int w = shown.Width(), h = shown.Height();
  const uint32_t row_bytes = (3 * static_cast<uint32_t>(w) + 3) / 4 * 4;
  const uint32_t data_bytes = row_bytes * static_cast<uint32_t>(h);
  std::string out = "BM";
  Put32(out, 14 + 40 + data_bytes);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(order == RowOrder::kTopDown ? -h : h));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // uncompressed
  Put32(out, data_bytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int row = 0; row < h; ++row) {
    const int y = order == RowOrder::kTopDown ? row : h - 1 - row;
    for (int x = 0; x < w; ++x) out.append(reinterpret_cast<const char*>(ShownPixel(shown, x, y)), 3);
    out.append(row_bytes - 3 * static_cast<uint32_t>(w), '\0');
  }
  return out;
}

std::string PnmBytes(const Picture& shown, char kind) {
  const int w = shown.Width(), h = shown.Height();
  std::string out = std::string("P") + kind + "\n# a frame\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = ShownPixel(shown, x, y);
      if (kind == '5') {
        out.push_back(static_cast<char>(p[1]));
      } else if (kind == '6') {
        out.push_back(static_cast<char>(p[2]));
        out.push_back(static_cast<char>(p[1]));
        out.push_back(static_cast<char>(p[0]));
      } else {
        out += std::to_string(p[2]) + " " + std::to_string(p[1]) + " " + std::to_string(p[0]) + (x + 1 < w ? " " : "\n");
      }
    }
  }
  return out;
}

bool WriteWithOrientation(const Picture& shown, const std::string& path, int orientation, std::string& why) {
  const bool turned = orientation >= 5;
  const int width = turned ? shown.Height() : shown.Width();
  const int height = turned ? shown.Width() : shown.Height();
  // Fill the stored picture from the shown one: every stored pixel shows at exactly one place.
  std::vector<uint8_t> stored(3 * static_cast<size_t>(width) * height);
  for (int y = 0; y < shown.Height(); ++y) {
    for (int x = 0; x < shown.Width(); ++x) {
      int sx = 0, sy = 0;
      StoredPlace(orientation, x, y, width, height, sx, sy);
      const uint8_t* p = ShownPixel(shown, x, y);
      uint8_t* q = stored.data() + 3 * (static_cast<size_t>(sy) * width + sx);
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  }
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", orientation);
  spec.attribute("CompressionQuality", 100);
  spec.attribute("jpeg:subsampling", "4:4:4");
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return why = OIIO::geterror(), false;
  if (!out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT8, stored.data()) || !out->close()) {
    why = out->geterror();
    return false;
  }
  return true;
}

bool LibraryDecoding(const std::string& path, Picture& picture, std::string& why) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) return why = OIIO::geterror(), false;
  const OIIO::ImageSpec spec = in->spec();
  const int64_t pixels = int64_t{spec.width} * spec.height;
  if (spec.deep || spec.depth > 1 || spec.nchannels < 1 || spec.width <= 0 || spec.height <= 0 ||
      pixels * spec.nchannels > (int64_t{256} << 20)) {
    return why = "the library's picture is not one this comparison takes", false;
  }
  // Row by row where the file is stored in rows: the whole-image read of this library version
  // blanks a TIFF strip whose compressed data end damaged, whose rows the row reads still give.
  std::vector<uint8_t> data(static_cast<size_t>(pixels) * spec.nchannels);
  const size_t row_bytes = static_cast<size_t>(spec.width) * spec.nchannels;
  bool read = true;
  for (int y = 0; spec.tile_width == 0 && read && y < spec.height; ++y) {
    read = in->read_scanline(spec.y + y, spec.z, OIIO::TypeDesc::UINT8, data.data() + y * row_bytes);
  }
  if (spec.tile_width != 0) read = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, data.data());
  if (!read) {
    why = in->geterror();
    return false;
  }
  // Turned here by the table above rather than by the library: its reorient() of this version
  // swaps orientations 5 and 7.
  const int orientation = spec.get_int_attribute("Orientation", 1);
  const bool turned = orientation >= 5 && orientation <= 8;
  const int w = turned ? spec.height : spec.width, h = turned ? spec.width : spec.height;
  picture.Create(w, h);
  const bool colour = spec.nchannels >= 3;
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = picture.StoredRow(h - 1 - y);
    for (int x = 0; x < w; ++x, dst += 3) {
      int sx = 0, sy = 0;
      StoredPlace(orientation, x, y, spec.width, spec.height, sx, sy);
      const uint8_t* src = data.data() + (static_cast<size_t>(sy) * spec.width + sx) * spec.nchannels;
      dst[0] = colour ? src[2] : src[0];
      dst[1] = colour ? src[1] : src[0];
      dst[2] = src[0];
    }
  }
  return true;
}

}  // namespace tirn::test
