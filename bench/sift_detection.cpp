// Times SIFT key detection per frame at 640x480 and 1280x720 against OpenCV's SIFT on the same
// picture and prints both, their ratio and the key counts. Optional arguments: picture files to
// time instead of the drawn texture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "model/image_helpers.h"
#include "model/picture.h"
#include "tracking/sift_detector.h"
#include "tracking/sift_keygen.h"
#include "tracking/sift_matcher.h"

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

template <class F>
double FastestSeconds(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return *std::min_element(times.begin(), times.end());
}

void Compare(const std::string& name, const cv::Mat& bytes) {
  const FloatGrayImage grey = ToFloatGray(bytes);
  size_t ours = 0;
  const double t_ours = FastestSeconds([&] {
    SIFT::SIFTKeyGen generator;
    std::vector<SIFT::CKeypoint*> keys;
    generator.GenerateKeys(grey, keys);
    ours = keys.size();
    for (SIFT::CKeypoint* k : keys) delete k;
  });
  CSimpleImage<float> copy;
  copy.Create(grey.width, grey.height, 1);
  std::copy(grey.pixels.begin(), grey.pixels.end(), copy.pixels.begin());
  const double t_serial =
      FastestSeconds([&] { DetectSiftKeypoints(copy, 1, tirn::SiftWorkers::kInline); });

  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> cv_keys;
  cv::Mat descriptors;
  const double t_cv = FastestSeconds([&] { sift->detectAndCompute(bytes, cv::noArray(), cv_keys, descriptors); });
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const double t_cv1 = FastestSeconds([&] { sift->detectAndCompute(bytes, cv::noArray(), cv_keys, descriptors); });
  cv::setNumThreads(threads);

  std::printf("%-22s %5dx%-5d  ours %7.1f ms (%zu keys; %7.1f ms without worker threads)\n", name.c_str(),
              bytes.cols, bytes.rows, 1000 * t_ours, ours, 1000 * t_serial);
  std::printf("%-22s %11s  OpenCV SIFT %7.1f ms with %d threads, %7.1f ms on one (%zu keys)\n", "", "",
              1000 * t_cv, threads, 1000 * t_cv1, cv_keys.size());
  std::printf("%-22s %11s  ratio ours / OpenCV: %.2f (threads), %.2f (one thread)\n", "", "",
              t_ours / t_cv, t_ours / t_cv1);
}

}  // namespace

int main(int argc, char** argv) {
  // The tracking manager's defaults: quality 70, 1000 keys, spacing 9, filter on.
  SIFTMatcher().SetParameters(70, 1000, 9, 1);
  SiftSettings().showtimings = false;
  std::printf("SIFT detection, fastest of %d runs per picture\n", kRuns);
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
  return 0;
}
