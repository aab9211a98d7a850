// Hand-built link patterns for the track-linker tests: a model whose frames hold features joined by
// previous/next links into chains of known spans.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "tracking/match_linker.h"

namespace link_test {

// A model of `frames` frames with a CMatchLinker and the given minimum track length.
inline std::unique_ptr<CameraMotion> LinkerModel(int32_t frames, int32_t min_track_length) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(frames);
  model->linker = std::make_unique<CMatchLinker>();
  model->linker->SetOwner(model.get());
  model->min_track_length = min_track_length;
  return model;
}

inline CMatchLinker& Linker(CameraMotion& model) {
  return static_cast<CMatchLinker&>(*model.linker);
}

// Appends `count` chains, each a feature in every frame first..last linked to its neighbours, and
// returns the index of each chain's feature in frame `first`.
inline std::vector<int32_t> AddChains(CameraMotion& model, int32_t first, int32_t last,
                                      int32_t count) {
  std::vector<int32_t> heads;
  for (int32_t c = 0; c < count; ++c) {
    int32_t previous = -1;
    for (int32_t f = first; f <= last; ++f) {
      std::vector<FeaturePoint>& features = model.GetFrame(f)->features;
      FeaturePoint p(10.0 * c + f, 5.0 * c);
      p.previous = previous;
      const auto index = static_cast<int32_t>(features.size());
      if (previous != -1) model.GetFrame(f - 1)->features[previous].next = index;
      features.push_back(p);
      if (f == first) heads.push_back(index);
      previous = index;
    }
  }
  return heads;
}

// The tracks whose first observation is frame `first` at one of `heads`.
inline std::vector<MatchSet*> TracksStartingAt(CameraMotion& model, int32_t first,
                                               const std::vector<int32_t>& heads) {
  std::vector<MatchSet*> out;
  for (int32_t h : heads) out.push_back(model.GetFrame(first)->features[h].track);
  return out;
}

template <typename Body>
std::string CaptureStdout(Body body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace link_test
