// Re-renders one frame's picture as another frame's camera would see it if the camera had only
// turned (the homography of the plane at infinity), on byte images.
#pragma once

#include <cstdint>
#include <string>

#include "advanced/picture_sequence_report.h"
#include "image/picture.h"
#include "tracking/matching/z_image.h"

class StructureMotion;

// Copies the picture into a top-down byte image: channel 0 red, 1 green, 2 blue. Frame pictures
// carry no alpha, so the image always has three channels.
void CopyCxImageToZImage(const tirn::Picture& picture, ZImage<unsigned char>& image);
// The inverse copy of the first three channels into a picture of the image's size.
void CopyZImageToCxImage(const ZImage<unsigned char>& image, tirn::Picture& picture);

// Bilinear sample of channels 0 to 2 at (x, y) from the four pixels at the floors and ceilings of
// x and y. False, nothing written, unless all four lie inside the image: a position in
// (width - 1, width) is outside, one exactly on a pixel reads that pixel alone.
bool SampleBilinearRGB(const ZImage<unsigned char>& image, float x, float y, float& c0, float& c1,
                       float& c2);

// Stateless; one process-wide instance serves the command that warps the first frame into every
// frame's view.
class FrameRotationWarper {
 public:
  virtual ~FrameRotationWarper() = default;

  // The picture of frame b as seen from frame a's orientation and intrinsics: output pixel p of
  // view a shows frame b's picture at K_b R_b R_a^T K_a^-1 p (R world to camera, K effective).
  // The output has frame b's stored size and three channels; pixels that fall outside b's
  // picture are black. False when either frame does not exist or b's picture cannot be read
  // (the output is then all black).
  bool WarpFrameImageByRotation(const StructureMotion& model, int32_t view_frame,
                                int32_t source_frame, ZImage<unsigned char>& output,
                                std::string* why = nullptr) const;

  // Frame 0's picture rendered into the view of every frame i, saved as JPEG quality 100 (or the
  // format of the extension) under first_path with its number advanced by i.
  tirn::PictureSequenceReport WarpInitialImage(const StructureMotion& model,
                                               const std::string& first_path) const;
};

namespace tirn {
// The process-wide warper, made by its start-up step; null before and after.
FrameRotationWarper* GlobalFrameRotationWarper();
void SetGlobalFrameRotationWarper(FrameRotationWarper* warper);
}  // namespace tirn
