// Times SIFT key detection per frame at 640x480 and 1280x720 against OpenCV's SIFT on the same
// picture, thread for thread (one thread each by the thread's CPU time, and the detector's two
// worker threads against OpenCV on two by the wall clock, both the median of runs taken in turn),
// and prints the times, their ratios, the key counts and descriptor lengths, and the share of
// OpenCV's time spent on work ours does not do (see Compare). Then times the matching
// of the keys of two overlapping pictures (the matchers' ratio-tested kd-tree search, the tree's
// construction included) against OpenCV's brute-force two-nearest search with the same ratio
// test on the same descriptors: both on one thread, by that thread's CPU time, the median of
// runs taken in turn.
// Optional arguments: picture files to time instead of the drawn texture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "tracking/match_records.h"
#include "tracking/matching/keypoint_matching.h"

#include "image/image_helpers.h"
#include "image/picture.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_keygen.h"
#include "tracking/sift/sift_matcher.h"

namespace {

// The machine may be shared: the fastest of several runs is the figure least disturbed by others.
constexpr int kRuns = 7;

// A grey texture of blobs of many sizes, the kind of picture a tracked plate shows.
cv::Mat DrawTexture(int width, int height, unsigned seed) {
  cv::Mat grey(height, width, CV_32F, cv::Scalar(0.5));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(0, width), py(0, height), size(1.5, 12.0), amp(-0.3, 0.3);
  const int blobs = width * height / 300;
  for (int i = 0; i < blobs; ++i) {
    const double cx = px(rng), cy = py(rng), s = size(rng), a = amp(rng);
    const int r = static_cast<int>(4 * s) + 1;
    for (int y = std::max(0, static_cast<int>(cy) - r); y < std::min(height, static_cast<int>(cy) + r); ++y)
      for (int x = std::max(0, static_cast<int>(cx) - r); x < std::min(width, static_cast<int>(cx) + r); ++x) {
        const double q = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (s * s);
        grey.at<float>(y, x) += static_cast<float>(a * std::exp(-0.5 * q));
      }
  }
  cv::Mat bytes;
  grey.convertTo(bytes, CV_8U, 255.0);
  return bytes;
}

FloatGrayImage ToFloatGray(const cv::Mat& bytes) {
  FloatGrayImage image;
  image.Create(bytes.rows, bytes.cols);
  for (int y = 0; y < bytes.rows; ++y)
    for (int x = 0; x < bytes.cols; ++x) image.rowTable[y][x] = bytes.at<uint8_t>(y, x) / 255.0f;
  return image;
}

// The CPU time of the calling thread: work that runs on it alone is timed with little
// disturbance from other load on a shared machine.
double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Median thread CPU seconds of kRuns runs of each of two tasks, run in turn.
template <class F, class G>
std::pair<double, double> MedianCpuSecondsInTurn(F&& first, G&& second) {
  std::vector<double> a, b;
  for (int i = 0; i < kRuns; ++i) {
    double start = ThreadCpuSeconds();
    first();
    a.push_back(ThreadCpuSeconds() - start);
    start = ThreadCpuSeconds();
    second();
    b.push_back(ThreadCpuSeconds() - start);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[kRuns / 2], b[kRuns / 2]};
}

// Median wall-clock seconds of kRuns runs of each of two tasks, run in turn, so that load from
// other work on a shared machine falls on both alike. For work spread over several threads, where
// the thread's own CPU time does not tell.
template <class F, class G>
std::pair<double, double> MedianWallSecondsInTurn(F&& first, G&& second) {
  std::vector<double> a, b;
  auto wall = [](auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < kRuns; ++i) {
    a.push_back(wall(first));
    b.push_back(wall(second));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[kRuns / 2], b[kRuns / 2]};
}

// The two sides do not do the same work: OpenCV's SIFT first doubles the picture (its first
// octave has four times the pixels) and describes every key with 128 values; ours starts from the
// picture itself and makes the descriptors printed below. Both are timed as they come, and
// OpenCV's share of work that ours does not do is measured apart: its detection without
// descriptors, and its detection on a picture of half the size each way, whose doubled first
// octave has the pixels of the original (a stand-in for detection without doubling).
void Compare(const std::string& name, const cv::Mat& bytes) {
  const FloatGrayImage grey = ToFloatGray(bytes);
  CSimpleImage<float> copy;
  copy.Create(grey.width, grey.height, 1);
  std::copy(grey.pixels.begin(), grey.pixels.end(), copy.pixels.begin());
  size_t ours = 0, descriptor_length = 0;
  auto ours_serial = [&] {
    const std::vector<SiftRawKeypoint> keys = DetectSiftKeypoints(copy, 1, tirn::SiftWorkers::kInline);
    ours = keys.size();
    descriptor_length = keys.empty() ? 0 : keys.front().descriptor.size();
  };
  auto ours_workers = [&] {
    SIFT::SIFTKeyGen generator;
    std::vector<SIFT::CKeypoint*> keys;
    generator.GenerateKeys(grey, keys);
    for (SIFT::CKeypoint* k : keys) delete k;
  };

  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> cv_keys;
  cv::Mat descriptors;
  cv::Mat half;
  cv::resize(bytes, half, cv::Size(bytes.cols / 2, bytes.rows / 2), 0, 0, cv::INTER_AREA);
  auto cv_full = [&] { sift->detectAndCompute(bytes, cv::noArray(), cv_keys, descriptors); };
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const auto [t_serial, t_cv1] = MedianCpuSecondsInTurn(ours_serial, cv_full);
  const size_t cv_count = cv_keys.size();
  const int cv_length = descriptors.cols;
  std::vector<cv::KeyPoint> detected;
  const auto [t_detect, t_half] = MedianCpuSecondsInTurn(
      [&] { sift->detect(bytes, detected); },
      [&] { sift->detectAndCompute(half, cv::noArray(), cv_keys, descriptors); });
  cv::setNumThreads(2);
  const auto [t_ours, t_cv2] = MedianWallSecondsInTurn(ours_workers, cv_full);
  cv::setNumThreads(threads);

  std::printf("%-22s %5dx%-5d  ours %7.1f ms on one thread, %7.1f ms with its two workers (%zu "
              "keys, %zu values each)\n",
              name.c_str(), bytes.cols, bytes.rows, 1000 * t_serial, 1000 * t_ours, ours,
              descriptor_length);
  std::printf("%-22s %11s  OpenCV SIFT %7.1f ms on one thread, %7.1f ms on two (%zu keys, %d "
              "values each)\n", "", "", 1000 * t_cv1, 1000 * t_cv2, cv_count, cv_length);
  std::printf("%-22s %11s  OpenCV's extra work, one thread: without descriptors %7.1f ms; on the "
              "half-size picture (no doubling) %7.1f ms\n", "", "", 1000 * t_detect, 1000 * t_half);
  std::printf("%-22s %11s  ratio ours / OpenCV: %.2f (one thread each), %.2f (two threads each)\n",
              "", "", t_serial / t_cv1, t_ours / t_cv2);
}

// The keys of a picture as the SIFT matcher makes them.
std::vector<SIFT::CKeypoint*> KeysOf(const cv::Mat& bytes) {
  SIFT::SIFTKeyGen generator;
  std::vector<SIFT::CKeypoint*> keys;
  generator.GenerateKeys(ToFloatGray(bytes), keys);
  return keys;
}

// The descriptors of keys as rows of a float matrix.
cv::Mat DescriptorRows(const std::vector<SIFT::CKeypoint*>& keys) {
  const int dimension = keys.empty() ? 0 : static_cast<int>(keys.front()->descriptor.size());
  cv::Mat rows(static_cast<int>(keys.size()), dimension, CV_32F);
  for (int i = 0; i < rows.rows; ++i)
    std::copy(keys[i]->descriptor.begin(), keys[i]->descriptor.end(), rows.ptr<float>(i));
  return rows;
}

// Matching of the keys of two views of one texture, `shift` pixels apart, both ways timed on one
// thread: the kd-tree search with its ratio test (squared distances at most 0.49 apart, as the
// matchers use it) and OpenCV's brute force with the same test on the same descriptors.
void CompareMatching(const std::string& name, const cv::Mat& wide, int shift) {
  const cv::Rect first(0, 0, wide.cols - shift, wide.rows - shift);
  const cv::Rect second(shift, shift / 2, wide.cols - shift, wide.rows - shift);
  std::vector<SIFT::CKeypoint*> a = KeysOf(wide(first).clone());
  std::vector<SIFT::CKeypoint*> b = KeysOf(wide(second).clone());
  size_t ours = 0;
  std::vector<std::pair<const SIFT::CKeypoint*, const SIFT::CKeypoint*>> our_pairs;
  const cv::Mat da = DescriptorRows(a), db = DescriptorRows(b);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::BFMatcher brute(cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> knn;
  const auto [t_ours, t_cv] = MedianCpuSecondsInTurn(
      [&] {
        std::vector<CMatch*> matches = MatchKeypoints(a, b, nullptr);
        ours = matches.size();
        our_pairs.clear();
        for (const CMatch* m : matches) our_pairs.emplace_back(m->first_key, m->second_key);
        tirn::DeleteMatches(matches);
      },
      [&] {
        knn.clear();
        brute.knnMatch(da, db, knn, 2);
      });
  std::map<const SIFT::CKeypoint*, const SIFT::CKeypoint*> ours_by_query(our_pairs.begin(),
                                                                        our_pairs.end());
  size_t theirs = 0, same = 0;
  for (const auto& m : knn) {
    // Squared distances, as the kd-tree search reports them.
    if (m.size() < 2 || m[0].distance * m[0].distance > 0.49f * m[1].distance * m[1].distance)
      continue;
    ++theirs;
    const auto found = ours_by_query.find(a[m[0].queryIdx]);
    same += found != ours_by_query.end() && found->second == b[m[0].trainIdx];
  }
  cv::setNumThreads(threads);
  std::printf("%-22s %5dx%-5d  matching %zu x %zu keys: ours %7.1f ms (%zu matches), OpenCV brute "
              "force %7.1f ms (%zu matches, %zu the same pairs); ratio %.2f\n",
              name.c_str(), first.width, first.height, a.size(), b.size(), 1000 * t_ours, ours,
              1000 * t_cv, theirs, same, t_ours / t_cv);
  for (SIFT::CKeypoint* k : a) delete k;
  for (SIFT::CKeypoint* k : b) delete k;
}

}  // namespace

int main(int argc, char** argv) {
  // The tracking manager's defaults: quality 70, 1000 keys, spacing 9, filter on.
  SIFTMatcher().SetParameters(70, 1000, 9, 1);
  SiftSettings().showtimings = false;
  std::printf("SIFT detection and matching, median of %d runs taken in turn: one thread by its CPU "
              "time, two threads by the wall clock\n", kRuns);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      tirn::Picture picture;
      if (!picture.Load(argv[i])) {
        std::printf("%s\n", picture.LastError().c_str());
        continue;
      }
      cv::Mat bytes(picture.Height(), picture.Width(), CV_8U);
      const std::vector<unsigned char> grey = ImageToNewGrayBuffer(picture);
      std::copy(grey.begin(), grey.end(), bytes.data);
      Compare(argv[i], bytes);
    }
    return 0;
  }
  Compare("texture", DrawTexture(640, 480, 1));
  Compare("texture", DrawTexture(1280, 720, 2));
  CompareMatching("texture", DrawTexture(640 + 8, 480 + 8, 3), 8);
  CompareMatching("texture", DrawTexture(1280 + 8, 720 + 8, 4), 8);
  return 0;
}
