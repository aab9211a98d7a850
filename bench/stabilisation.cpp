// Video stabilisation on a kit sequence shot with hand-shake: the 2D affine and homography routes
// (KLT tracks), the 3D route (the solved camera path, planar-impostor and constant-depth warps)
// and FFmpeg's deshake and vid.stab filters (where this FFmpeg has them) on the same pictures. For
// each, the remaining frame-to-frame jitter measured on the written pictures alone, and seconds
// per frame (wall and CPU); the machine's load and the CPU seconds of the whole run at the end.
//
// Jitter: between consecutive pictures, corners in the middle 60 % of the frame are tracked with
// OpenCV's pyramidal Lucas-Kanade and a similarity is fitted (RANSAC); the displacement it gives
// at a 5 x 5 grid of points over that middle area, followed through the frames, is high-passed
// (minus its Gaussian-smoothed self, sigma 4 frames); the figure is the RMS of what is left, in
// pixels. The unstabilised pictures are measured the same way. A second figure takes only the
// pairs between frames whose 2D smoothing window is whole (at least the range of 10 frames from
// both ends): near the ends the window shrinks and the first and last frames keep their own view,
// so there the jitter says how much shake the end handling leaves rather than how well the motion
// was fitted.
//
// Every route starts from the generator state a standalone `tirn-cli stabilise` run starts from
// (seed 1), so its figure is the one a user gets and does not depend on which routes ran before.
// The affine route's frame-pair fits draw RANSAC samples, so it is run again with seeds 2 to 5 to
// show how far its figure moves with the draws.
//
// Every route writes lossless PNG, so the jitter measure's corner tracker sees the same kind of
// pictures from each (lossy output at unequal qualities would add compression artefacts to some
// routes only), and the times include the same kind of encoding.
//
// Usage: bench_stabilisation [FRAMES [WIDTH HEIGHT]] (default 60 frames of 1280x720).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <random>
#include <string>
#include <vector>

#include "advanced/stabilisation_steps.h"
#include "base/math_types.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "solve/freemove_solve.h"
#include "solve/solve_services.h"
#include "support/bench_process.h"
#include "support/bench_runs.h"
#include "support/quiet_output.h"
#include "support/scene_kit.h"
#include "support/temp_folder.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/tracking_services.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tirn::bench::SecondsSince;

// Processor seconds of this process and of its finished children.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Per-axis noise smoothed over a frame or two: a hand holding a camera at 25 frames/s.
std::vector<double> ShakeSignal(int frames, double sigma, std::mt19937& random) {
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> raw(frames + 4), shake(frames);
  for (double& v : raw) v = white(random);
  for (int i = 0; i < frames; ++i) {
    shake[i] = sigma * (0.25 * raw[i] + 0.5 * raw[i + 2] + 0.25 * raw[i + 4]) / std::sqrt(0.375);
  }
  return shake;
}

// Turns every camera about its own centre by the shake and moves the centre a little.
void AddHandShake(std::vector<tirn::kit::Camera>& cameras, double rotation_sigma_rad,
                  double centre_sigma) {
  std::mt19937 random(2024);
  const int n = static_cast<int>(cameras.size());
  std::vector<double> axes[6];
  for (int a = 0; a < 3; ++a) axes[a] = ShakeSignal(n, rotation_sigma_rad, random);
  for (int a = 3; a < 6; ++a) axes[a] = ShakeSignal(n, centre_sigma, random);
  for (int i = 0; i < n; ++i) {
    tirn::kit::Camera& c = cameras[i];
    const Eigen::Vector3d centre = c.Centre() + Eigen::Vector3d(axes[3][i], axes[4][i], axes[5][i]);
    c.R = tirn::RotationFromEulerZYX(axes[0][i], axes[1][i], axes[2][i]) * c.R;
    c.t = -c.R * centre;
  }
}

// The pictures every route writes: lossless, whatever the route.
constexpr char kOutputExtension[] = ".png";
constexpr char kOutputFormatName[] = "PNG (lossless)";

// The seed of a standalone run, and the last seed of the affine route's spread (from 1 on).
constexpr uint32_t kUserSeed = 1;
constexpr uint32_t kLastSpreadSeed = 5;

// Frames from either end within which the 2D smoothing window is cut short.
constexpr int kShortWindowFrames = 10;

struct Jitter {
  double all_px = std::nan("");
  double whole_window_px = std::nan("");  // pairs of frames whose smoothing windows are whole
};

