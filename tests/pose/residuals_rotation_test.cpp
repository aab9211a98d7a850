// The rotating-camera costs vanish at the true rotation whatever the length of the rays, and the
// outlier cut keeps what it should, including when too few features leave nothing to trim.
#include "pose/residuals_rotation.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::VecX;
using tirn::testing::FeatureStore;
using tirn::testing::Uniform;

const Vec3 kTrueAngles(0.15, -0.4, 0.7);

// Rays of random length and sign observed exactly by R = Rz Ry Rx of kTrueAngles, with the
// observations multiplied by `focal` so that a focal factor of `focal` fits them.
template <class Cost>
void AddExactRays(Cost& cost, FeatureStore& store, int count, double focal, uint32_t seed) {
  std::mt19937 rng(seed);
  const Mat3 R = tirn::RotationFromEulerZYX(kTrueAngles);
  for (int i = 0; i < count; ++i) {
    const Vec3 seen(Uniform(rng, -0.6, 0.6), Uniform(rng, -0.4, 0.4), 1.0);
    const double length = Uniform(rng, 0.2, 5.0) * (i % 3 == 0 ? -1.0 : 1.0);
    const Vec3 ray = length * R.transpose() * seen;
    cost.AddObservation(store.AddTrackedFeature(0, 0, ray, seen.x() * focal, seen.y() * focal));
  }
}

TEST(RotationCosts, VanishAtTheTrueRotationForRaysOfAnyLengthAndSign) {
  FeatureStore store;
  ZRepRotKnown3DExpress rotation;
  AddExactRays(rotation, store, 30, 1.0, 3);
  VecX g;
  EXPECT_LT(rotation.Value(kTrueAngles), 1e-28);
  rotation.Gradient(kTrueAngles, g);
  EXPECT_LT(g.norm(), 1e-13);
  EXPECT_GT(rotation.Value(Vec3(0.15, -0.4, 0.71)), 1e-6);

  ZRepFRotKnown3DExpress focal;
  AddExactRays(focal, store, 30, 1.25, 4);
  const VecX x = (VecX(4) << 1.25, kTrueAngles[0], kTrueAngles[1], kTrueAngles[2]).finished();
  EXPECT_LT(focal.Value(x), 1e-28);
  focal.Gradient(x, g);
  EXPECT_LT(g.norm(), 1e-13);
}

TEST(RotationCosts, GradientIsSizedToTheParameterCount) {
  FeatureStore store;
  ZRepFRotKnown3DExpress cost;
  AddExactRays(cost, store, 5, 1.0, 6);
  const VecX x = (VecX(4) << 1.1, 0.1, 0.2, 0.3).finished();
  for (Eigen::Index length : {0, 4, 7}) {
    VecX g = VecX::Constant(length, 1e30);
    cost.Gradient(x, g);
    EXPECT_EQ(g.size(), 4);
    EXPECT_LT(g.cwiseAbs().maxCoeff(), 1e3);
  }
}

TEST(RotationCosts, RemoveOutliersKeepsTheConsensusAndDropsNothingWithoutATrimmedSet) {
  struct Case {
    const char* name;
    int exact;       // features fitted exactly
    int far;         // features moved far from their projection
    int expected;    // features kept by the cut
  };
  const Case cases[] = {
      {"twenty with two far", 18, 2, 18},
      // One feature: int(0.95 x 1) = 0 features to average, so the cut is undefined.
      {"a single far feature", 0, 1, 1},
      {"no feature", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureStore store;
    ZRepRotKnown3DExpress cost;
    AddExactRays(cost, store, c.exact, 1.0, 9);
    // Small, uneven noise on the exact ones so the trimmed mean is not zero.
    for (int i = 0; i < c.exact; ++i) cost.observations()[i]->normalized_x += 1e-3 * (i % 4);
    const Mat3 R = tirn::RotationFromEulerZYX(kTrueAngles);
    for (int i = 0; i < c.far; ++i) {
      cost.AddObservation(store.AddTrackedFeature(0, 0, R.transpose() * Vec3(0.1, 0.1, 1.0), 0.5, -0.3));
    }
    const std::vector<FeaturePoint*> before = cost.observations();
    cost.RemoveOutliers(kTrueAngles, 3, 0.95);
    ASSERT_EQ(cost.GetFeatureCount(), c.expected);
    if (c.far > 0 && c.exact > 0) {
      EXPECT_EQ(cost.observations(), std::vector<FeaturePoint*>(before.begin(), before.begin() + c.exact));
    }
  }
}

}  // namespace
