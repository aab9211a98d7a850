// Times SIFT key detection per frame at 640x360 and 1280x720 against OpenCV's SIFT on the same
// picture at equal work, thread for thread (one thread each by the thread's CPU time, and the
// detector's two worker threads against OpenCV on two by the wall clock, both the median of runs
// taken in turn), and prints the times, their ratios, the key counts and descriptor lengths.
// Equal work: both sides start from the same 8-bit grey picture and convert it to floating point
// inside their timers; OpenCV's SIFT always doubles the picture for its first octave, so the
// sides are compared twice, both starting at the picture's own size (OpenCV given the half-size
// picture, which its doubling brings back to the full size) and both doubling it (ours given the
// picture doubled the way OpenCV doubles it, inside its timer). Both use the same allocator
// settings (no return of freed memory to the system between runs, see main), and each side runs
// once untimed before the timed runs, so neither pays page faults the other does not.
// Then times the matching of the keys of two overlapping pictures (the matchers' ratio-tested
// kd-tree search, the tree's construction included) against OpenCV's brute-force two-nearest
// search with the same ratio test on the same descriptors: both on one thread, by that thread's
// CPU time, the median of runs taken in turn. Prints the machine's load and the process's CPU
// seconds beside the figures.
// Optional arguments: picture files to time instead of the drawn texture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <malloc.h>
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
#include "support/bench_process.h"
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
  first();  // untimed: buffers and tables made, pages touched
  second();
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
  first();  // untimed, as above
  second();
  for (int i = 0; i < kRuns; ++i) {
    a.push_back(wall(first));
    b.push_back(wall(second));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[kRuns / 2], b[kRuns / 2]};
}

// The picture doubled each way by linear interpolation, as OpenCV's SIFT doubles its input.
cv::Mat Doubled(const cv::Mat& bytes) {
  cv::Mat doubled;
  cv::resize(bytes, doubled, cv::Size(bytes.cols * 2, bytes.rows * 2), 0, 0, cv::INTER_LINEAR);
  return doubled;
}

// One comparison at equal work: ours detects on `ours_bytes`, OpenCV on `cv_bytes` (whose first
// octave it doubles). Both convert their 8-bit input inside their timers.
void CompareAtEqualWork(const std::string& name, const char* how, const cv::Mat& ours_bytes,
                        const cv::Mat& cv_bytes, bool ours_doubles) {
  size_t ours = 0, descriptor_length = 0;
  auto ours_input = [&] { return ToFloatGray(ours_doubles ? Doubled(ours_bytes) : ours_bytes); };
  auto ours_serial = [&] {
    const cv::Mat input = ours_doubles ? Doubled(ours_bytes) : ours_bytes;
    CSimpleImage<float> grey;
    grey.Create(input.cols, input.rows, 1);
    for (int y = 0; y < input.rows; ++y) {
      float* row = grey.pixels.data() + static_cast<size_t>(y) * grey.stride;
      for (int x = 0; x < input.cols; ++x) row[x] = input.at<uint8_t>(y, x) / 255.0f;
    }
    const std::vector<SiftRawKeypoint> keys =
        DetectSiftKeypoints(std::move(grey), 1, tirn::SiftWorkers::kInline);
    ours = keys.size();
    descriptor_length = keys.empty() ? 0 : keys.front().descriptor.size();
  };
  auto ours_workers = [&] {
    SIFT::SIFTKeyGen generator;
    std::vector<SIFT::CKeypoint*> keys;
    generator.GenerateKeys(ours_input(), keys);
    for (SIFT::CKeypoint* k : keys) delete k;
  };
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> cv_keys;
  cv::Mat descriptors;
  auto cv_run = [&] { sift->detectAndCompute(cv_bytes, cv::noArray(), cv_keys, descriptors); };
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const auto [t_serial, t_cv1] = MedianCpuSecondsInTurn(ours_serial, cv_run);
  cv::setNumThreads(2);
  const auto [t_ours, t_cv2] = MedianWallSecondsInTurn(ours_workers, cv_run);
  cv::setNumThreads(threads);
  const int first_octave = ours_doubles ? 2 : 1;
  std::printf("%-22s %5dx%-5d  %s: first octave %dx%d on both sides\n", name.c_str(),
              ours_bytes.cols, ours_bytes.rows, how, ours_bytes.cols * first_octave,
              ours_bytes.rows * first_octave);
  std::printf("%-22s %11s  ours        %7.1f ms on one thread, %7.1f ms with its two workers (%zu "
              "keys, %zu values each)\n", "", "", 1000 * t_serial, 1000 * t_ours, ours,
              descriptor_length);
  std::printf("%-22s %11s  OpenCV SIFT %7.1f ms on one thread, %7.1f ms on two (%zu keys, %d "
              "values each)\n", "", "", 1000 * t_cv1, 1000 * t_cv2, cv_keys.size(), descriptors.cols);
  std::printf("%-22s %11s  ratio ours / OpenCV: %.2f (one thread each), %.2f (two threads each); "
              "%s, process CPU %.1f s so far\n", "", "", t_serial / t_cv1, t_ours / t_cv2,
              tirn::bench::MachineConditions().c_str(),
              static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
}

void Compare(const std::string& name, const cv::Mat& bytes) {
  cv::Mat half;
  cv::resize(bytes, half, cv::Size(bytes.cols / 2, bytes.rows / 2), 0, 0, cv::INTER_AREA);
  CompareAtEqualWork(name, "both at the picture's size (OpenCV given the half-size picture)",
                     bytes, half, false);
  CompareAtEqualWork(name, "both doubling the picture", bytes, bytes, true);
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
  // Freed memory stays with the process and large blocks come from the heap rather than fresh
  // mappings, the same for both sides: with the library's adaptive thresholds, whichever side
  // allocated a large buffer first paid for mapping and faulting it in on every run.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The tracking manager's defaults: quality 70, 1000 keys, spacing 9, filter on.
  SIFTMatcher().SetParameters(70, 1000, 9, 1);
  SiftSettings().showtimings = false;
  std::printf("SIFT detection and matching, median of %d runs taken in turn: one thread by its CPU "
              "time, two threads by the wall clock; %s\n", kRuns, tirn::bench::MachineConditions().c_str());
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
  Compare("texture", DrawTexture(640, 360, 1));
  Compare("texture", DrawTexture(1280, 720, 2));
  CompareMatching("texture", DrawTexture(640 + 8, 480 + 8, 3), 8);
  CompareMatching("texture", DrawTexture(1280 + 8, 720 + 8, 4), 8);
  return 0;
}