// The remaining jitter of a picture sequence, in pixels (see the top of the file).
Jitter MeasureJitter(const std::vector<std::string>& files) {
  constexpr int kGrid = 5;
  std::vector<std::vector<cv::Point2d>> motion;  // per frame pair, per grid point
  cv::Mat previous;
  cv::Rect middle;
  std::vector<cv::Point2f> grid;
  for (const std::string& file : files) {
    cv::Mat grey = cv::imread(file, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) return {};
    if (previous.empty()) {
      middle = cv::Rect(grey.cols / 5, grey.rows / 5, grey.cols * 3 / 5, grey.rows * 3 / 5);
      for (int gy = 0; gy < kGrid; ++gy) {
        for (int gx = 0; gx < kGrid; ++gx) {
          grid.emplace_back(middle.x + middle.width * gx / (kGrid - 1.0f),
                            middle.y + middle.height * gy / (kGrid - 1.0f));
        }
      }
    } else {
      std::vector<cv::Point2f> corners, moved;
      cv::Mat mask = cv::Mat::zeros(previous.size(), CV_8U);
      mask(middle).setTo(255);
      cv::goodFeaturesToTrack(previous, corners, 400, 0.01, 8, mask);
      std::vector<uchar> found;
      std::vector<float> error;
      std::vector<cv::Point2f> from, to;
      if (!corners.empty()) {
        cv::calcOpticalFlowPyrLK(previous, grey, corners, moved, found, error, cv::Size(21, 21), 3);
        for (size_t k = 0; k < corners.size(); ++k) {
          if (found[k]) {
            from.push_back(corners[k]);
            to.push_back(moved[k]);
          }
        }
      }
      std::vector<cv::Point2d> displacement(grid.size(), cv::Point2d(0, 0));
      if (from.size() >= 3) {
        const cv::Mat s = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::RANSAC, 1.0);
        if (!s.empty()) {
          for (size_t g = 0; g < grid.size(); ++g) {
            const double x = grid[g].x, y = grid[g].y;
            displacement[g] = {s.at<double>(0, 0) * x + s.at<double>(0, 1) * y + s.at<double>(0, 2) - x,
                               s.at<double>(1, 0) * x + s.at<double>(1, 1) * y + s.at<double>(1, 2) - y};
          }
        }
      }
      motion.push_back(displacement);
    }
    previous = grey;
  }
  // High-pass each grid point's displacement series.
  const double sigma = 4.0;
  const int n = static_cast<int>(motion.size());
  double sum = 0.0, whole_sum = 0.0;
  int count = 0, whole_count = 0;
  for (size_t g = 0; g < grid.size(); ++g) {
    for (int i = 0; i < n; ++i) {
      cv::Point2d smooth(0, 0);
      double weights = 0.0;
      for (int k = std::max(0, i - 12); k <= std::min(n - 1, i + 12); ++k) {
        const double w = std::exp(-(k - i) * (k - i) / (2 * sigma * sigma));
        smooth += w * motion[k][g];
        weights += w;
      }
      const cv::Point2d left = motion[i][g] - smooth / weights;
      sum += left.dot(left);
      ++count;
      // Pair i joins frames i and i + 1.
      if (i >= kShortWindowFrames && i + 1 <= n - kShortWindowFrames) {
        whole_sum += left.dot(left);
        ++whole_count;
      }
    }
  }
  Jitter jitter;
  jitter.all_px = std::sqrt(sum / count);
  if (whole_count > 0) jitter.whole_window_px = std::sqrt(whole_sum / whole_count);
  return jitter;
}

std::vector<std::string> NumberedFiles(const fs::path& folder, const std::string& prefix, int first,
                                       int count, const std::string& extension) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix.c_str(), first + i, extension.c_str());
    files.push_back((folder / name).string());
  }
  return files;
}

struct RouteResult {
  std::string name;
  Jitter jitter;
  double wall = 0.0, cpu = 0.0;        // the whole route
  double fit_wall = 0.0;               // motion fit and smoothing only
  int written = 0;
};

void PrintRow(const RouteResult& r, int frames) {
  std::printf("  %-28s %8.3f px %8.3f px   %8.4f s/frame (%5.1f frames/s)  cpu %8.4f s/frame   "
              "fit %7.4f s/frame   %d pictures\n",
              r.name.c_str(), r.jitter.all_px, r.jitter.whole_window_px, r.wall / frames, frames / r.wall, r.cpu / frames,
              r.fit_wall / frames, r.written);
}

