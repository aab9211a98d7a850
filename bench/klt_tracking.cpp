// KLT selection and tracking through a synthetic textured sequence with a known per-frame shift,
// against OpenCV's goodFeaturesToTrack + calcOpticalFlowPyrLK on the same frames. Prints frames
// per second, their ratio and the mean tracking error against the known motion.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tracking/klt.h"

namespace {

using Clock = std::chrono::steady_clock;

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

Result RunKlt(const std::vector<Frame>& frames, int cols, int rows, int features,
              bool sequential) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->sequentialMode = sequential;
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(features));
  std::vector<float> px(features), py(features);
  std::vector<int> pval(features);
  double error_sum = 0;
  long error_count = 0;
  double seconds = 0;

  auto t0 = Clock::now();
  SelectGoodFeatures(tc.get(), frames[0].pixels.data(), cols, rows, fl.get());
  seconds += Seconds(t0, Clock::now());
  for (size_t f = 1; f < frames.size(); ++f) {
    for (int i = 0; i < features; ++i) {
      px[i] = fl->features[i]->x;
      py[i] = fl->features[i]->y;
      pval[i] = fl->features[i]->val;
    }
    t0 = Clock::now();
    KLTTrackFeatures(tc.get(), frames[f - 1].pixels.data(), frames[f].pixels.data(), cols, rows,
                     fl.get());
    const auto t1 = Clock::now();
    seconds += Seconds(t0, t1);
    const double mx = frames[f].shift_x - frames[f - 1].shift_x;
    const double my = frames[f].shift_y - frames[f - 1].shift_y;
    for (int i = 0; i < features; ++i) {
      const KLTFeature* k = fl->features[i];
      if (pval[i] < 0 || k->val != kltTracked) continue;
      error_sum += std::hypot(k->x - px[i] - mx, k->y - py[i] - my);
      ++error_count;
    }
    t0 = Clock::now();
    ReplaceLostFeatures(tc.get(), frames[f].pixels.data(), cols, rows, fl.get());
    seconds += Seconds(t0, Clock::now());
  }
  Result r;
  r.fps = (frames.size() - 1) / seconds;
  r.mean_error = error_count ? error_sum / error_count : 0;
  r.tracked_per_frame = static_cast<double>(error_count) / (frames.size() - 1);
  return r;
}

// OpenCV with the same frames and feature count: lost points are refilled each frame away from
// the live ones, as the KLT replacement does.
Result RunOpenCv(const std::vector<Frame>& frames, int cols, int rows, int features) {
  const double min_distance = 10;
  auto mat = [&](size_t f) {
    return cv::Mat(rows, cols, CV_8UC1, const_cast<unsigned char*>(frames[f].pixels.data()));
  };
  std::vector<cv::Point2f> points;
  double error_sum = 0;
  long error_count = 0;
  double seconds = 0;
  auto t0 = Clock::now();
  cv::goodFeaturesToTrack(mat(0), points, features, 0.01, min_distance, cv::noArray(), 7);
  seconds += Seconds(t0, Clock::now());
  // Like the KLT tracker in sequential mode, each frame's pyramid is built once.
  const cv::Size window(7, 7);
  const int levels = 3;
  std::vector<cv::Mat> previous;
  cv::buildOpticalFlowPyramid(mat(0), previous, window, levels);
  for (size_t f = 1; f < frames.size(); ++f) {
    std::vector<cv::Point2f> next;
    std::vector<unsigned char> status;
    std::vector<float> err;
    t0 = Clock::now();
    std::vector<cv::Mat> pyramid;
    cv::buildOpticalFlowPyramid(mat(f), pyramid, window, levels);
    if (!points.empty())
      cv::calcOpticalFlowPyrLK(previous, pyramid, points, next, status, err, window, levels);
    previous = std::move(pyramid);
    const auto t1 = Clock::now();
    seconds += Seconds(t0, t1);
    const double mx = frames[f].shift_x - frames[f - 1].shift_x;
    const double my = frames[f].shift_y - frames[f - 1].shift_y;
    std::vector<cv::Point2f> kept;
    for (size_t i = 0; i < points.size(); ++i) {
      if (!status[i] || next[i].x < 0 || next[i].y < 0 || next[i].x > cols - 1 ||
          next[i].y > rows - 1)
        continue;
      error_sum += std::hypot(next[i].x - points[i].x - mx, next[i].y - points[i].y - my);
      ++error_count;
      kept.push_back(next[i]);
    }
    t0 = Clock::now();
    const int lost = features - static_cast<int>(kept.size());
    if (lost > 0) {
      cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(255));
      for (const cv::Point2f& p : kept) cv::circle(mask, p, static_cast<int>(min_distance), 0, -1);
      std::vector<cv::Point2f> fresh;
      cv::goodFeaturesToTrack(mat(f), fresh, lost, 0.01, min_distance, mask, 7);
      kept.insert(kept.end(), fresh.begin(), fresh.end());
    }
    seconds += Seconds(t0, Clock::now());
    points = kept;
  }
  Result r;
  r.fps = (frames.size() - 1) / seconds;
  r.mean_error = error_count ? error_sum / error_count : 0;
  r.tracked_per_frame = static_cast<double>(error_count) / (frames.size() - 1);
  return r;
}

Result Faster(const Result& a, const Result& b) { return a.fps >= b.fps ? a : b; }

}  // namespace

int main() {
  SetKLTVerbosity(0);
  cv::setNumThreads(1);  // the KLT library runs on one thread
  std::printf("KLT selection + tracking vs OpenCV goodFeaturesToTrack + calcOpticalFlowPyrLK\n");
  std::printf("(single thread, best of 3 runs; every frame: track from the previous frame, then\n"
              " refill lost features; 'klt+seq' keeps each frame's pyramids for the next call;\n"
              " OpenCV: 7x7 window, 3 pyramid levels, pyramids built once per frame)\n\n");
  std::printf("%-10s %8s | %10s %10s %10s | %10s | %12s %12s | %10s %10s\n", "size", "features",
              "klt fps", "klt+seq", "opencv fps", "seq/opencv", "klt err px", "opencv err",
              "klt live", "cv live");
  const struct {
    int cols, rows, frames;
  } sizes[] = {{640, 360, 40}, {1280, 720, 20}};
  for (const auto& size : sizes) {
    const std::vector<Frame> frames = RenderSequence(size.cols, size.rows, size.frames);
    for (int features : {500, 1500}) {
      // Best of three runs: the figures should not depend on what else the machine does.
      Result plain, seq, cv;
      for (int run = 0; run < 3; ++run) {
        plain = Faster(plain, RunKlt(frames, size.cols, size.rows, features, false));
        seq = Faster(seq, RunKlt(frames, size.cols, size.rows, features, true));
        cv = Faster(cv, RunOpenCv(frames, size.cols, size.rows, features));
      }
      std::printf("%4dx%-5d %8d | %10.1f %10.1f %10.1f | %10.2f | %12.4f %12.4f | %10.0f %10.0f\n",
                  size.cols, size.rows, features, plain.fps, seq.fps, cv.fps, seq.fps / cv.fps,
                  seq.mean_error, cv.mean_error, seq.tracked_per_frame, cv.tracked_per_frame);
    }
  }
  return 0;
}
