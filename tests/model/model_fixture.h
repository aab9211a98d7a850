// Small builders for model tests: a model with frames, and tracks tied to features.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"

namespace model_test {

inline std::unique_ptr<CameraMotion> ModelWithFrames(int32_t count) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(count);
  return model;
}

// Adds an automatic track owned by the model's linker, observed at (frame, x, y) for each entry.
// Each observation gets a new feature in its frame that points back to the track.
struct Sighting {
  int32_t frame;
  double x;
  double y;
};

inline SIFTMatchSet* AddLinkedTrack(CameraMotion& model, const std::vector<Sighting>& sightings,
                                    int32_t state = 0) {
  auto* track = new SIFTMatchSet(&model);
  track->state = state;
  for (const Sighting& s : sightings) {
    VideoFrame* frame = model.GetFrame(s.frame);
    FeaturePoint p(s.x, s.y);
    p.track = track;
    frame->AddFeature(p);
    track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
  }
  track->index = static_cast<int32_t>(model.linker->all_tracks.size());
  model.linker->all_tracks.push_back(track);
  return track;
}

using tirn::test::CaptureStdout;

}  // namespace model_test