RouteResult RunRoute(CameraMotion& model, const char* name, tirn::StabilisationSettings settings,
                     const fs::path& folder, uint32_t seed = kUserSeed) {
  RouteResult r;
  tirn::SeedRand15(seed);
  r.name = name;
  fs::create_directories(folder);
  settings.output_file = (folder / (std::string("out0000") + kOutputExtension)).string();
  const double cpu = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  tirn::PictureSequenceReport report;
  {
    tirn::test::QuietOutput quiet;
    tirn::RunMotionFiltering(model, settings);
    tirn::RunMotionCompensation(model, settings);
    r.fit_wall = SecondsSince(start);
    report = tirn::RunViewWarpingOutput(model, settings);
  }
  r.wall = SecondsSince(start);
  r.cpu = CpuSeconds(RUSAGE_SELF) - cpu;
  r.written = report.frames_written;
  r.jitter = MeasureJitter(NumberedFiles(folder, "out", 0, model.GetFrameCount(), kOutputExtension));
  return r;
}

// Whether this FFmpeg offers the filter.
bool FfmpegHasFilter(const std::string& filter) {
  const std::string command = "ffmpeg -hide_banner -filters 2>/dev/null | grep -qw '" + filter + "'";
  return std::system(command.c_str()) == 0;
}

