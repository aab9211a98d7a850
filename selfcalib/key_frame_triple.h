// The record with which key-frame selection rates three consecutive candidate key frames.
#pragma once

#include <cstdint>

#include "base/math_types.h"
#include "estimation/homography.h"

class VideoFrame;

// Arrays over frame pairs hold the pairs in the order (1, 2), (2, 3), (1, 3); arrays over frames
// hold frames 1, 2 and 3. A plain value: copying copies every field, of the homographies their
// matrices.
struct KeyFrameTriple {
  enum Pair { kPair12 = 0, kPair23 = 1, kPair13 = 2 };

  // Identity homographies, zero fundamental matrices; every other number starts at zero and the
  // frames at null.
  KeyFrameTriple();

  // The model's frames of three consecutive candidates; not owned.
  VideoFrame* frame1 = nullptr;
  VideoFrame* frame2 = nullptr;
  VideoFrame* frame3 = nullptr;
  // Pixel homographies of each pair: second point ~ H first point.
  HomoTransform homographies[3];
  // The fundamental matrix of frames 1 and 2 goes into the first; the others are spare.
  tirn::Mat3 fundamental_matrices[3];
  int32_t first_position = 0;  // position of frame 1 in the candidate list
  int32_t last_position = 0;   // first_position + 2
  double score = 0.0;
  // Written by the self-calibration of the triple: each frame's focal length in pixels, the
  // disagreement |fa^2 - fb^2| / (2 fa fb) of each pair, and the confidence of the fit.
  double focal_lengths[3] = {0.0, 0.0, 0.0};
  int32_t golden_point_counts[3] = {0, 0, 0};  // pairs whose track is in state 0 or 2
  double homography_scales[3] = {0.0, 0.0, 0.0};  // residual scale s of each pair's homography
  double focal_disagreements[3] = {0.0, 0.0, 0.0};
  double calibration_confidence = 0.0;
  // Set once the triple has been reconstructed and handed to its self-calibration.
  bool calibrated = false;
};
