// Tests of the rotation between frames, camera alignment, the corner box and closest points.
#include "estimation/geometry_helpers.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <random>

#include "estimation/camera_matrix.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// The angle lies between half of max_angle and max_angle, so a case cannot shrink to almost no
// rotation by chance: for 3.1 it stays within 1.55 and 3.1.
Mat3 RandomRotation(std::mt19937& rng, double max_angle) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Vec3 axis = Vec3(unit(rng), unit(rng), unit(rng)).normalized();
  const double angle = max_angle * (0.5 + 0.5 * std::fabs(unit(rng)));
  return Eigen::AngleAxisd(angle, axis).toRotationMatrix();
}

// Orthogonality alone would also accept a reflection; the determinant of +1 rules that out.
void ExpectRotation(const Mat3& r) {
  EXPECT_LT((r * r.transpose() - Mat3::Identity()).norm(), 1e-12);
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

TEST(RotationBetweenFrames, GivesTheMatrixOfDotProductsOfTwoFrames) {
  std::mt19937 rng(3);
  // The range runs from almost no turn to nearly half a turn. At both ends the sine of the angle
  // is close to zero, which is where recovering an axis from a matrix is least accurate.
  for (double max_angle : {1e-3, 0.5, 2.0, 3.1}) {
    const Mat3 a = RandomRotation(rng, M_PI);
    const Mat3 q = RandomRotation(rng, max_angle);
    const Mat3 b = a * q;  // b_j in a's axes: q's columns
    Mat3 r;
    RotationBetweenFrames(a.col(0), a.col(1), a.col(2), b.col(0), b.col(1), b.col(2), r);
    // Entry (i, j) of a^T b is the dot product of axis i of the first frame with axis j of the
    // second. As b = a q, the result should be q itself.
    EXPECT_LT((r - a.transpose() * b).norm(), 1e-9) << max_angle;
    ExpectRotation(r);
  }
}

TEST(RotationBetweenFrames, EqualFramesGiveTheIdentityEvenWhenRoundingOvershoots) {
  Mat3 r;
  RotationBetweenFrames(Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ(), Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ(), r);
  EXPECT_EQ(r, Mat3::Identity());
  // Axes a hair longer than one push the cosine past 1.
  const double s = 1.0 + 1e-12;
  // The dot product of matching axes is about 1 + 2e-12, and acos of that is NaN unless it is
  // clamped. Returning the raw dot products would fail too: they differ from the identity by about
  // 3.5e-12 in norm, above the bound of 1e-12.
  RotationBetweenFrames(s * Vec3::UnitX(), s * Vec3::UnitY(), s * Vec3::UnitZ(), s * Vec3::UnitX(),
                        s * Vec3::UnitY(), s * Vec3::UnitZ(), r);
  EXPECT_TRUE(r.allFinite());
  EXPECT_LT((r - Mat3::Identity()).norm(), 1e-12);
}

TEST(AlignCameraRotations, GivesARotationAndItsInverseAndIdentityForAnAlignedCamera) {
  std::mt19937 rng(8);
  for (int k = 0; k < 5; ++k) {
    const Mat3 r = RandomRotation(rng, M_PI);
    // The translation always has y = 2, so the camera centre is never at the origin and its
    // direction is defined.
    const Mat4 pose = MakePoseFromRT(r, Vec3(0.3 * k - 1, 2.0, 0.5 + k));
    Mat3 first, second, single;
    AlignCameraRotations(pose, first, second);
    AlignCameraRotation(pose, single);
    ExpectRotation(first);
    EXPECT_LT((second - first.transpose()).norm(), 1e-9);
    EXPECT_LT((single - first).norm(), 1e-9);
  }
  // A camera whose axes are (-a, b, d) for its centre's direction d.
  const Vec3 centre(3.0, -4.0, 2.0);
  // The cross product with the z axis needs a centre off that axis; here it gives a = (-0.8, -0.6,
  // 0). The columns (-a, b, d) are right-handed, since -a x b = d, so they form a proper rotation.
  const Vec3 d = centre.normalized();
  const Vec3 a = d.cross(Vec3::UnitZ()).normalized();
  const Vec3 b = a.cross(d).normalized();
  Mat3 camera_to_world;
  camera_to_world << -a, b, d;
  const Mat3 r = camera_to_world.transpose();
  Mat3 first, second;
  // A world point X maps to R (X - C), so the translation that puts the centre at C is -R C.
  AlignCameraRotations(MakePoseFromRT(r, -r * centre), first, second);
  EXPECT_LT((first - Mat3::Identity()).norm(), 1e-9);
  EXPECT_LT((second - Mat3::Identity()).norm(), 1e-9);
}

TEST(CornerBoundingBox, RoundsTheExtentUpToTheNextMultipleOfFourAbove) {
  struct Case {
    int width, height;
    int expected_width, expected_height;
  };
  // Identity maps: the box spans width - 1 by height - 1 pixels.
  const Case cases[] = {{640, 480, 640, 480}, {641, 481, 644, 484}, {637, 5, 640, 8}};
  // The rounding is strictly upward, even from an exact multiple: width 640 spans 639 and gives
  // 640, but 641 spans 640 and gives 644, and height 5 spans 4 and gives 8.
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    double x_offset = 0, y_offset = 0;
    CornerBoundingBox(Mat3::Identity(), Mat3::Identity(), 800, 800, 320, 240, c.width, c.height, w, h, x_offset, y_offset);
    EXPECT_EQ(w, c.expected_width);
    EXPECT_EQ(h, c.expected_height);
    EXPECT_NEAR(x_offset, 320, 1e-9);
    // The y offset is measured from the opposite edge, unlike x: a height of 480 gives 479 - 240 =
    // 239. It may be negative, as for height 5, where it is 4 - 240 = -236.
    EXPECT_NEAR(y_offset, c.height - 1 - 240, 1e-9);
  }
  // A second map turned a quarter turn about the optical axis widens the box to the union.
  Mat3 quarter;
  quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  int32_t w = 0, h = 0;
  double x_offset = 0, y_offset = 0;
  // The principal point is the exact middle of the 800 x 600 pixel grid, so the quarter turn just
  // swaps the extents. The union of 799 x 599 and 599 x 799 is 799 each way, which rounds up to
  // 800.
  CornerBoundingBox(Mat3::Identity(), quarter, 800, 800, 399.5, 299.5, 800, 600, w, h, x_offset, y_offset);
  EXPECT_EQ(w, 800);  // 799 wide
  EXPECT_EQ(h, 800);  // 799 tall: the turned image stands upright
}

