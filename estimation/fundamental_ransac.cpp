// Robust fundamental-matrix fit through OpenCV 4, with the point-count cases the library treats apart.
#include "estimation/fundamental_ransac.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>

namespace tirn {

double EpipolarRansacError(const Eigen::Matrix3d& F, const Eigen::Vector2d& p1,
                           const Eigen::Vector2d& p2) {
  // Line of p1 in the second picture and distance of p2 from it.
  double a = F(0, 0) * p1.x() + F(0, 1) * p1.y() + F(0, 2);
  double b = F(1, 0) * p1.x() + F(1, 1) * p1.y() + F(1, 2);
  double c = F(2, 0) * p1.x() + F(2, 1) * p1.y() + F(2, 2);
  const double d2 = p2.x() * a + p2.y() * b + c;
  const double s2 = 1.0 / (a * a + b * b);
  // Line of p2 in the first picture and distance of p1 from it.
  a = F(0, 0) * p2.x() + F(1, 0) * p2.y() + F(2, 0);
  b = F(0, 1) * p2.x() + F(1, 1) * p2.y() + F(2, 1);
  c = F(0, 2) * p2.x() + F(1, 2) * p2.y() + F(2, 2);
  const double d1 = p1.x() * a + p1.y() * b + c;
  const double s1 = 1.0 / (a * a + b * b);
  return std::max(d1 * d1 * s1, d2 * d2 * s2);
}

FundamentalRansacResult FitFundamentalRansac(const std::vector<Eigen::Vector2d>& points1,
                                             const std::vector<Eigen::Vector2d>& points2,
                                             double max_distance, double confidence) {
  FundamentalRansacResult result;
  const size_t n = std::min(points1.size(), points2.size());
  if (n < static_cast<size_t>(kMinFundamentalPairs)) return result;

  std::vector<cv::Point2f> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = cv::Point2f(static_cast<float>(points1[i].x()), static_cast<float>(points1[i].y()));
    b[i] = cv::Point2f(static_cast<float>(points2[i].x()), static_cast<float>(points2[i].y()));
  }
  const bool library_ransac = n >= static_cast<size_t>(kMinOpenCvRansacPairs);
  cv::Mat mask;
  cv::Mat F;
  try {
    F = cv::findFundamentalMat(a, b, library_ransac ? cv::FM_RANSAC : cv::FM_LMEDS, max_distance,
                               confidence, mask);
  } catch (const cv::Exception&) {
    return result;  // degenerate input the library refuses
  }
  // Anything but one 3x3 answer is no estimate; the mask is then not trusted either.
  if (F.rows != 3 || F.cols != 3) return result;

  Eigen::Matrix3d Fe;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Fe(r, c) = F.at<double>(r, c);

  result.inliers.assign(n, 0);
  if (library_ransac && mask.total() == n) {
    for (size_t i = 0; i < n; ++i) result.inliers[i] = mask.at<uchar>(static_cast<int>(i)) ? 1 : 0;
  } else {
    const double limit = max_distance * max_distance;
    for (size_t i = 0; i < n; ++i) {
      // The single-precision points, as the library saw them.
      const Eigen::Vector2d p1(a[i].x, a[i].y), p2(b[i].x, b[i].y);
      result.inliers[i] = EpipolarRansacError(Fe, p1, p2) <= limit ? 1 : 0;
    }
  }
  result.F = Fe;
  result.found = true;
  return result;
}

}  // namespace tirn
