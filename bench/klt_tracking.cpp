// KLT selection and tracking through a synthetic textured sequence with a known per-frame shift,
// against OpenCV's goodFeaturesToTrack + calcOpticalFlowPyrLK on the same frames, at equal
// settings and at OpenCV's defaults. Prints frames per second, their ratio and the mean tracking
// error against the known motion. Optional arguments: the number of runs (5), then a picture
// width and a feature count to keep only that row, then `tirn` or `cv` to run only that side at
// equal settings (for a profiler).
//
// Both sides run under the same allocator behaviour: the C library is told to keep freed memory
// (no trimming, no separate mappings for large blocks) before either side runs, and each side
// keeps its own buffers from frame to frame (TIRN its pyramid shelf, OpenCV its pyramid and mask
// images). Without that, a side that allocates fresh images every frame pays a page fault per
// page touched, which measures the machine's memory manager rather than the tracker.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/parallel_for.h"
#include "tracking/klt/klt.h"

namespace {

// The CPU time of the calling thread: both sides run on it alone, so other work on a shared
// machine changes the figures little.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};

struct Frame {
  std::vector<unsigned char> pixels;
  double shift_x, shift_y;  // where the texture's origin sits in this frame
};

// A band-limited texture (plane waves with periods of 12 to 40 px) moved by a known, slowly
// wobbling amount per frame. Each wave is separable in x and y, so a frame costs two table
// lookups per wave and pixel.
std::vector<Frame> RenderSequence(int cols, int rows, int count) {
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Wave> waves;
  for (int k = 0; k < 32; ++k) {
    const double angle = 2.0 * M_PI * unit(rng);
    const double period = 12.0 + 28.0 * unit(rng);
    waves.push_back({std::cos(angle) / period, std::sin(angle) / period, 2.0 * M_PI * unit(rng),
                     200.0 / 32 * (0.5 + unit(rng))});
  }
  std::vector<Frame> frames;
  std::vector<double> value(static_cast<size_t>(cols) * rows);
  std::vector<double> cx(cols), sx(cols), cy(rows), sy(rows);
  for (int f = 0; f < count; ++f) {
    Frame frame;
    frame.shift_x = 1.37 * f + 0.6 * std::sin(0.4 * f);
    frame.shift_y = -0.71 * f + 0.5 * std::cos(0.3 * f);
    std::fill(value.begin(), value.end(), 128.0);
    for (const Wave& w : waves) {
      // cos(a + b) = cos a cos b - sin a sin b, with a from the column and b from the row.
      for (int x = 0; x < cols; ++x) {
        const double a = 2.0 * M_PI * w.fx * (x - frame.shift_x);
        cx[x] = w.amplitude * std::cos(a);
        sx[x] = w.amplitude * std::sin(a);
      }
      for (int y = 0; y < rows; ++y) {
        const double b = 2.0 * M_PI * w.fy * (y - frame.shift_y) + w.phase;
        cy[y] = std::cos(b);
        sy[y] = std::sin(b);
      }
      for (int y = 0; y < rows; ++y) {
        double* row = value.data() + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x) row[x] += cx[x] * cy[y] - sx[x] * sy[y];
      }
    }
    frame.pixels.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i)
      frame.pixels[i] = static_cast<unsigned char>(std::clamp(std::round(value[i]), 0.0, 255.0));
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct Result {
  double fps = 0;
  double mean_error = 0;   // px, tracked features against the known frame-to-frame motion
  double tracked_per_frame = 0;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Accumulates the tracking error of the features that stayed live from one frame to the next.
struct ErrorTally {
  double sum = 0;
  long count = 0;
  void Add(double dx, double dy) {
    sum += std::hypot(dx, dy);
    ++count;
  }
  Result Finish(double seconds, size_t pairs) const {
    Result r;
    r.fps = pairs / seconds;
    r.mean_error = count ? sum / count : 0;
    r.tracked_per_frame = static_cast<double>(count) / pairs;
    return r;
  }
};

// TIRN as the sequence tracker runs it: each frame's pyramids built once and used for the pair
// that ends there, the pair that starts there and the refill on it. With `recompute` the library
// entries on bytes instead: every frame smoothed and differentiated three times (the former way).
// `levels`: 2 is the tracker's own pyramid (two levels, the second a quarter of the picture's
// size); 1 tracks on the picture alone.
Result RunKlt(const std::vector<Frame>& frames, int cols, int rows, int features, bool recompute,
              int levels) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  if (levels != tc->nPyramidLevels) {
    tc->nPyramidLevels = levels;
    KLTUpdateTCBorder(tc.get());
  }
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(features));
  const tirn::KltPyramidRecipe recipe = tirn::KltPyramidRecipeOf(tc.get());
  tirn::KltPyramidShelf shelf;  // the tracker's pyramids are reused from frame to frame as well
  std::vector<float> px(features), py(features);
  std::vector<int> pval(features);
  ErrorTally tally;
  double seconds = 0;

