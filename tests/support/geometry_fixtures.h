// Features, tracks and 2D-3D pairs with stable addresses, and synthetic data for geometric fits.
#pragma once

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"
#include "estimation/ransac.h"
#include "model/match_set.h"

namespace tirn::testing {

// Owns every feature, track and correspondence it hands out; pointers stay valid while it lives.
class FeatureStore {
 public:
  FeatureStore();
  ~FeatureStore();
  FeatureStore(const FeatureStore&) = delete;
  FeatureStore& operator=(const FeatureStore&) = delete;

  // A feature at pixel (x, y) whose normalised pair is (nx, ny), without a track.
  FeaturePoint* AddFeature(double x, double y, double nx = 0.0, double ny = 0.0);
  // The same with a new track holding `point` (status 2, triangulated).
  FeaturePoint* AddTrackedFeature(double x, double y, const Vec3& point, double nx = 0.0,
                                  double ny = 0.0);
  // A pair of features at the two pixel positions; normalised pairs equal the pixel positions.
  FeatureCorrespondence AddMatch(const Vec2& first, const Vec2& second);
  ProjectionCorrespondence* AddCorrespondence(double x, double y, const Vec3& point);

 private:
  std::deque<FeaturePoint> features_;
  std::deque<ProjectionCorrespondence> correspondences_;
  std::vector<std::unique_ptr<MatchSet>> tracks_;
};

// The items whose flag is true, in order: the inliers a test planted among its data.
template <class T>
std::vector<T> Planted(const std::vector<T>& data, const std::vector<bool>& inlier) {
  std::vector<T> kept;
  for (size_t i = 0; i < data.size(); ++i)
    if (inlier[i]) kept.push_back(data[i]);
  return kept;
}

// Uniform draws in [lo, hi) from a seeded engine, so every test sees the same data.
double Uniform(std::mt19937& rng, double lo, double hi);
Vec2 UniformPoint(std::mt19937& rng, double lo, double hi);
// Gaussian noise of standard deviation sigma.
double Gaussian(std::mt19937& rng, double sigma);

// Maps (x, y, 1) through H and divides by the third coordinate.
Vec2 MapPoint(const Mat3& H, const Vec2& p);

// A homography between two 640x480 pictures: a moderate rotation, scale, shear, translation and
// perspective, normalised to h8 = 1.
Mat3 ExampleHomography();

// A 3x4 camera K [R | t] in the top rows of a 4x4 with bottom row (0, 0, 0, 1), scaled so that
// P23 = 1; normalised units (K = identity) unless `focal` is given.
Mat4 ExampleProjection(double focal = 1.0);

// A world point drawn from the box -2..2 x -2..2 x -1.5..1.5 that the example camera looks at.
Vec3 ExampleScenePoint(std::mt19937& rng);

// Projects (X, Y, Z, 1) with the top three rows of P and divides.
Vec2 ProjectPoint(const Mat4& P, const Vec3& X);

// Indices 0..n-1 split into planted inliers and outliers, outliers spread through the list.
std::vector<bool> PlantOutliers(int n, double outlier_fraction, std::mt19937& rng);

}  // namespace tirn::testing
