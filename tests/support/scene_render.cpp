// Draws synthetic scenes as picture sequences.
#include "support/scene_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/ground_truth_file.h"
#include "support/kit_random.h"
#include "support/scene_raycast.h"

namespace tirn::kit {

namespace {

// Turns a scene and its cameras into 8-bit pictures: each pixel averages a grid of rays, then
// blur, gain and noise are applied before a single rounding to bytes. RenderSequence draws and
// writes the frames in order and writes the ground-truth file last. Flicker and noise come from
// hashes of the seed and frame number, not from a running generator, so a frame looks the same
// drawn alone or within a sequence of the same length.
bool Listed(const std::vector<int>& frames, int frame) {
  return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

// Separable Gaussian blur of a 3-channel float picture, edges clamped.
void Blur(std::vector<float>* rgb, int width, int height, double sigma) {
  if (!(sigma > 0.0)) return;
  // The kernel reaches three deviations to each side: sigma 1.5 gives radius 5 and 11 weights.
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  // Weights that sum to 1 keep flat areas at their brightness although the tails are cut off.
  for (double& k : kernel) k /= sum;
  std::vector<float> tmp(rgb->size());
  // src and dst must be different buffers, because later pixels still read the unfiltered
  // neighbours of earlier ones.
  auto pass = [&](const std::vector<float>& src, std::vector<float>& dst, bool horizontal) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double acc[3] = {0.0, 0.0, 0.0};
        for (int i = -radius; i <= radius; ++i) {
          const int sx = horizontal ? std::clamp(x + i, 0, width - 1) : x;
          const int sy = horizontal ? y : std::clamp(y + i, 0, height - 1);
          const float* p = &src[(static_cast<size_t>(sy) * width + sx) * 3];
          for (int c = 0; c < 3; ++c) acc[c] += kernel[i + radius] * p[c];
        }
        float* q = &dst[(static_cast<size_t>(y) * width + x) * 3];
        for (int c = 0; c < 3; ++c) q[c] = static_cast<float>(acc[c]);
      }
    }
  };
  pass(*rgb, tmp, true);
  pass(tmp, *rgb, false);
}

// Picture noise of deviation 1 for one sample: the sum of four 16-bit uniforms of one hash,
// centred and scaled (close to Gaussian), with no library function that could round differently
// on another machine.
double NoiseSample(uint64_t seed, int frame, size_t sample) {
  const uint64_t h = HashInts(seed ^ 0x6e6f697365ULL, frame, static_cast<int64_t>(sample));
  const double sum = static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) +
                                         (h >> 48)) *
                     (1.0 / 65536.0);
  // Each uniform has variance 1/12, so four add up to 1/3 around a mean close to 2. The result
  // cannot leave about -3.46 to 3.46.
  return (sum - 2.0) * 1.7320508075688772;  // the sum's deviation is 1/sqrt(3)
}

uint8_t Quantise(double value) {
  // Clamping first keeps strong gain or noise from leaving the byte range; adding 0.5 before the
  // floor rounds to nearest, so 0.5 becomes 128.
  return static_cast<uint8_t>(std::floor(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5));
}

}  // namespace

double FrameGain(const RenderOptions& options, int frame, int frame_count) {
  // Runs from 0 at the first frame to 1 at the last, and a single frame gets 0. With a ramp of
  // -0.5, frame 5 of 11 has s = 0.5 and a gain of 0.75 before flicker.
  const double s = frame_count > 1 ? static_cast<double>(frame) / (frame_count - 1) : 0.0;
  const double flicker = options.brightness_flicker * (2.0 * HashUnit(options.seed, frame, 77) - 1.0);
  return (1.0 + options.brightness_ramp * s) * (1.0 + flicker);
}

Rgb8Image RenderFrame(const Scene& scene, const Camera& camera, const RenderOptions& options,
                      int frame, int frame_count) {
  const int width = camera.width, height = camera.height;
  Rgb8Image image(width, height);
  // Leaves before gain and noise, so a blank frame carries no noise either.
  if (Listed(options.blank_frames, frame)) return image;

  const FrameRaycaster raycaster(scene, camera);
  std::vector<SurfaceTexture> textures;
  textures.reserve(scene.surfaces.size());
  for (const Surface& surface : scene.surfaces) textures.emplace_back(surface);
  const int n = std::max(1, options.supersampling);
  const double weight = 1.0 / (n * n);
  std::vector<double> offsets(n);
  // Integer coordinates are pixel centres, so n = 3 samples at -1/3, 0 and 1/3 around each.
  for (int k = 0; k < n; ++k) offsets[k] = -0.5 + (k + 0.5) / n;

  std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
  std::vector<int> candidates;
  for (int y = 0; y < height; ++y) {
    // Every sample offset lies within half a pixel, so this band covers all the rays of the row.
    raycaster.CandidatesForRows(y - 0.5, y + 0.5, &candidates);
    for (int x = 0; x < width; ++x) {
      double acc[3] = {0.0, 0.0, 0.0};
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          const SurfaceHit hit = raycaster.CastAmong(candidates, x + offsets[sx], y + offsets[sy]);
          if (hit.surface < 0) {
            for (int c = 0; c < 3; ++c) acc[c] += scene.background[c];
            continue;
          }
          const Surface& surface = scene.surfaces[hit.surface];
          const double luminance = textures[hit.surface].Luminance(hit.u, hit.v);
          for (int c = 0; c < 3; ++c) acc[c] += surface.tint[c] * luminance;
        }
      }
      float* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(acc[c] * weight);
    }
  }
  if (Listed(options.blurred_frames, frame)) Blur(&rgb, width, height, options.blur_sigma_px);
  const double gain = FrameGain(options, frame, frame_count);
  if (options.noise_grey > 0.0) {
    const double noise = options.noise_grey / 255.0;
    for (size_t i = 0; i < rgb.size(); ++i) {
      // Noise is added after the gain, so brightness changes do not scale it. i counts channel
      // values, which gives each colour channel its own noise.
      image.pixels[i] = Quantise(rgb[i] * gain + noise * NoiseSample(options.seed, frame, i));
    }
  } else {
    for (size_t i = 0; i < rgb.size(); ++i) image.pixels[i] = Quantise(rgb[i] * gain);
  }
  return image;
}

bool RenderSequence(const Scene& scene, const std::vector<Camera>& cameras,
                    const RenderOptions& options, const std::filesystem::path& folder,
                    RenderReport* report, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    *error = "cannot create " + folder.string() + ": " + code.message();
    return false;
  }
  // A stale ground-truth file would mark a half-written sequence as complete.
  const std::filesystem::path truth_path = folder / kGroundTruthFileName;
  std::filesystem::remove(truth_path, code);

  const int count = static_cast<int>(cameras.size());
  std::vector<Camera> written;
  for (int frame = 0; frame < count; ++frame) {
    // Missing frames still count in `count` and the others keep their numbers, so leaving one out
    // does not shift the ramp, flicker or noise of the rest.
    if (Listed(options.missing_frames, frame)) {
      std::filesystem::remove(folder / cameras[frame].name, code);  // left by an earlier render
      continue;
    }
    const Rgb8Image image = RenderFrame(scene, cameras[frame], options, frame, count);
    // Stopping here keeps the pictures written so far but skips the ground-truth file, and the
    // report stays unfilled.
    if (!WritePng(folder / cameras[frame].name, image, error)) return false;
    written.push_back(cameras[frame]);
  }
  if (!WriteCameraFile(truth_path, written, error)) return false;
  report->frames_written = static_cast<int>(written.size());
  report->ground_truth = truth_path;
  report->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace tirn::kit
