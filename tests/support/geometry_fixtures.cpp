// Features, tracks and 2D-3D pairs with stable addresses, and synthetic data for geometric fits.
#include "support/geometry_fixtures.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tirn::testing {

// Supplies input for geometric fits: stored features, tracks and correspondences on one side,
// random draws, example cameras and planted outliers on the other. The Add functions hand out raw
// pointers into storage the FeatureStore owns, so the store must outlive everything built from
// them. The random helpers advance the caller's engine, so adding or reordering calls changes all
// later data drawn from it.
FeatureStore::FeatureStore() = default;
FeatureStore::~FeatureStore() = default;

FeaturePoint* FeatureStore::AddFeature(double x, double y, double nx, double ny) {
  // Growing a deque at its end leaves references to existing elements valid; a vector would move
  // them and break pointers handed out earlier.
  FeaturePoint& f = features_.emplace_back(x, y);
  f.normalized_x = nx;
  f.normalized_y = ny;
  return &f;
}

FeaturePoint* FeatureStore::AddTrackedFeature(double x, double y, const Vec3& point, double nx,
                                              double ny) {
  FeaturePoint* f = AddFeature(x, y, nx, ny);
  auto track = std::make_unique<ManualMatchSet>(nullptr);
  track->X = point.x();
  track->Y = point.y();
  track->Z = point.z();
  track->status = 2;
  // Moving the unique_ptr below transfers ownership but not the object, so this raw pointer stays
  // good.
  f->track = track.get();
  tracks_.push_back(std::move(track));
  return f;
}

FeatureCorrespondence FeatureStore::AddMatch(const Vec2& first, const Vec2& second) {
  FeatureCorrespondence m;
  m.first = AddFeature(first.x(), first.y(), first.x(), first.y());
  m.second = AddFeature(second.x(), second.y(), second.x(), second.y());
  return m;
}

ProjectionCorrespondence* FeatureStore::AddCorrespondence(double x, double y, const Vec3& point) {
  ProjectionCorrespondence& c = correspondences_.emplace_back();
  c.x = x;
  c.y = y;
  c.X = point.x();
  c.Y = point.y();
  c.Z = point.z();
  return &c;
}

double Uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

Vec2 UniformPoint(std::mt19937& rng, double lo, double hi) {
  // Named draws fix the order as x, then y. As constructor arguments they could be evaluated in
  // either order.
  const double x = Uniform(rng, lo, hi);
  const double y = Uniform(rng, lo, hi);
  return Vec2(x, y);
}

double Gaussian(std::mt19937& rng, double sigma) {
  // A fresh distribution for each call keeps no spare value, so the result depends on the engine's
  // state alone.
  return std::normal_distribution<double>(0.0, sigma)(rng);
}

Vec2 MapPoint(const Mat3& H, const Vec2& p) {
  const Vec3 q = H * Vec3(p.x(), p.y(), 1.0);
  // Needs a non-zero third coordinate. ExampleHomography takes (0, 0) to (12, -7.5), since its
  // last entry is 1.
  return Vec2(q.x() / q.z(), q.y() / q.z());
}

Mat3 ExampleHomography() {
  Mat3 H;
  H << 1.05, 0.08, 12.0,   //
      -0.06, 0.97, -7.5,   //
      2.0e-4, -1.5e-4, 1.0;
  return H;
}

Mat4 ExampleProjection(double focal) {
  const double a = 0.2, b = -0.15, c = 0.1;
  Mat3 Rx, Ry, Rz;
  Rx << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
  Ry << std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b);
  Rz << std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1;
  // Rotates about x first, then y, then z.
  const Mat3 R = Rz * Ry * Rx;
  const Vec3 t(0.3, -0.2, 5.0);
  Mat3 K = Mat3::Identity();
  K(0, 0) = K(1, 1) = focal;
  Mat4 P = Mat4::Identity();
  P.block<3, 3>(0, 0) = K * R;
  P.block<3, 1>(0, 3) = K * t;
  // K's last row is (0, 0, 1), so the scale is t's third value, 5. Dividing the three rows by it
  // leaves projections unchanged, because the factor cancels in the division by depth.
  const double scale = P(2, 3);
  P.topRows<3>() /= scale;
  return P;
}

Vec3 ExampleScenePoint(std::mt19937& rng) {
  return Vec3(Uniform(rng, -2, 2), Uniform(rng, -2, 2), Uniform(rng, -1.5, 1.5));
}

Vec2 ProjectPoint(const Mat4& P, const Vec3& X) {
  const Vec3 q = P.topRows<3>() * Vec4(X.x(), X.y(), X.z(), 1.0);
  return Vec2(q.x() / q.z(), q.y() / q.z());
}

std::vector<bool> PlantOutliers(int n, double outlier_fraction, std::mt19937& rng) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  // Rounds half away from zero: 10 items at 0.25 give 3 outliers. The fraction must lie in 0..1,
  // as a larger one would index past the end of order.
  const int outliers = static_cast<int>(std::lround(outlier_fraction * n));
  std::vector<bool> inlier(n, true);
  for (int i = 0; i < outliers; ++i) inlier[order[i]] = false;
  return inlier;
}

}  // namespace tirn::testing