// An FFmpeg route: its passes (each an ffmpeg argument list) run one after another, the last
// writing out0000.png ... into `folder`; its time and its children's CPU time cover every pass.
// Returns the route's figures, with no pictures written when it could not run.
RouteResult RunFfmpegRoute(const std::string& name, const std::string& filter, const fs::path& folder,
                           int frames, const std::vector<std::string>& passes) {
  RouteResult route;
  route.name = name;
  if (!FfmpegHasFilter(filter)) {
    std::printf("  %-28s not run (this FFmpeg has no %s filter)\n", name.c_str(), filter.c_str());
    return route;
  }
  fs::create_directories(folder);
  const double children = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  int status = 0;
  for (const std::string& pass : passes) {
    status = std::system(("ffmpeg -loglevel error -y " + pass).c_str());
    if (status != 0) break;
  }
  route.wall = SecondsSince(start);
  route.cpu = CpuSeconds(RUSAGE_CHILDREN) - children;
  if (status != 0) {
    std::printf("  %-28s not run (ffmpeg exit status %d)\n", name.c_str(), status);
    return route;
  }
  const std::vector<std::string> out = NumberedFiles(folder, "out", 0, frames, kOutputExtension);
  route.written = static_cast<int>(
      std::count_if(out.begin(), out.end(), [](const std::string& f) { return fs::exists(f); }));
  route.jitter = MeasureJitter(out);
  PrintRow(route, frames);
  return route;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  const int frames = argc > 1 ? std::max(8, std::atoi(argv[1])) : 60;
  const int width = argc > 3 ? std::atoi(argv[2]) : 1280;
  const int height = argc > 3 ? std::atoi(argv[3]) : 720;
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    manager->SetMode(1);  // KLT, as tirn-cli uses it
    manager->ApplyParameters();
  }

  PresetOptions options;
  options.frames = frames;
  options.width = width;
  options.height = height;
  SyntheticSequence sequence;
  std::string error;
  if (!MakePreset("sample", options, &sequence, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // About 0.35 degrees of turn and 1 % of the distance to the set, from frame to frame.
  AddHandShake(sequence.cameras, 0.35 * M_PI / 180.0, 0.02);
  TempFolder folder("tirn-bench-stabilisation");
  const fs::path shots = folder.path() / "shots";
  RenderReport rendered;
  if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, shots, &rendered, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> inputs = NumberedFiles(shots, "frame", 0, frames, ".png");

  // Tracks and the solved camera, as the user would have them before stabilising.
  CameraMotion model;
  double tracking = 0.0, solving = 0.0;
  bool solved = false;
  {
    tirn::test::QuietOutput quiet;
    auto start = Clock::now();
    model.SetupImageSequence({inputs.front(), 0, frames - 1, 1});
    model.TrackFeatures(-1, -1);
    const bool selected = model.SelectTracks() && model.SelectKeyFrames();
    tracking = SecondsSince(start);
    start = Clock::now();
    if (selected) {
      solved = tirn::bench::SolveFromDefaultFocal(&model);
    }
    solving = SecondsSince(start);
  }

  std::printf("Stabilisation of the kit sample (%d frames, %dx%d) with hand-shake; KLT tracks "
              "(%.2f s/frame), %s (%.2f s/frame); every route writes %s\n",
              frames, width, height, tracking / frames,
              solved ? "solved camera" : "camera solve FAILED", solving / frames, kOutputFormatName);
  std::printf("Jitter: RMS of the high-passed frame-to-frame image motion measured on the written "
              "pictures (px), over all frame pairs and over the pairs whose smoothing windows are "
              "whole (frames %d to %d). Times: wall and process CPU per frame, %s output included; 'fit' "
              "is the motion fit and smoothing alone. Threads: TIRN_THREADS or all processors.\n\n",
              kShortWindowFrames, frames - 1 - kShortWindowFrames, kOutputFormatName);

  RouteResult input;
  input.name = "input (no stabilisation)";
  input.jitter = MeasureJitter(inputs);
  std::printf("  %-28s %8.3f px %8.3f px\n", input.name.c_str(), input.jitter.all_px,
              input.jitter.whole_window_px);

  tirn::StabilisationSettings affine;
  affine.motion_model = tirn::kStabiliseAffine;
  const RouteResult affine_route = RunRoute(model, "2D affine, range 10", affine, folder.path() / "affine");
  PrintRow(affine_route, frames);
  tirn::StabilisationSettings homography;
  homography.motion_model = tirn::kStabiliseHomography;
  PrintRow(RunRoute(model, "2D homography, range 10", homography, folder.path() / "homography"),
           frames);
  if (solved) {
    tirn::StabilisationSettings planar;  // the dialog's defaults: weights 100, 100, 2
    PrintRow(RunRoute(model, "3D path, planar impostor", planar, folder.path() / "planar"), frames);
    tirn::StabilisationSettings depth;
    depth.view_warping = tirn::kWarpConstantDepth;
    PrintRow(RunRoute(model, "3D path, constant depth", depth, folder.path() / "depth"), frames);
  }

  // FFmpeg's filters with their defaults on the same pictures, writing PNG as well: deshake, and
  // vid.stab's two passes (motion detection into a file, then the smoothed transform), which take
  // planar YUV only (on packed RGB its detection stops on an assertion).
  const std::string frames_in = "'" + (shots / "frame%04d.png").string() + "'";
  const std::string out_pattern = std::string("out%04d") + kOutputExtension;
  const fs::path deshake_folder = folder.path() / "deshake";
  RunFfmpegRoute("ffmpeg deshake (defaults)", "deshake", deshake_folder, frames,
                 {"-framerate 25 -i " + frames_in + " -vf deshake -start_number 0 '" +
                  (deshake_folder / out_pattern).string() + "'"});
  const fs::path vidstab_folder = folder.path() / "vidstab";
  const std::string transforms = "'" + (vidstab_folder / "transforms.trf").string() + "'";
  const RouteResult vidstab = RunFfmpegRoute("ffmpeg vid.stab (defaults)", "vidstabdetect", vidstab_folder, frames,
                 {"-framerate 25 -i " + frames_in + " -vf format=yuv420p,vidstabdetect=result=" + transforms +
                      " -f null -",
                  "-framerate 25 -i " + frames_in + " -vf format=yuv420p,vidstabtransform=input=" + transforms +
                      " -start_number 0 '" + (vidstab_folder / out_pattern).string() + "'"});
  // The frame-pair fits draw their RANSAC samples from the process-wide sequence, so another seed
  // gives other draws; where two depth layers have about the same support the fits could settle
  // on either. The affine route again with other seeds shows how far its figure moves.
  std::vector<double> affine_whole = {affine_route.jitter.whole_window_px};
  std::printf("\n");
  for (uint32_t seed = kUserSeed + 1; seed <= kLastSpreadSeed; ++seed) {
    const RouteResult again =
        RunRoute(model, "2D affine again", affine, folder.path() / "affine", seed);
    std::printf("  2D affine with seed %u: %.3f px, whole windows %.3f px\n", seed,
                again.jitter.all_px, again.jitter.whole_window_px);
    affine_whole.push_back(again.jitter.whole_window_px);
  }
  std::sort(affine_whole.begin(), affine_whole.end());
  std::printf("  2D affine over seeds %u to %u, whole windows: %.3f to %.3f px (median %.3f)\n",
              kUserSeed, kLastSpreadSeed, affine_whole.front(), affine_whole.back(),
              affine_whole[affine_whole.size() / 2]);
  if (vidstab.written > 0 && vidstab.jitter.all_px > 0.0) {
    std::printf("  2D affine jitter / vid.stab's: %.3f (whole windows: %.3f; over the seeds %.3f to "
                "%.3f)\n",
                affine_route.jitter.all_px / vidstab.jitter.all_px,
                affine_route.jitter.whole_window_px / vidstab.jitter.whole_window_px,
                affine_whole.front() / vidstab.jitter.whole_window_px,
                affine_whole.back() / vidstab.jitter.whole_window_px);
  }
  std::printf("\n%s, process CPU %.1f s, FFmpeg's CPU %.1f s\n", tirn::bench::MachineConditions().c_str(),
              CpuSeconds(RUSAGE_SELF), CpuSeconds(RUSAGE_CHILDREN));
  return 0;
}
