// 8-bit RGB pictures of the scene kit and their PNG files.
#include "support/kit_image.h"

#include <OpenImageIO/imageio.h>

namespace tirn::kit {

// Writes and reads 8-bit RGB pictures through OpenImageIO, row by row without padding. The pixel
// buffer must hold width x height x 3 bytes, as the writer takes its size from the spec alone.
// Both functions return false with a message on failure, and reading replaces the caller's picture
// only after a full decode.
bool WritePng(const std::filesystem::path& path, const Rgb8Image& image, std::string* error) {
  auto out = OIIO::ImageOutput::create("png");
  if (!out) {
    *error = "no PNG writer: " + OIIO::geterror();
    return false;
  }
  OIIO::ImageSpec image_spec(image.width, image.height, 3, OIIO::TypeDesc::UINT8);
  // Fast deflate and no row filters: the noisy texture hardly compresses better otherwise, and
  // the sample must render in a few seconds.
  image_spec.attribute("png:compressionLevel", 1);
  image_spec.attribute("png:filter", 8);  // PNG_FILTER_NONE
  // Closing is part of the chain because output may still be written then; the first failing step
  // stops the rest.
  if (!out->open(path.string(), image_spec) ||
      !out->write_image(OIIO::TypeDesc::UINT8, image.pixels.data()) || !out->close()) {
    *error = "cannot write " + path.string() + ": " + out->geterror();
    return false;
  }
  return true;
}

bool ReadRgb8(const std::filesystem::path& path, Rgb8Image* image, std::string* error) {
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) {
    *error = "cannot read " + path.string() + ": " + OIIO::geterror();
    return false;
  }
  const OIIO::ImageSpec image_spec = in->spec_dimensions(0, 0);
  const int channels = image_spec.nchannels;
  if (image_spec.width <= 0 || image_spec.height <= 0 || channels <= 0) {
    *error = path.string() + ": empty picture";
    return false;
  }
  // The cast comes first so that the product is not computed in int, which 50000 x 50000 would
  // overflow.
  std::vector<uint8_t> raw(static_cast<size_t>(image_spec.width) * image_spec.height * channels);
  if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, raw.data())) {
    *error = "cannot decode " + path.string() + ": " + in->geterror();
    return false;
  }
  Rgb8Image result(image_spec.width, image_spec.height);
  const size_t count = static_cast<size_t>(image_spec.width) * image_spec.height;
  for (size_t i = 0; i < count; ++i) {
    // Below three channels the first one fills R, G and B: grey 90 with alpha 255 becomes (90, 90,
    // 90). A fourth channel is never copied.
    for (int c = 0; c < 3; ++c) result.pixels[3 * i + c] = raw[i * channels + (channels >= 3 ? c : 0)];
  }
  *image = std::move(result);
  return true;
}

}  // namespace tirn::kit
