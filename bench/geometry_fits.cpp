// Times the robust geometric fits on synthetic data and prints their errors against ground truth.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "base/parallel_for.h"
#include "estimation/fundamental_ransac.h"
#include "pose/image_match_models.h"
#include "pose/projective_geo_model.h"
#include "support/geometry_fixtures.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
namespace kit = tirn::testing;

namespace {

// Mean wall-clock time of one call, in milliseconds, over `calls` runs back to back. `f` returns
// nothing through here, so callers capture a variable by reference and are left with the last
// run's result. `calls` must be above zero, as it is the divisor.
template <class F>
double MillisecondsPerCall(int calls, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / calls;
}

void FundamentalFits() {
  // The axis is normalised because AngleAxisd expects a unit vector; a longer one would not give a
  // rotation matrix.
  const Mat3 R = Eigen::AngleAxisd(0.1, Vec3(0.2, 1.0, 0.1).normalized()).toRotationMatrix();
  const Vec3 t(1.0, 0.1, 0.2);
  Mat3 S;
  // S is the cross-product matrix of t, so S * v equals t x v. With Y = R * X + t this gives Y^T *
  // S * R * X = 0, which makes S * R the true F for points divided by their depth, with no camera
  // matrices involved.
  S << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  const Mat3 F = S * R;
  const std::pair<int, int> sizes[] = {{8, 0}, {14, 0}, {14, 2}, {15, 0}, {100, 30}, {1000, 300}};
  for (const auto& [n, outliers] : sizes) {
    // The seed depends only on the size, so each row gets the same data in every run of the
    // program.
    std::mt19937 rng(n + outliers);
    std::vector<Vec2> p1, p2;
    for (int i = 0; i < n; ++i) {
      // Depths of 3 to 6 with a small rotation keep Z positive in both views, so the divisions
      // below are well away from zero.
      const Vec3 X(kit::Uniform(rng, -2.5, 2.5), kit::Uniform(rng, -2.5, 2.5), kit::Uniform(rng, 3, 6));
      const Vec3 Y = R * X + t;
      p1.emplace_back(X.x() / X.z() + kit::Gaussian(rng, 2e-4), X.y() / X.z() + kit::Gaussian(rng, 2e-4));
      p2.emplace_back(Y.x() / Y.z() + kit::Gaussian(rng, 2e-4), Y.y() / Y.z() + kit::Gaussian(rng, 2e-4));
      if (i < outliers) p2.back() += Vec2(0.03, -0.04);  // far off any epipolar line
    }
    tirn::FundamentalRansacResult fit;
    const double ms = MillisecondsPerCall(20, [&] { fit = tirn::FitFundamentalRansac(p1, p2, 0.002, 0.95); });
    // F is known only up to a factor, sign included. Scaling both to unit norm removes the size,
    // and taking the smaller of |a - b| and |a + b| removes the sign: a fit of -3 * F gives a = -b
    // and an error of 0.
    const Mat3 a = fit.F / fit.F.norm(), b = F / F.norm();
    int kept = 0;
    for (uint8_t f : fit.inliers) kept += f;
    std::printf("fundamental  %5d pairs (%3d planted outliers)  %8.3f ms  inliers %4d  |F - F_true| %.4f\n",
                n, outliers, ms, kept, std::min((a - b).norm(), (a + b).norm()));
  }
}

void HomographyRansac() {
  const Mat3 H = kit::ExampleHomography();
  std::mt19937 rng(1);
  const std::vector<bool> inlier = kit::PlantOutliers(500, 0.3, rng);
  kit::FeatureStore store;
  tirn::MatchList matches;
  for (bool good : inlier) {
    const Vec2 p = kit::UniformPoint(rng, 0, 480);
    Vec2 q = kit::MapPoint(H, p) + Vec2(kit::Gaussian(rng, 0.5), kit::Gaussian(rng, 0.5));
    // A shift of about 39 px, against noise on the scale of 0.5 px, keeps the planted outliers
    // clearly apart from the good matches.
    if (!good) q += Vec2(30, -25);
    matches.push_back(store.AddMatch(p, q));
  }
  CRANSAC ransac;
  // Four point pairs are the minimum for a homography: eight degrees of freedom, two equations
  // from each pair.
  ransac.sample_size = 4;
  ransac.iteration_count = 200;
  std::unique_ptr<IRANSACModel> result;
  const double ms = MillisecondsPerCall(5, [&] {
    // Each call gets a new model, so no run starts from an earlier one's state; building it is
    // part of the measured time.
    ImageMatchHomoModel model(6.0, 1.0, 640, 480);
    result = ransac.RunOnMatches(model, matches);
  });
  // The run hands back the base type, so this cast relies on the result being the same kind of
  // model that was passed in.
  const Mat3 fitted = static_cast<ImageMatchHomoModel&>(*result).homography;
  double worst = 0.0;
  // The error is the largest distance between the two mappings over the four picture corners.
  // Comparing mapped points avoids the free scale of the matrices, and the corners at x = 640 lie
  // beyond the 0 to 480 range used for the samples, so they also show how the fit extrapolates.
  for (double x : {0.0, 640.0})
    for (double y : {0.0, 480.0})
      worst = std::max(worst, (kit::MapPoint(fitted, Vec2(x, y)) - kit::MapPoint(H, Vec2(x, y))).norm());
  std::printf("homography   500 matches, 200 iterations  %8.3f ms  inliers %zu of 350  corner error %.3f px\n",
              ms, result->InlierMatches()->size(), worst);
}

void ResectionRansac() {
  const Mat4 P = kit::ExampleProjection();
  std::mt19937 rng(2);
  const std::vector<bool> inlier = kit::PlantOutliers(300, 0.3, rng);
  kit::FeatureStore store;
  tirn::FeatureList features;
  for (bool good : inlier) {
    const Vec3 X(kit::Uniform(rng, -2, 2), kit::Uniform(rng, -2, 2), kit::Uniform(rng, -1.5, 1.5));
    // These are not pixel coordinates: the noise is divided by 1000, down to a scale of 0.0005,
    // and the outlier shift of about 0.036 is some 72 times that.
    Vec2 x = kit::ProjectPoint(P, X) + Vec2(kit::Gaussian(rng, 0.5), kit::Gaussian(rng, 0.5)) / 1000.0;
    if (!good) x += Vec2(0.03, 0.02);
    features.push_back(store.AddTrackedFeature(0, 0, X, x.x(), x.y()));
  }
  CRANSAC ransac;
  // A 3x4 projection has eleven degrees of freedom and each point gives two equations, so six
  // points are the fewest that determine it.
  ransac.sample_size = 6;
  ransac.iteration_count = 300;
  std::unique_ptr<IRANSACModel> result;
  const double ms = MillisecondsPerCall(5, [&] {
    ProjectiveGeoModel model(3.0, 1000.0, 1000.0);
    result = ransac.RunOnFeatures(model, features);
  });
  const Mat4 C = static_cast<ProjectiveGeoModel&>(*result).camera;
  // A projection matrix is also free up to a factor. Dividing each by its own entry (2, 3), which
  // must not be zero, cancels scale and sign: C = -2 * P gives an error of 0. The fourth row is
  // left out of the comparison.
  const double error = (C.topRows<3>() / C(2, 3) - P.topRows<3>() / P(2, 3)).cwiseAbs().maxCoeff();
  std::printf("resection    300 features, 300 iterations  %8.3f ms  inliers %zu of 210  |P - P_true| %.5f\n",
              ms, result->InlierFeatures()->size(), error);
}

// Median milliseconds of one run of `f` on each thread count, the counts taken in turn so that
// other load falls on both alike.
template <class F>
std::pair<double, double> MedianMillisecondsOnOneAndMany(int repeats, int32_t many, F&& f) {
  std::vector<double> one, several;
  for (int i = 0; i < repeats; ++i) {
    // `many` has to differ from 1, because the test on `threads` below decides which list a timing
    // goes to, and both lists need entries for the medians.
    for (int32_t threads : {1, many}) {
      // Set before the clock starts, so this call is not part of the measured run.
      tirn::SetWorkerThreads(threads);
      (threads == 1 ? one : several).push_back(MillisecondsPerCall(1, f));
    }
  }
  tirn::SetWorkerThreads(0);
  std::sort(one.begin(), one.end());
  std::sort(several.begin(), several.end());
  // With 15 repeats this is index 7, the true middle; an even number would give the upper of the
  // two middle values.
  return {one[one.size() / 2], several[several.size() / 2]};
}

// Resection and match-homography runs of several sizes on one worker thread and on `many`: where
// the pool starts to pay. Runs below the size the driver keeps serial show the same time on both.
void RansacThreadSweep(int32_t many) {
  std::printf("\nRANSAC runs on 1 and %d worker threads (wall time, median of 15 runs in turn; "
              "work = iterations x (300 + data))\n", many);
  const Mat4 P = kit::ExampleProjection();
  const Mat3 H = kit::ExampleHomography();
  const std::pair<int, int> sizes[] = {{20, 12}, {20, 50}, {50, 30}, {50, 100}, {100, 50},
                                       {100, 100}, {300, 100}, {300, 300}, {1000, 1000}};
  for (const auto& [iterations, n] : sizes) {
    // The same seed for every size; both the features and the matches below take their outliers
    // from the one set of flags.
    std::mt19937 rng(3);
    const std::vector<bool> inlier = kit::PlantOutliers(n, 0.3, rng);
    kit::FeatureStore store;
    tirn::FeatureList features;
    tirn::MatchList matches;
    for (bool good : inlier) {
      const Vec3 X(kit::Uniform(rng, -2, 2), kit::Uniform(rng, -2, 2), kit::Uniform(rng, -1.5, 1.5));
      Vec2 x = kit::ProjectPoint(P, X) + Vec2(kit::Gaussian(rng, 0.5), kit::Gaussian(rng, 0.5)) / 1000.0;
      const Vec2 p = kit::UniformPoint(rng, 0, 480);
      Vec2 q = kit::MapPoint(H, p) + Vec2(kit::Gaussian(rng, 0.5), kit::Gaussian(rng, 0.5));
      if (!good) {
        x += Vec2(0.03, 0.02);
        q += Vec2(30, -25);
      }
      features.push_back(store.AddTrackedFeature(0, 0, X, x.x(), x.y()));
      matches.push_back(store.AddMatch(p, q));
    }
    // One driver serves both fits, so sample_size has to be set again before each: 6 for the
    // resection, 4 for the homography.
    CRANSAC ransac;
    ransac.iteration_count = iterations;
    ransac.sample_size = 6;
    const auto [resection_1, resection_n] = MedianMillisecondsOnOneAndMany(15, many, [&] {
      ProjectiveGeoModel model(3.0, 1000.0, 1000.0);
      ransac.RunOnFeatures(model, features);
    });
    ransac.sample_size = 4;
    const auto [homography_1, homography_n] = MedianMillisecondsOnOneAndMany(15, many, [&] {
      ImageMatchHomoModel model(6.0, 1.0, 640, 480);
      ransac.RunOnMatches(model, matches);
    });
    // The factor in brackets is the one-thread time over the many-thread time, so above 1 the pool
    // pays. The first row's work is 20 * (300 + 12) = 6240.
    std::printf("  %4d iterations x %4d data (work %7d)  resection %8.3f / %8.3f ms (x%.2f)  "
                "homography %8.3f / %8.3f ms (x%.2f)\n",
                iterations, n, iterations * (300 + n), resection_1, resection_n,
                resection_1 / resection_n, homography_1, homography_n, homography_1 / homography_n);
  }
}

}  // namespace

int main() {
  FundamentalFits();
  HomographyRansac();
  ResectionRansac();
  // Runs after the other benchmarks, so the thread counts it sets do not affect their timings.
  RansacThreadSweep(3);
  return 0;
}
