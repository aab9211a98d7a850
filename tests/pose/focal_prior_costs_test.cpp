// The focal-and-pose cost of one frame and its variants with priors: values, output sizing,
// pruning, and what the priors add.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/math_types.h"
#include "pose/pose_focal_fit.h"
#include "pose/pose_relative_fit.h"
#include "pose/residuals_focal_prior.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

// Observations made without noise by the focal scale and pose of TruePose().
VecX TruePose() {
  // The order shared by the seven-element vectors here: focal scale, the three angles in the order
  // RotationFromEulerZYX takes them, then the translation.
  VecX x(7);
  x << 1.3, 0.1, -0.2, 0.3, 0.4, -0.1, 0.6;
  return x;
}

// Holds the same observations in two forms, because some costs take feature pointers and others
// take plain records. Both carry identical numbers in the same order, which the bit-for-bit
// comparisons between costs rely on. The feature pointers come from the store, so it has to live
// as long as they are used.
struct ExactScene {
  tirn::testing::FeatureStore store;
  std::vector<FeaturePoint*> features;
  std::vector<ProjectionCorrespondence> records;

  explicit ExactScene(int count, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    const tirn::EulerProjection truth = tirn::FocalPoseProjection(TruePose());
    for (int i = 0; i < count; ++i) {
      ProjectionCorrespondence r;
      r.X = tirn::testing::Uniform(rng, -2, 2);
      r.Y = tirn::testing::Uniform(rng, -2, 2);
      // Depths of 5 to 9 keep the points in front of the camera under the small turn and shift of
      // TruePose(), so no projection divides by a depth near zero.
      r.Z = tirn::testing::Uniform(rng, 5, 9);
      // Against an observation of (0, 0) the residual is the projection itself, which becomes the
      // exact observation.
      const tirn::Vec2 p = truth.Residual(Vec3(r.X, r.Y, r.Z), 0.0, 0.0);
      r.x = p.x();
      r.y = p.y();
      records.push_back(r);
      FeaturePoint* f = store.AddTrackedFeature(0, 0, Vec3(r.X, r.Y, r.Z));
      f->base_normalized_x = r.x;
      f->base_normalized_y = r.y;
      features.push_back(f);
    }
  }

  template <typename Cost>
  void AddFeaturesTo(Cost& cost) {
    for (FeaturePoint* f : features) cost.AddObservation(f);
  }
  template <typename Cost>
  void AddRecordsTo(Cost& cost) {
    for (const auto& r : records) cost.AddObservation(r);
  }
};

TEST(FocalPoseCost, ValueOfOneObservationFollowsTheProjectionFormula) {
  tirn::testing::FeatureStore store;
  FeaturePoint* f = store.AddTrackedFeature(0, 0, Vec3(0.5, -1.0, 4.0));
  f->base_normalized_x = 0.2;
  f->base_normalized_y = -0.1;
  ZFRTSolution_Known3DExpress cost;
  cost.AddObservation(f);
  VecX x(7);
  x << 1.2, 0.3, -0.2, 0.5, 0.1, 0.2, 1.5;
  const tirn::Mat3 R = tirn::RotationFromEulerZYX(0.3, -0.2, 0.5);
  const Vec3 c = R * Vec3(0.5, -1.0, 4.0) + Vec3(0.1, 0.2, 1.5);
  // The cost is the plain sum of squared differences, neither halved nor averaged. The observed y
  // is -0.1, hence the plus sign in the next line.
  const double ex = 1.2 * c.x() / c.z() - 0.2;
  const double ey = 1.2 * c.y() / c.z() + 0.1;
  EXPECT_NEAR(cost.Value(x), ex * ex + ey * ey, 1e-15);
}

TEST(FocalPoseCost, ZeroValueAndGradientAtTheGeneratingUnknowns) {
  ExactScene scene(12);
  ZFRTSolution_Known3DExpress cost;
  scene.AddFeaturesTo(cost);
  VecX gradient;
  cost.Gradient(TruePose(), gradient);
  // The value is quadratic in the rounding errors and the gradient linear, so the value gets a
  // much tighter bound.
  EXPECT_LT(cost.Value(TruePose()), 1e-28);
  EXPECT_LT(gradient.cwiseAbs().maxCoeff(), 1e-13);
}

