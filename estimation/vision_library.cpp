// The few OpenCV routines the core calls.
#include "estimation/vision_library.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgproc.hpp>

namespace tirn {
namespace {

// Order is kept, so index i still names pair i in what the library returns; the inlier mask below
// relies on that.
std::vector<cv::Point2f> ToVisionPoints(const VisionPoints& points) {
  std::vector<cv::Point2f> out(points.size());
  for (size_t i = 0; i < points.size(); ++i) out[i] = cv::Point2f(points[i].x(), points[i].y());
  return out;
}

// Copies element by element because cv::Mat stores rows first and Eigen columns first by default.
// The caller checks for a 3x3 result beforehand; the read assumes doubles, which
// findFundamentalMat returns.
Mat3 ToMat3(const cv::Mat& F) {
  Mat3 Fe;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Fe(r, c) = F.at<double>(r, c);
  return Fe;
}

}  // namespace

bool FitFundamentalEightPointWithLibrary(const VisionPoints& a, const VisionPoints& b, Mat3& F) {
  cv::Mat m;
  try {
    m = cv::findFundamentalMat(ToVisionPoints(a), ToVisionPoints(b), cv::FM_8POINT);
  } catch (const cv::Exception&) {
    return false;
  }
  // No solution comes back as an empty matrix, and seven pairs can give up to three candidates
  // stacked as 9x3. Both end here with F unchanged.
  if (m.rows != 3 || m.cols != 3) return false;
  F = ToMat3(m);
  return true;
}

bool FitFundamentalRansacWithLibrary(const VisionPoints& a, const VisionPoints& b,
                                     double max_distance, double confidence, Mat3& F,
                                     std::vector<uint8_t>& mask) {
  // Cleared first, so no failure return leaves flags from an earlier call.
  mask.clear();
  cv::Mat cv_mask;
  cv::Mat m;
  try {
    m = cv::findFundamentalMat(ToVisionPoints(a), ToVisionPoints(b), cv::FM_RANSAC, max_distance,
                               confidence, cv_mask);
  } catch (const cv::Exception&) {
    return false;  // degenerate input the library refuses
  }
  // Anything but one 3x3 answer is no estimate; the mask is then not trusted either.
  if (m.rows != 3 || m.cols != 3) return false;
  F = ToMat3(m);
  if (cv_mask.total() == a.size()) {
    mask.resize(a.size());
    // The flags are normalised to exactly 0 or 1.
    for (size_t i = 0; i < a.size(); ++i) mask[i] = cv_mask.at<uchar>(static_cast<int>(i)) ? 1 : 0;
  }
  return true;
}

// Needs b at least as long as a. A plane's homography can decompose into several poses, so the
// result may hold more than one.
std::vector<Mat4> PlanarPosesWithLibrary(const std::vector<Eigen::Vector2d>& a,
                                         const std::vector<Eigen::Vector2d>& b,
                                         double max_distance, double min_inlier_share) {
  std::vector<cv::Point2d> before, after;
  for (size_t i = 0; i < a.size(); ++i) {
    before.emplace_back(a[i].x(), a[i].y());
    after.emplace_back(b[i].x(), b[i].y());
  }
  std::vector<uchar> inliers;
  cv::Mat H;
  try {
    H = cv::findHomography(before, after, cv::RANSAC, max_distance, inliers);
  } catch (const cv::Exception&) {
    return {};
  }
  // With 100 pairs and a share of 0.6, 60 inliers pass and 59 do not.
  if (H.empty() || static_cast<double>(cv::countNonZero(inliers)) <
                       min_inlier_share * static_cast<double>(a.size())) {
    return {};
  }
  std::vector<cv::Mat> rotations, translations, normals;
  // The identity stands in for the camera matrix, so the points must already be in normalised
  // camera coordinates, and max_distance in the same unit.
  cv::decomposeHomographyMat(H, cv::Mat::eye(3, 3, CV_64F), rotations, translations, normals);
  // The visibility filter takes single-precision points.
  std::vector<cv::Point2f> before_f(before.begin(), before.end()), after_f(after.begin(), after.end());
  std::vector<int> visible;
  cv::filterHomographyDecompByVisibleRefpoints(rotations, normals, before_f, after_f, visible,
                                               inliers);
  std::vector<Mat4> poses;
  for (int k : visible) {
    Mat3 R;
    Vec3 t;
    cv::cv2eigen(rotations[static_cast<size_t>(k)], R);
    cv::cv2eigen(translations[static_cast<size_t>(k)], t);
    // A homography without translation gives no direction to normalise. The negated comparison
    // also rejects a NaN norm.
    if (!(t.norm() > 0.0) || !R.allFinite() || !t.allFinite()) continue;
    Mat4 pose = Mat4::Identity();
    pose.topLeftCorner<3, 3>() = R;
    // The decomposition knows translation only relative to the plane's distance, so just the
    // direction is kept: (0, 3, 4) becomes (0, 0.6, 0.8).
    pose.block<3, 1>(0, 3) = t / t.norm();
    poses.push_back(pose);
  }
  return poses;
}

}  // namespace tirn