  auto t0 = Clock::now();
  tirn::KltImagePyramids previous;
  if (recompute) {
    SelectGoodFeatures(tc.get(), frames[0].pixels.data(), cols, rows, fl.get());
  } else {
    previous = tirn::BuildKltImagePyramids(recipe, frames[0].pixels.data(), cols, rows, &shelf);
    tirn::KltSelectGoodFeaturesOn(tc.get(), previous, fl.get());
  }
  seconds += Seconds(t0, Clock::now());
  for (size_t f = 1; f < frames.size(); ++f) {
    for (int i = 0; i < features; ++i) {
      px[i] = fl->features[i]->x;
      py[i] = fl->features[i]->y;
      pval[i] = fl->features[i]->val;
    }
    t0 = Clock::now();
    tirn::KltImagePyramids current;
    if (recompute) {
      KLTTrackFeatures(tc.get(), frames[f - 1].pixels.data(), frames[f].pixels.data(), cols, rows,
                       fl.get());
    } else {
      current = tirn::BuildKltImagePyramids(recipe, frames[f].pixels.data(), cols, rows, &shelf);
      tirn::KltTrackFeaturesOnPyramids(tc.get(), previous, current, fl.get());
    }
    seconds += Seconds(t0, Clock::now());
    const double mx = frames[f].shift_x - frames[f - 1].shift_x;
    const double my = frames[f].shift_y - frames[f - 1].shift_y;
    for (int i = 0; i < features; ++i) {
      const KLTFeature* k = fl->features[i];
      if (pval[i] < 0 || k->val != kltTracked) continue;
      tally.Add(k->x - px[i] - mx, k->y - py[i] - my);
    }
    t0 = Clock::now();
    if (recompute) {
      ReplaceLostFeatures(tc.get(), frames[f].pixels.data(), cols, rows, fl.get());
    } else {
      tirn::KltReplaceLostFeaturesOn(tc.get(), current, fl.get());
      shelf.Put(std::move(previous.image));
      shelf.Put(std::move(previous.gradx));
      shelf.Put(std::move(previous.grady));
      previous = std::move(current);
    }
    seconds += Seconds(t0, Clock::now());
  }
  return tally.Finish(seconds, frames.size() - 1);
}

// The tracking settings of one OpenCV run: window, pyramid levels (maxLevel + 1), iterations and
// the step below which the iteration stops (OpenCV compares the step's length).
struct OpenCvSettings {
  int window;
  int levels;
  int iterations;
  double stop_px;
};

// OpenCV with the same frames and feature count: lost points are refilled each frame away from
// the live ones, as the KLT replacement does, and each frame's pyramid is built once.
Result RunOpenCv(const std::vector<Frame>& frames, int cols, int rows, int features,
                 const OpenCvSettings& settings) {
  const double min_distance = 10;  // the KLT context's default spacing
  auto mat = [&](size_t f) {
    return cv::Mat(rows, cols, CV_8UC1, const_cast<unsigned char*>(frames[f].pixels.data()));
  };
  const cv::Size window(settings.window, settings.window);
  const int max_level = settings.levels - 1;
  const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                              settings.iterations, settings.stop_px);
  std::vector<cv::Point2f> points;
  ErrorTally tally;
  double seconds = 0;
  auto t0 = Clock::now();
  cv::goodFeaturesToTrack(mat(0), points, features, 0.01, min_distance, cv::noArray(), 7);
  // The two pyramids and the mask are kept from frame to frame and refilled in place.
  std::vector<cv::Mat> previous, pyramid;
  cv::Mat mask;
  cv::buildOpticalFlowPyramid(mat(0), previous, window, max_level);
  seconds += Seconds(t0, Clock::now());
  std::vector<cv::Point2f> next;
  std::vector<unsigned char> status;
  std::vector<float> err;
  for (size_t f = 1; f < frames.size(); ++f) {
    t0 = Clock::now();
    cv::buildOpticalFlowPyramid(mat(f), pyramid, window, max_level);
    if (!points.empty())
      cv::calcOpticalFlowPyrLK(previous, pyramid, points, next, status, err, window, max_level,
                               stop);
    std::swap(previous, pyramid);
    seconds += Seconds(t0, Clock::now());
    const double mx = frames[f].shift_x - frames[f - 1].shift_x;
    const double my = frames[f].shift_y - frames[f - 1].shift_y;
    std::vector<cv::Point2f> kept;
    for (size_t i = 0; i < points.size(); ++i) {
      if (!status[i] || next[i].x < 0 || next[i].y < 0 || next[i].x > cols - 1 ||
          next[i].y > rows - 1)
        continue;
      tally.Add(next[i].x - points[i].x - mx, next[i].y - points[i].y - my);
      kept.push_back(next[i]);
    }
    t0 = Clock::now();
    const int lost = features - static_cast<int>(kept.size());
    if (lost > 0) {
      mask.create(rows, cols, CV_8UC1);
      mask.setTo(cv::Scalar(255));
      for (const cv::Point2f& p : kept) cv::circle(mask, p, static_cast<int>(min_distance), 0, -1);
      std::vector<cv::Point2f> fresh;
      cv::goodFeaturesToTrack(mat(f), fresh, lost, 0.01, min_distance, mask, 7);
      kept.insert(kept.end(), fresh.begin(), fresh.end());
    }
    seconds += Seconds(t0, Clock::now());
    points = kept;
  }
  return tally.Finish(seconds, frames.size() - 1);
}

