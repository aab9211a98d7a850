// The SIFT key generators through which trackers and previews run the detector.
#pragma once

#include <vector>

#include "model/match_set.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_image.h"

namespace SIFT {

// A source of keys for a grey image.
class KeyGen {
 public:
  // Replaces `keys` (without deleting what it held) by new keys of the image; the caller owns
  // them.
  virtual bool GenerateKeys(const FloatGrayImage& image, std::vector<CKeypoint*>& keys) = 0;

 protected:
  KeyGen() = default;
  // Not virtual, so generators are never deleted through this interface.
  ~KeyGen() = default;
};

// The SIFT detector as a key generator: one key per detected point and orientation, 64 values
// each, in the detector's order. Always returns true.
class SIFTKeyGen : public KeyGen {
 public:
  // `workers` says how the detector runs the two halves of its stages (the keys are the same).
  explicit SIFTKeyGen(tirn::SiftWorkers workers = tirn::SiftWorkers::kThreads)
      : workers_(workers) {}
  bool GenerateKeys(const FloatGrayImage& image, std::vector<CKeypoint*>& keys) override;

 private:
  tirn::SiftWorkers workers_;
};

}  // namespace SIFT
