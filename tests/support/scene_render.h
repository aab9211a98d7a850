// Draws a synthetic scene through its cameras as a supersampled picture sequence (PNG files plus
// the ground-truth camera file), with optional brightness change, blur, noise, blank and missing
// frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/kit_image.h"
#include "support/pinhole_camera.h"
#include "support/scene_geometry.h"

namespace tirn::kit {

struct RenderOptions {
  int supersampling = 3;            // n x n samples spread evenly over each pixel's footprint
  double brightness_ramp = 0.0;     // the last frame is (1 + ramp) times as bright as the first
  double brightness_flicker = 0.0;  // each frame's gain varies by up to this fraction
  double blur_sigma_px = 1.5;       // Gaussian blur of the frames listed in `blurred_frames`
  std::vector<int> blurred_frames;
  std::vector<int> blank_frames;    // drawn black
  std::vector<int> missing_frames;  // no picture and no ground-truth line
  double noise_grey = 0.0;          // deviation of the picture noise, in levels of 255
  uint64_t seed = 1;                // draws the flicker and the noise
};

// Brightness factor of frame `frame` out of `frame_count`.
double FrameGain(const RenderOptions& options, int frame, int frame_count);

// One frame's picture (the blank, blur and brightness options for frame `frame` applied).
Rgb8Image RenderFrame(const Scene& scene, const Camera& camera, const RenderOptions& options,
                      int frame, int frame_count);

struct RenderReport {
  int frames_written = 0;
  double seconds = 0.0;  // drawing and writing, on one thread
  std::filesystem::path ground_truth;
};

// Writes each camera's picture under its name into `folder` (created when missing), then the
// ground-truth file (kGroundTruthFileName), so a complete ground-truth file marks a complete
// sequence.
bool RenderSequence(const Scene& scene, const std::vector<Camera>& cameras,
                    const RenderOptions& options, const std::filesystem::path& folder,
                    RenderReport* report, std::string* error);

}  // namespace tirn::kit