TEST(FocalPoseCost, SizesTheGradientAndReplacesTheLeadingHessianBlock) {
  ExactScene scene(4);
  ZFRTSolution_Known3DExpress cost;
  scene.AddFeaturesTo(cost);
  VecX x = TruePose();
  x[0] = 1.1;
  VecX reference;
  cost.Gradient(x, reference);
  // Both a shorter and a longer vector must come back with exactly seven entries and none of the
  // old 42s.
  for (int length : {0, 9}) {
    VecX gradient = VecX::Constant(length, 42.0);
    cost.Gradient(x, gradient);
    ASSERT_EQ(gradient.size(), 7);
    EXPECT_EQ(gradient, reference);
  }
  MatX exact(7, 7);
  cost.Hessian(x, exact);
  // Unlike the gradient, the Hessian is not resized: the leading 7x7 block is overwritten, not
  // added to, and the checked entries beyond it keep their old values. The matrices here are
  // therefore sized before the call.
  MatX larger = MatX::Constant(9, 9, 42.0);  // old numbers
  cost.Hessian(x, larger);
  EXPECT_EQ(MatX(larger.topLeftCorner(7, 7)), exact);
  EXPECT_EQ(larger(8, 8), 42.0);
  EXPECT_EQ(larger(0, 8), 42.0);
  EXPECT_EQ(exact, exact.transpose());
}

TEST(FocalPoseCost, RemoveOutliersKeepsErrorsUpToTheThresholdInOrder) {
  tirn::testing::FeatureStore store;
  ZFRTSolution_Known3DExpress cost;
  VecX x(7);
  x << 1.0, 0, 0, 0, 0, 0, 0;
  // Point (0, 0, 1) projects to (0, 0): the observed coordinates are the errors themselves.
  const double offsets[] = {0.3, 0.5, 0.25, 0.7};
  std::vector<FeaturePoint*> features;
  for (double e : offsets) {
    FeaturePoint* f = store.AddTrackedFeature(0, 0, Vec3(0, 0, 1));
    // The factors 0.6 and 0.8 form a unit vector, so each error's length is e up to rounding.
    f->base_normalized_x = e * 0.6;
    f->base_normalized_y = e * 0.8;
    features.push_back(f);
    cost.AddObservation(f);
  }
  FeaturePoint* nan = store.AddTrackedFeature(0, 0, Vec3(0, 0, 1));
  nan->base_normalized_x = std::numeric_limits<double>::quiet_NaN();
  cost.AddObservation(nan);

  // A NaN compares false with every number, so it goes only because an observation must prove
  // itself within the threshold to stay. A test for errors above 10 would keep it.
  EXPECT_EQ(cost.RemoveOutliers(x, 10.0), 1);  // only the NaN error goes
  EXPECT_EQ(cost.ObservationCount(), 4);
  EXPECT_EQ(cost.RemoveOutliers(x, 10.0), 0);
  // Computed from the same products as the stored observation, so the threshold meets the 0.5
  // error exactly. An error equal to the threshold stays, and only 0.7 goes.
  const double threshold = std::hypot(0.5 * 0.6, 0.5 * 0.8);  // the second error exactly
  EXPECT_EQ(cost.RemoveOutliers(x, threshold), 1);
  ZFRTSolution_Known3DExpress expected;
  // Added in the original order, because a floating-point sum can change in its last bits with the
  // order of its terms, and the values are compared exactly.
  for (int i : {0, 1, 2}) expected.AddObservation(features[i]);
  EXPECT_EQ(cost.Value(x), expected.Value(x));
  // The pruning leaves the tracks alone.
  EXPECT_EQ(features[3]->track->status, 2);
}

