// Re-renders one frame's picture as another frame's camera would see it after a pure rotation.
#include "advanced/frame_rotation_warp.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "advanced/numbered_picture_output.h"
#include "base/math_types.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace {

// Maps each output pixel through a homography built from two frames' intrinsics and rotations, and
// samples the source picture where it lands. Pictures are copied into a top-down byte image for
// sampling and back into a picture for saving. The sequence writer calls the warp through a
// callback, one picture at a time. The warper keeps no state, and the pointer here only makes one
// instance reachable without owning it.
std::atomic<FrameRotationWarper*> global_warper{nullptr};

constexpr int kWarpJpegQuality = 100;

// Clamping comes before the cast because converting an out-of-range float to a byte is undefined.
// The cast drops the fraction, so 254.9 becomes 254.
unsigned char ClampToByte(float value) {
  return static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

void CopyCxImageToZImage(const tirn::Picture& picture, ZImage<unsigned char>& image) {
  const int width = picture.Width();
  const int height = picture.Height();
  image.Resize(width, height, 3);
  for (int i = 0; i < image.Height(); ++i) {
    for (int j = 0; j < image.Width(); ++j) {
      // Picture rows count from the bottom: with a height of 480, image row 0 reads picture row
      // 479.
      const tirn::PictureColor c = picture.GetPixelColor(j, height - 1 - i);
      unsigned char* p = image.Pixel(j, i);
      p[0] = c.red;
      p[1] = c.green;
      p[2] = c.blue;
    }
  }
}

void CopyZImageToCxImage(const ZImage<unsigned char>& image, tirn::Picture& picture) {
  const int height = image.Height();
  picture.Create(image.Width(), height);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < image.Width(); ++j) {
      const unsigned char* p = image.Pixel(j, i);
      // A one-channel image is grey.
      const bool grey = image.Channels() < 3;
      // The row flip undoes the one in CopyCxImageToZImage. A grey pixel reads p[0] alone, as p[1]
      // and p[2] would belong to its neighbours.
      picture.SetPixelColor(j, height - 1 - i, {grey ? p[0] : p[2], grey ? p[0] : p[1], p[0], 0});
    }
  }
}

bool SampleBilinearRGB(const ZImage<unsigned char>& image, float x, float y, float& c0, float& c1,
                       float& c2) {
  // floor(x) >= 0 and ceil(x) <= width - 1 exactly when 0 <= x <= width - 1 (false for NaN), which
  // also keeps the integer conversions below in range.
  if (!(x >= 0.0f && x <= static_cast<float>(image.Width() - 1) && y >= 0.0f &&
        y <= static_cast<float>(image.Height() - 1))) {
    return false;
  }
  const int x0 = static_cast<int>(std::floor(x));
  // Using ceil rather than x0 + 1 keeps the last column valid: at x = width - 1 both columns
  // coincide and fx is 0. For x = 2.25 the columns are 2 and 3 and fx is 0.25.
  const int x1 = static_cast<int>(std::ceil(x));
  const int y0 = static_cast<int>(std::floor(y));
  const int y1 = static_cast<int>(std::ceil(y));
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const unsigned char* p00 = image.Pixel(x0, y0);
  const unsigned char* p10 = image.Pixel(x1, y0);
  const unsigned char* p01 = image.Pixel(x0, y1);
  const unsigned char* p11 = image.Pixel(x1, y1);
  BlendBilinearRGB(p00, p10, p01, p11, fx, fy, c0, c1, c2);
  return true;
}

bool FrameRotationWarper::WarpFrameImageByRotation(const StructureMotion& model,
                                                   int32_t view_frame, int32_t source_frame,
                                                   ZImage<unsigned char>& output,
                                                   std::string* why) const {
  const VideoFrame* a = model.GetFrame(view_frame);
  const VideoFrame* b = model.GetFrame(source_frame);
  if (a == nullptr || b == nullptr) {
    if (why) *why = "frame " + std::to_string(a == nullptr ? view_frame : source_frame) + " does not exist";
    return false;
  }
  // Read from right to left: a pixel of view a becomes a ray in a's camera, then a world
  // direction, then a direction in b's camera, then a pixel of b. Camera positions do not enter.
  const tirn::Mat3 h = b->GetIntrinsicMatrix() * b->GetRotation() * a->GetRotation().transpose() *
                       tirn::Inverse3(a->GetIntrinsicMatrix());
  tirn::Picture picture;
  const bool loaded = picture.Load(b->image_file_name);
  // A failed load does not return early, so the caller still gets an output of frame b's size; the
  // failure is returned at the end.
  if (!loaded && why) *why = "cannot read " + b->image_file_name + ": " + picture.LastError();
  ZImage<unsigned char> source;
  CopyCxImageToZImage(picture, source);
  output.Create(b->width, b->height, 3, 0);
  for (int y = 0; y < output.Height(); ++y) {
    for (int x = 0; x < output.Width(); ++x) {
      // q is homogeneous, hence the division by q[2]. A zero there gives an infinity or NaN, which
      // the sampler's bounds test rejects, leaving c at zero and the pixel black.
      const tirn::Vec3 q = h * tirn::Vec3(x, y, 1.0);
      float c[3] = {0.0f, 0.0f, 0.0f};
      SampleBilinearRGB(source, static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]),
                        c[0], c[1], c[2]);
      unsigned char* p = output.Pixel(x, y);
      for (int k = 0; k < 3; ++k) p[k] = ClampToByte(c[k]);
    }
  }
  return loaded;
}

tirn::PictureSequenceReport FrameRotationWarper::WarpInitialImage(
    const StructureMotion& model, const std::string& first_path) const {
  return tirn::WriteNumberedPictures(
      model.GetFrameCount(), first_path, kWarpJpegQuality, nullptr,
      [this, &model](int i, tirn::Picture& out, std::string& why) {
        ZImage<unsigned char> warped;
        // Frame 0 is the source for each i, so its picture is loaded again for each output. On
        // failure the reason goes back to the writer through why.
        if (!WarpFrameImageByRotation(model, i, 0, warped, &why)) return false;
        CopyZImageToCxImage(warped, out);
        return true;
      },
      tirn::FramePictureFiles(model));
}

namespace tirn {

FrameRotationWarper* GlobalFrameRotationWarper() { return global_warper.load(); }
void SetGlobalFrameRotationWarper(FrameRotationWarper* warper) { global_warper.store(warper); }

}  // namespace tirn
