// Features of a frame, observations of a track, and pairs of features that share a track.
#pragma once

#include <cstdint>

class MatchSet;

// One feature of a frame, stored by value in the frame's automatic or manual array.
struct FeaturePoint {
  double x = 0.0;  // pixels, origin at the top-left pixel, y downwards
  double y = 0.0;
  double normalized_x = 0.0;  // through the inverse of the frame's effective K
  double normalized_y = 0.0;
  double base_normalized_x = 0.0;  // through the inverse of the stored K (before the focal scale)
  double base_normalized_y = 0.0;
  int32_t previous = -1;  // index of the same scene point in the previous frame's automatic array
  int32_t next = -1;      // index in the next frame's automatic array
  MatchSet* track = nullptr;  // not owned
  int32_t selected = 0;       // set by rectangle selection in the 2D view

  FeaturePoint() { Reset(); }
  FeaturePoint(double px, double py) : x(px), y(py) { Reset(); }

  // Unlinks the feature from its neighbours and its track.
  void Reset() {
    previous = -1;
    next = -1;
    track = nullptr;
  }
  int32_t ResetLinks() {
    previous = -1;
    next = -1;
    return -1;
  }
};

// One observation of a track, stored by value in the track.
struct TrackObservation {
  int32_t frame = -1;          // position in the model's frame vector
  int32_t feature_index = -1;  // index in that frame's automatic (or, for manual tracks, manual) array
  float x = 0.0f;
  float y = 0.0f;
  int32_t flag = 0;  // manual tracks: key mark set by the user
};

// The features of one track in two frames.
struct FeatureCorrespondence {
  FeaturePoint* first = nullptr;
  FeaturePoint* second = nullptr;
};