// With the constructors' weights the prior variants compute the plain cost bit for bit.
TEST(FocalPriorCosts, ConstructorWeightsGiveThePlainCostExactly) {
  ExactScene scene(10);
  // TruePose() only gives x its size of seven. The next line replaces the numbers with a pose off
  // the truth, so that the residuals are not zero.
  VecX x = TruePose();
  x << 1.1, 0.2, -0.1, 0.25, 0.3, 0.0, 0.8;
  ZFRTSolution_Known3DExpress plain;
  ZFRT_Known3D_FSmoothExpress focal_prior;
  ZFRT_Known3D_SmoothExpress all_priors;
  scene.AddFeaturesTo(plain);
  scene.AddFeaturesTo(focal_prior);
  scene.AddRecordsTo(all_priors);

  VecX g0, g1, g2;
  MatX h0(7, 7), h1(7, 7), h2(7, 7);
  plain.Gradient(x, g0);
  plain.Hessian(x, h0);
  focal_prior.Gradient(x, g1);
  focal_prior.Hessian(x, h1);
  all_priors.Gradient(x, g2);
  all_priors.Hessian(x, h2);
  EXPECT_EQ(focal_prior.Value(x), plain.Value(x));
  EXPECT_EQ(all_priors.Value(x), plain.Value(x));
  EXPECT_EQ(g1, g0);
  EXPECT_EQ(g2, g0);
  EXPECT_EQ(h1, h0);
  EXPECT_EQ(h2, h0);
}

TEST(FocalPriorCosts, WithoutObservationsOnlyThePriorsRemain) {
  VecX x(7);
  x << 1.5, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0;
  {
    SCOPED_TRACE("focal prior");
    ZFRT_Known3D_FSmoothExpress cost;
    // The arguments are the target and its weight. At a focal scale of 1.5 the prior adds 4 * (1.5
    // - 1.2)^2 = 0.36 to the value, 2 * 4 * 0.3 = 2.4 to the gradient and 2 * 4 = 8 to the
    // Hessian.
    cost.SetFocalPrior(1.2, 4.0);
    VecX g;
    // Filled with nines to show that the Hessian is cleared even when there is no observation to
    // add.
    MatX h = MatX::Constant(7, 7, 9.0);
    cost.Gradient(x, g);
    cost.Hessian(x, h);
    EXPECT_NEAR(cost.Value(x), 4.0 * 0.09, 1e-15);
    VecX g_expected = VecX::Zero(7);
    g_expected[0] = 2 * 4.0 * 0.3;
    EXPECT_TRUE(g.isApprox(g_expected, 1e-15));
    MatX h_expected = MatX::Zero(7, 7);
    h_expected(0, 0) = 8.0;
    EXPECT_EQ(h, h_expected);
    // A mean over no observations has no value, and the prior does not stand in for one.
    EXPECT_TRUE(std::isnan(cost.ComputeRMSE(x)));
  }
  {
    SCOPED_TRACE("pose priors");
    ZFRT_Known3D_SmoothExpress cost;
    // Seven targets in the order of the unknowns, then the weights of focal scale, angles and
    // translation. Each weight appears doubled on the Hessian's diagonal.
    cost.SetPriors(1.0, 0, 0, 0, 1.0, 1.0, 1.0, 2.0, 3.0, 5.0);
    MatX h = MatX::Constant(7, 7, 9.0);
    cost.Hessian(x, h);
    MatX h_expected = MatX::Zero(7, 7);
    h_expected.diagonal() << 4, 6, 6, 6, 10, 10, 10;
    EXPECT_EQ(h, h_expected);
    // The translation misses its target by 0, 1 and 2, so its squares sum to 5. In all: 0.5 + 0.42
    // + 25 = 25.92.
    EXPECT_NEAR(cost.Value(x), 2.0 * 0.25 + 3.0 * 0.14 + 5.0 * 5.0, 1e-14);
  }
}