TEST(ClosestPointOnLine, ClampsSegmentsAndSkipsADegenerateDirection) {
  double t = -7.0;
  // The point projects to t = 2, beyond the end of the segment, so the segment call clamps it to 1
  // while the infinite line below keeps 2.
  EXPECT_EQ(ClosestPointOnLine(Vec3::Zero(), Vec3::UnitX(), Vec3(2, 1, 0), false, 1e-12, &t), Vec3(1, 0, 0));
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(ClosestPointOnLine(Vec3::Zero(), Vec3::UnitX(), Vec3(2, 1, 0), true, 1e-12, &t), Vec3(2, 0, 0));
  EXPECT_EQ(t, 2.0);
  EXPECT_EQ(ClosestPointOnLine(Vec3::Zero(), Vec3::UnitX(), Vec3(-2, 1, 0), false, 1e-12, &t), Vec3::Zero());
  EXPECT_EQ(t, 0.0);
  // The marker is set again because the earlier calls wrote t; a degenerate direction must return
  // the start point and leave t untouched. The direction has length 1e-4, above the 1e-6 limit,
  // but its square, 1e-8, is below it.
  t = -7.0;
  EXPECT_EQ(ClosestPointOnLine(Vec3(1, 2, 3), Vec3(1e-4, 0, 0), Vec3(5, 5, 5), true, 1e-6, &t), Vec3(1, 2, 3));
  EXPECT_EQ(t, -7.0);
}

