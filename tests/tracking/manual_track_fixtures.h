// Fixtures of the manual-track tests: colour pictures of a smooth texture moved by known
// sub-pixel shifts, and a global project model whose frames are such pictures on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/picture.h"
#include "image/picture_fixtures.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"
#include "tests/tracking/klt/klt_test_util.h"
#include "tracking/matching/window_matching.h"
#include "tracking/matching/z_image.h"

namespace manual_test {

// Three independent wave textures, one per colour channel, moved by (dx, dy): a point at p in the
// unshifted picture sits at p + (dx, dy). Positions count y from the top.
inline tirn::Picture ShiftedPicture(int width, int height, double dx, double dy) {
  static const klt_test::WaveTexture red(11), green(23), blue(37);
  tirn::Picture picture(width, height);
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      tirn::PictureColor c;
      c.red = byte(red.At(x - dx, y - dy));
      c.green = byte(green.At(x - dx, y - dy));
      c.blue = byte(blue.At(x - dx, y - dy));
      picture.SetPixelColor(x, height - 1 - y, c);
    }
  }
  return picture;
}

inline tirn::Picture UniformPicture(int width, int height, uint8_t value) {
  tirn::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.SetPixelColor(x, y, {value, value, value, 0});
  return picture;
}

inline ZImage<float> ToZImage(const tirn::Picture& picture) {
  ZImage<float> image;
  CxImageToZImage(picture, image, 1.0f);
  return image;
}

// A project model installed as the global model for the scope, one frame per picture, each
// picture saved as a PNG file in a scratch folder.
class SequenceScope {
 public:
  explicit SequenceScope(const std::vector<tirn::Picture>& pictures)
      : model_(std::make_unique<CameraMotion>()), previous_(tirn::GlobalModel()) {
    model_->CreateFrames(static_cast<int32_t>(pictures.size()));
    for (size_t i = 0; i < pictures.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame%04zu.png", i);
      const std::string path = folder_.File(name);
      EXPECT_TRUE(pictures[i].Save(path)) << pictures[i].LastError();
      model_->GetFrame(static_cast<int32_t>(i))->image_file_name = path;
    }
    tirn::SetGlobalModel(model_.get());
  }
  ~SequenceScope() { tirn::SetGlobalModel(previous_); }
  SequenceScope(const SequenceScope&) = delete;
  SequenceScope& operator=(const SequenceScope&) = delete;

  CameraMotion& model() { return *model_; }

 private:
  tirn::test::ScratchDir folder_;
  std::unique_ptr<CameraMotion> model_;
  CameraMotion* previous_;
};

// A sequence of `count` pictures, frame k moved by k times (dx, dy).
inline std::vector<tirn::Picture> MovingSequence(int count, int width, int height, double dx,
                                                 double dy) {
  std::vector<tirn::Picture> pictures;
  for (int k = 0; k < count; ++k) pictures.push_back(ShiftedPicture(width, height, k * dx, k * dy));
  return pictures;
}

inline TrackObservation Observation(int32_t frame, float x, float y, int32_t flag = 0) {
  return {frame, -1, x, y, flag};
}

inline ManualMatchSet MakeTrack(const std::vector<TrackObservation>& observations) {
  ManualMatchSet track(nullptr);
  for (const TrackObservation& o : observations) track.AddObservation(o);
  return track;
}

using tirn::test::CaptureStdout;

}  // namespace manual_test