// The median run by frames per second.
Result Median(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.fps < b.fps; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int only_width = argc > 2 ? std::atoi(argv[2]) : 0;
  const int only_features = argc > 3 ? std::atoi(argv[3]) : 0;
  const std::string only_side = argc > 4 ? argv[4] : "";
  if (!only_side.empty() && only_side != "tirn" && only_side != "cv") {
    std::fprintf(stderr, "usage: bench_klt_tracking [RUNS [WIDTH FEATURES [tirn|cv]]]\n");
    return 2;
  }
  SetKLTVerbosity(0);
  // One thread on both sides. The tracker spreads its features over the worker pool, whose
  // threads the calling thread's CPU clock would not see: it runs them on the calling thread.
  cv::setNumThreads(1);
  tirn::SetWorkerThreads(1);
  // Freed memory stays with the process for both sides (see the top of the file).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  const OpenCvSettings defaults{21, 4, 30, 0.01};
  std::printf(
      "KLT selection + tracking against OpenCV goodFeaturesToTrack + calcOpticalFlowPyrLK, one\n"
      "thread each, median of %d runs taken in turn; frames per second of the thread's CPU time.\n"
      "Same allocation on both sides: freed memory is kept by the allocator and each side reuses\n"
      "its own images from frame to frame.\n"
      "Every frame: track from the previous frame, then refill the lost features away from the\n"
      "live ones.\n"
      "- tirn: as the sequence tracker runs it (each frame's smoothed image, gradients and\n"
      "  pyramids built once); 'recompute': the library's byte entries, which build them again\n"
      "  for every call (three times per frame).\n"
      "- equal settings (the tracker's own): 7x7 window, at most 10 iterations, stop when the\n"
      "  step falls below 0.1 px (tirn: both components; OpenCV: its length); spacing 10 px;\n"
      "  levels: 2 (tirn's own: the second level a quarter of the picture's size, OpenCV's a\n"
      "  half, its only spacing) or 1 (the picture alone, no pyramid).\n"
      "- OpenCV defaults (reference): 21x21 window, 4 levels, 30 iterations, 0.01 px.\n\n",
      runs);
  std::printf("%-10s %8s %6s | %9s %9s | %9s %9s | %9s | %10s %10s %10s | %8s %8s\n", "size",
              "features", "levels", "tirn fps", "recompute", "cv equal", "cv deflt", "tirn/cv=",
              "tirn err", "cv= err", "cv dft err", "tirn live", "cv= live");
  const struct {
    int cols, rows, frames;
  } sizes[] = {{640, 360, 40}, {1280, 720, 20}};
  for (const auto& size : sizes) {
    if (only_width > 0 && size.cols != only_width) continue;
    const std::vector<Frame> frames = RenderSequence(size.cols, size.rows, size.frames);
    for (int features : {500, 1500}) {
      if (only_features > 0 && features != only_features) continue;
      for (int levels : {2, 1}) {
        const OpenCvSettings equal{7, levels, 10, 0.1};
        std::vector<Result> tirn, recompute, cv_equal, cv_default;
        const bool all = only_side.empty();
        for (int run = 0; run < runs; ++run) {
          if (all || only_side == "tirn")
            tirn.push_back(RunKlt(frames, size.cols, size.rows, features, false, levels));
          if (all) recompute.push_back(RunKlt(frames, size.cols, size.rows, features, true, levels));
          if (all || only_side == "cv")
            cv_equal.push_back(RunOpenCv(frames, size.cols, size.rows, features, equal));
          if (all)
            cv_default.push_back(RunOpenCv(frames, size.cols, size.rows, features, defaults));
        }
        if (!all) {
          const Result r = Median(only_side == "tirn" ? tirn : cv_equal);
          std::printf("%4dx%-5d %8d %6d | %s only: %.1f fps\n", size.cols, size.rows, features,
                      levels, only_side.c_str(), r.fps);
          continue;
        }
        const Result t = Median(tirn), r = Median(recompute), ce = Median(cv_equal),
                     cd = Median(cv_default);
        std::printf(
            "%4dx%-5d %8d %6d | %9.1f %9.1f | %9.1f %9.1f | %9.2f | %10.4f %10.4f %10.4f | %8.0f "
            "%8.0f\n",
            size.cols, size.rows, features, levels, t.fps, r.fps, ce.fps, cd.fps, t.fps / ce.fps,
            t.mean_error, ce.mean_error, cd.mean_error, t.tracked_per_frame, ce.tracked_per_frame);
      }
    }
  }
  return 0;
}