// Smallest distance between two segments: for each s the best t is a clamped projection, and the
// remaining function of s is convex, so a ternary search finds its minimum.
double SegmentDistance(const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2) {
  // A brute-force reference that shares no case analysis with the function under test. A second
  // segment of zero length is handled by fixing t at 0, which avoids dividing by zero.
  const Vec3 db = q2 - q1;
  auto at = [&](double s) {
    const Vec3 p = p1 + s * (p2 - p1);
    const double t = db.squaredNorm() > 0 ? std::clamp(db.dot(p - q1) / db.squaredNorm(), 0.0, 1.0) : 0.0;
    return (p - q1 - t * db).norm();
  };
  double lo = 0.0, hi = 1.0;
  // Each pass keeps two thirds of the interval, so 200 passes go far beyond double precision. On
  // equal values, moving lo is still correct: a convex function then has a minimum between m1 and
  // m2, or is flat there.
  for (int i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (at(m1) < at(m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  // The search only approaches the ends of the interval, so s = 0 and s = 1 are evaluated exactly
  // as well.
  return std::min({at(lo), at(0.0), at(1.0)});
}

// The points a and b must differ, as the squared length is a divisor.
double DistanceToSegment(const Vec3& x, const Vec3& a, const Vec3& b) {
  const double t = std::clamp((b - a).dot(x - a) / (b - a).squaredNorm(), 0.0, 1.0);
  return (x - a - t * (b - a)).norm();
}

TEST(ClosestPointsBetweenLines, SegmentsReachTheTrueSmallestDistance) {
  struct Case {
    const char* name;
    Vec3 p1, p2, q1, q2;
  };
  // In the case with both outside, the infinite lines come closest at s = 3, but the segments do
  // so at (1, 0, 0) and (3, 1, 2), a distance of 3. Clamping one parameter can change the best
  // value of the other.
  std::vector<Case> cases = {
      {"skew, both inside", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}},
      {"skew, both outside", {0, 0, 0}, {1, 0, 0}, {3, 1, 2}, {3, 4, 2}},
      {"skew, one outside", {0, 0, 0}, {4, 0, 0}, {5, -1, 1}, {5, 1, 1}},
      {"parallel, overlapping", {0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {6, 1, 0}},
      {"parallel, apart before", {0, 0, 0}, {1, 0, 0}, {-5, 2, 0}, {-3, 2, 0}},
      {"parallel, apart after, reversed", {0, 0, 0}, {1, 0, 0}, {5, 2, 0}, {3, 2, 0}},
      {"antiparallel, apart before", {0, 0, 0}, {1, 0, 0}, {-3, 2, 0}, {-5, 2, 0}},
  };
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  for (int k = 0; k < 20; ++k) {
    auto v = [&] { return Vec3(coord(rng), coord(rng), coord(rng)); };
    cases.push_back({"random", v(), v(), v(), v()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 first, second, mid, diff;
    // Starting from true proves that the call writes false when the segments stay apart.
    bool meet = true;
    ClosestPointsBetweenLines(c.p1, c.p2, c.q1, c.q2, false, 1e-9, first, second, mid, diff, meet);
    // Distances are compared rather than points, because overlapping parallel segments have many
    // closest pairs. The two checks below then make sure that both points really lie on their
    // segments.
    EXPECT_NEAR(diff.norm(), SegmentDistance(c.p1, c.p2, c.q1, c.q2), 1e-7);
    EXPECT_LT(DistanceToSegment(first, c.p1, c.p2), 1e-9);
    EXPECT_LT(DistanceToSegment(second, c.q1, c.q2), 1e-9);
    EXPECT_EQ(diff, second - first);
    EXPECT_EQ(mid, (first + second) / 2);
    EXPECT_FALSE(meet);
  }
}

TEST(ClosestPointsBetweenLines, InfiniteLinesMatchALeastSquaresSolve) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  for (int k = 0; k < 20; ++k) {
    const Vec3 p1(coord(rng), coord(rng), coord(rng)), p2(coord(rng), coord(rng), coord(rng));
    const Vec3 q1(coord(rng), coord(rng), coord(rng)), q2(coord(rng), coord(rng), coord(rng));
    Eigen::Matrix<double, 3, 2> a;
    // Setting p1 + s (p2 - p1) equal to q1 + t (q2 - q1) gives three equations in s and t, hence
    // the minus sign on the second column. The least-squares solution minimises the gap between
    // the lines, with neither parameter clamped.
    a << p2 - p1, -(q2 - q1);
    const Eigen::Vector2d st = a.colPivHouseholderQr().solve(q1 - p1);
    Vec3 first, second, mid, diff;
    bool meet;
    ClosestPointsBetweenLines(p1, p2, q1, q2, true, 1e-9, first, second, mid, diff, meet);
    EXPECT_LT((first - (p1 + st[0] * (p2 - p1))).norm(), 1e-8);
    EXPECT_LT((second - (q1 + st[1] * (q2 - q1))).norm(), 1e-8);
  }
  // Parallel lines: any pair at the lines' distance; the second point is Q1.
  Vec3 first, second, mid, diff;
  bool meet;
  ClosestPointsBetweenLines({0, 0, 0}, {2, 0, 0}, {7, 3, 0}, {9, 3, 0}, true, 1e-9, first, second, mid, diff, meet);
  EXPECT_EQ(second, Vec3(7, 3, 0));
  // The foot of (7, 3, 0) on the x axis is (7, 0, 0), at s = 3.5, well past the two points that
  // define the first line.
  EXPECT_LT((first - Vec3(7, 0, 0)).norm(), 1e-12);
}

TEST(ClosestPointsBetweenLines, CrossingSegmentsMeetAtTheCrossing) {
  Vec3 first, second, mid, diff;
  bool meet = false;
  // Both segments reach (1, 1, 0) at their midpoints, s = t = 0.5. The return value and meet must
  // agree, and meet starts as false so that it has to be set.
  EXPECT_TRUE(ClosestPointsBetweenLines({-1, -1, 0}, {3, 3, 0}, {0, 2, 0}, {2, 0, 0}, false, 1e-9, first, second,
                                        mid, diff, meet));
  EXPECT_TRUE(meet);
  EXPECT_LT((first - Vec3(1, 1, 0)).norm(), 1e-12);
  EXPECT_LT((second - Vec3(1, 1, 0)).norm(), 1e-12);
  EXPECT_LT(diff.norm(), 1e-12);
  // A degenerate first segment is its point; the second point is the nearest on the other.
  ClosestPointsBetweenLines({1, 5, 0}, {1, 5, 0}, {0, 0, 0}, {4, 0, 0}, false, 1e-9, first, second, mid, diff, meet);
  EXPECT_EQ(first, Vec3(1, 5, 0));
  EXPECT_EQ(second, Vec3(1, 0, 0));
  EXPECT_FALSE(meet);
}

}  // namespace
