// Robust fundamental-matrix fit through OpenCV 4, with the point-count cases the library treats apart.
#include "estimation/fundamental_ransac.h"

#include <algorithm>

#include "estimation/vision_library.h"

namespace tirn {

double EpipolarRansacError(const Mat3& F, const Vec2& p1, const Vec2& p2) {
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

namespace {

// Judges the single-precision points, as the library saw them.
void MarkInliers(const Mat3& F, const VisionPoints& a,
                 const VisionPoints& b, double max_distance,
                 std::vector<uint8_t>& inliers) {
  const double limit = max_distance * max_distance;
  for (size_t i = 0; i < a.size(); ++i) {
    const Vec2 p1(a[i].x(), a[i].y()), p2(b[i].x(), b[i].y());
    inliers[i] = EpipolarRansacError(F, p1, p2) <= limit ? 1 : 0;
  }
}

// Eight-point fit of the pairs a[idx[k]], b[idx[k]]; false when the library finds none.
bool EightPoint(const VisionPoints& a, const VisionPoints& b,
                const std::vector<size_t>& idx, Mat3& F) {
  VisionPoints sa, sb;
  for (size_t i : idx) {
    sa.push_back(a[i]);
    sb.push_back(b[i]);
  }
  return FitFundamentalEightPointWithLibrary(sa, sb, F);
}

// Too few pairs for the library's RANSAC, whose least-median substitute cannot tell the three
// seven-point answers apart while the median still falls among the sample: every subset of eight
// pairs (at most 3003 of 14) is fitted instead, and the one with the most pairs within
// `max_distance` wins, ties going to the smaller error sum. The search ends early at a subset
// that explains every pair.
bool BestEightPointSubset(const VisionPoints& a, const VisionPoints& b,
                          double max_distance, Mat3& best_F,
                          std::vector<uint8_t>& best_inliers) {
  const size_t n = a.size();
  const size_t k = static_cast<size_t>(kMinFundamentalPairs);
  const double limit = max_distance * max_distance;
  std::vector<size_t> idx(k);
  for (size_t i = 0; i < k; ++i) idx[i] = i;
  size_t best_count = 0;
  double best_error = 0.0;
  bool found = false;
  std::vector<uint8_t> inliers(n);
  while (true) {
    Mat3 F;
    if (EightPoint(a, b, idx, F)) {
      size_t count = 0;
      double error = 0.0;
      for (size_t i = 0; i < n; ++i) {
        const double e = EpipolarRansacError(F, Vec2(a[i].x(), a[i].y()),
                                             Vec2(b[i].x(), b[i].y()));
        inliers[i] = e <= limit ? 1 : 0;
        if (inliers[i]) {
          ++count;
          error += e;
        }
      }
      if (!found || count > best_count || (count == best_count && error < best_error)) {
        found = true;
        best_count = count;
        best_error = error;
        best_F = F;
        best_inliers = inliers;
      }
      if (best_count == n) break;  // nothing can explain more pairs
    }
    // Next combination in lexicographic order.
    size_t j = k;
    while (j > 0 && idx[j - 1] == n - k + (j - 1)) --j;
    if (j == 0) break;
    ++idx[j - 1];
    for (size_t m = j; m < k; ++m) idx[m] = idx[m - 1] + 1;
  }
  return found;
}

}  // namespace

FundamentalRansacResult FitFundamentalRansac(const std::vector<Vec2>& points1,
                                             const std::vector<Vec2>& points2,
                                             double max_distance, double confidence) {
  FundamentalRansacResult result;
  const size_t n = std::min(points1.size(), points2.size());
  if (n < static_cast<size_t>(kMinFundamentalPairs)) return result;

  VisionPoints a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = points1[i].cast<float>();
    b[i] = points2[i].cast<float>();
  }
  Mat3 Fe;
  result.inliers.assign(n, 0);
  if (n >= static_cast<size_t>(kMinOpenCvRansacPairs)) {
    std::vector<uint8_t> mask;
    if (!FitFundamentalRansacWithLibrary(a, b, max_distance, confidence, Fe, mask)) {
      return FundamentalRansacResult();
    }
    if (mask.size() == n) {
      result.inliers = mask;
    } else {
      MarkInliers(Fe, a, b, max_distance, result.inliers);
    }
  } else if (!BestEightPointSubset(a, b, max_distance, Fe, result.inliers)) {
    return FundamentalRansacResult();
  }
  // The best sample's matrix places the epipolar lines of good points a noise-dependent distance
  // off: refit on all inliers and judge every pair again.
  std::vector<size_t> inlier_index;
  for (size_t i = 0; i < n; ++i)
    if (result.inliers[i]) inlier_index.push_back(i);
  Mat3 refit;
  if (inlier_index.size() >= static_cast<size_t>(kMinFundamentalPairs) &&
      EightPoint(a, b, inlier_index, refit)) {
    std::vector<uint8_t> judged(n);
    MarkInliers(refit, a, b, max_distance, judged);
    // Kept unless it explains fewer pairs than the sample's matrix did.
    if (std::count(judged.begin(), judged.end(), 1) >= static_cast<long>(inlier_index.size())) {
      Fe = refit;
      result.inliers.swap(judged);
    }
  }
  result.F = Fe;
  result.found = true;
  return result;
}

}  // namespace tirn
