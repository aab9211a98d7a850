// SIFTKeyGen: runs the detector on a copy of the grey input and wraps its records as keypoints.
#include "tracking/sift/sift_keygen.h"

#include <algorithm>

#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_settings.h"

namespace SIFT {

bool SIFTKeyGen::GenerateKeys(const FloatGrayImage& image, std::vector<CKeypoint*>& keys) {
  std::vector<SiftRawKeypoint> raw;
  CSimpleImage<float> copy;
  if (!SiftSettings().usegpu && copy.Create(image.width, image.height, 1)) {
    // Row by row, so an input whose rows are not packed still copies correctly.
    for (int32_t y = 0; y < image.height; ++y) {
      std::copy_n(image.rowTable[y], image.width, copy.rowTable[y]);
    }
    raw = DetectSiftKeypoints(std::move(copy), 1, workers_);
  }
  keys.clear();
  keys.reserve(raw.size());
  for (const SiftRawKeypoint& r : raw) {
    auto* key = new CKeypoint();
    key->descriptor = r.descriptor;
    key->x = r.x;
    key->y = r.y;
    key->orientation = r.orientation;
    key->scale = r.scale;
    key->aux3 = r.aux3;
    key->dimension = static_cast<int32_t>(r.descriptor.size());
    keys.push_back(key);
  }
  return true;
}

}  // namespace SIFT