TEST(FocalPriorCosts, WeightsScaleTheirTermsAndLeaveTheRmseAlone) {
  ExactScene scene(10);
  VecX x(7);
  x << 1.1, 0.2, -0.1, 0.25, 0.3, 0.0, 0.8;
  ZFRT_Known3D_SmoothExpress cost;
  scene.AddRecordsTo(cost);
  const double rmse = cost.ComputeRMSE(x);
  const double plain = cost.Value(x);

  cost.SetPriors(1.4, 0, 0, 0, 0, 0, 0, 1.0, 0, 0);
  const double focal_term = cost.Value(x) - plain;
  cost.SetPriors(1.4, 0, 0, 0, 0, 0, 0, 2.0, 0, 0);
  EXPECT_NEAR(cost.Value(x) - plain, 2 * focal_term, 1e-12);
  // The focal scale is 1.1 and the target 1.4, so weight 1 adds 0.3^2 = 0.09.
  EXPECT_NEAR(focal_term, 0.09, 1e-12);
  EXPECT_EQ(cost.ComputeRMSE(x), rmse);

  // Angle weight 0: the angle entries are those of the reprojection sum alone.
  ZFRT_Known3D_SmoothExpress free_angles;
  scene.AddRecordsTo(free_angles);
  VecX g_plain, g_prior;
  MatX h_plain(7, 7), h_prior(7, 7);
  free_angles.Gradient(x, g_plain);
  free_angles.Hessian(x, h_plain);
  // The focal and translation weights are set and the angle weight is zero. The focal gradient
  // shifts by 2 * 7 * (1.1 - 1.4) = -4.2 and the last translation entry by 2 * 3 * 0.8 = 4.8.
  free_angles.SetPriors(1.4, 0, 0, 0, 0, 0, 0, 7.0, 0, 3.0);
  free_angles.Gradient(x, g_prior);
  free_angles.Hessian(x, h_prior);
  EXPECT_EQ(g_prior.segment<3>(1), g_plain.segment<3>(1));
  EXPECT_EQ(MatX(h_prior.block(1, 1, 3, 3)), MatX(h_plain.block(1, 1, 3, 3)));
  EXPECT_NE(g_prior[0], g_plain[0]);
  EXPECT_NE(g_prior[6], g_plain[6]);

  ZFRT_Known3D_FSmoothExpress focal_only;
  scene.AddFeaturesTo(focal_only);
  const double focal_rmse = focal_only.ComputeRMSE(x);
  focal_only.SetFocalPrior(0.5, 100.0);
  // The prior adds 100 * (1.1 - 0.5)^2 = 36 to the value, but the RMSE measures the reprojection
  // alone.
  EXPECT_EQ(focal_only.ComputeRMSE(x), focal_rmse);
  EXPECT_EQ(focal_rmse, rmse);
}

// The relative-pose cost with a projection scale is the pose part of the focal-and-pose cost at
// that fixed scale.
TEST(RelativePoseCost, IsTheFocalCostAtAFixedProjectionScale) {
  ExactScene scene(10);
  VecX x7(7);
  x7 << 1.3, 0.2, -0.1, 0.25, 0.3, 0.0, 0.8;
  const VecX x6 = x7.tail<6>();
  ZFRT_Known3D_SmoothExpress focal;
  ZRTVar_3DKnown_SmoothExpress relative;
  scene.AddRecordsTo(focal);
  scene.AddRecordsTo(relative);
  // The seventh argument is the projection scale and must equal x7[0], or the two costs would
  // project differently. The last two are the weights of angles and translation, zero here so that
  // only the reprojection is compared.
  relative.SetPrior(0, 0, 0, 0, 0, 0, 1.3, 0, 0);
  VecX g7, g6;
  MatX h7(7, 7), h6(6, 6);
  focal.Gradient(x7, g7);
  focal.Hessian(x7, h7);
  relative.Gradient(x6, g6);
  relative.Hessian(x6, h6);
  EXPECT_EQ(relative.Value(x6), focal.Value(x7));
  EXPECT_EQ(g6, VecX(g7.tail<6>()));
  EXPECT_EQ(h6, MatX(h7.bottomRightCorner(6, 6)));
  EXPECT_EQ(relative.ComputeRMSE(x6), focal.ComputeRMSE(x7));

  relative.SetPrior(0.1, 0, 0, 1.0, 0, 0, 1.3, 2.0, 3.0);
  // The angles miss their targets by 0.1, -0.1 and 0.25, the translation by -0.7, 0 and 0.8, so
  // the priors add 0.165 + 3.39 = 3.555.
  EXPECT_NEAR(relative.Value(x6) - focal.Value(x7),
              2.0 * (0.01 + 0.01 + 0.0625) + 3.0 * (0.49 + 0.0 + 0.64), 1e-12);
}

}  // namespace
