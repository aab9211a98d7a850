// Owned key lists and the growth of automatic tracks from linked features, with track descriptors.
#pragma once

#include <utility>
#include <vector>

#include "model/match_set.h"

class StructureMotion;
class VideoFrame;

namespace tirn {

// The keys of one frame, owned: deleted with the list. Key i has index i and belongs to element
// i of the frame's automatic feature array.
struct OwnedKeyList {
  OwnedKeyList() = default;
  ~OwnedKeyList() { Clear(); }
  OwnedKeyList(const OwnedKeyList&) = delete;
  OwnedKeyList& operator=(const OwnedKeyList&) = delete;
  OwnedKeyList(OwnedKeyList&& other) noexcept : keys(std::move(other.keys)) { other.keys.clear(); }
  OwnedKeyList& operator=(OwnedKeyList&& other) noexcept {
    if (this != &other) {
      Clear();
      keys = std::move(other.keys);
      other.keys.clear();
    }
    return *this;
  }
  void Clear() {
    for (SIFT::CKeypoint* k : keys) delete k;
    keys.clear();
  }
  std::vector<SIFT::CKeypoint*> keys;
};

}  // namespace tirn

// Grows the model's tracks by the features of `frame`: a feature linked backwards joins its
// predecessor's track, one linked only forwards starts a new track. Tracks keep a clone of each
// distinct key they observe.
void ExtendTracksWithFrame(StructureMotion* model, VideoFrame& frame,
                           const std::vector<SIFT::CKeypoint*>& keys);
// Gives every track that ends in `frame` its descriptor: the robust mean of its keys.
void FinishEndingTrackDescriptors(VideoFrame& frame);
