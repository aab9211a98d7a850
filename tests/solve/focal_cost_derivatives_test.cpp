// Every focal-and-pose cost, prior cost and smoothing term against central differences.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pose/focal_pose_terms.h"
#include "pose/pose_focal_fit.h"
#include "pose/pose_relative_fit.h"
#include "pose/residuals_focal_prior.h"
#include "solve/residuals_focal_smoothing.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Vec3;
using tirn::VecX;

// Observations of points 4 to 8 units in front of a camera, made with the focal scale 0.9 and a
// pose other than the one the costs are evaluated at, so every residual is far from 0 and the
// residual curvature terms of the Hessians matter.
struct CostObservations {
  // The raw pointers in features come from this store, so it has to live as long as anything that
  // uses them. The records hold the same points by value, which lets a cost be fed in whichever
  // form it accepts.
  tirn::testing::FeatureStore store;
  std::vector<FeaturePoint*> features;
  std::vector<ProjectionCorrespondence> records;

  explicit CostObservations(int count) {
    // The constant seed makes two objects built with the same count hold the same observations, so
    // tests that each build their own still work on equal data.
    std::mt19937 rng(17);
    tirn::EulerProjection truth;
    truth.Set(0.9, 0.05, -0.1, 0.2, Vec3(0.3, -0.2, 0.5));
    for (int i = 0; i < count; ++i) {
      const Vec3 p(tirn::testing::Uniform(rng, -2, 2), tirn::testing::Uniform(rng, -1.5, 1.5),
                   tirn::testing::Uniform(rng, 4, 8));
      ProjectionCorrespondence record;
      record.X = p.x();
      record.Y = p.y();
      record.Z = p.z();
      const tirn::Vec2 exact = truth.Residual(p, 0.0, 0.0);  // the projection itself
      record.x = exact.x() + tirn::testing::Gaussian(rng, 0.01);
      record.y = exact.y() + tirn::testing::Gaussian(rng, 0.01);
      records.push_back(record);
      FeaturePoint* f = store.AddTrackedFeature(0, 0, p);
      // The feature gets the same noisy position as the record. It goes into the base coordinates,
      // which are not yet divided by a focal scale, because the scale is one of the unknowns.
      f->base_normalized_x = record.x;
      f->base_normalized_y = record.y;
      features.push_back(f);
    }
  }
};

// (s, ax, ay, az, tx, ty, tz) away from the generating values.
VecX FocalPoseStart() {
  VecX x(7);
  x << 1.25, 0.15, -0.3, 0.1, -0.2, 0.25, 0.1;
  return x;
}

// One row of the dense test. The cost is built through a factory because it needs observations
// that exist only once the test runs, and x must have as many entries as that cost has unknowns.
struct DenseCase {
  std::string name;
  std::function<std::unique_ptr<ZAnyScaleFunction>(CostObservations&)> make;
  VecX x;
};

std::vector<DenseCase> DenseCostCases() {
  const VecX x7 = FocalPoseStart();
  // Dropping s leaves the six pose unknowns, for the last case, whose cost does not take the focal
  // scale as an unknown.
  VecX x6 = x7.tail<6>();
  return {
      {"ZFRTSolution_Known3DExpress",
       [](CostObservations& o) {
         auto cost = std::make_unique<ZFRTSolution_Known3DExpress>();
         for (FeaturePoint* f : o.features) cost->AddObservation(f);
         return cost;
       },
       x7},
      {"ZFRT_Known3D_FSmoothExpress",
       [](CostObservations& o) {
         auto cost = std::make_unique<ZFRT_Known3D_FSmoothExpress>();
         for (FeaturePoint* f : o.features) cost->AddObservation(f);
         // The prior value 1.1 is away from s = 1.25. At a zero difference the gradient of a
         // squared prior vanishes whatever its weight, and a wrong factor would go unnoticed.
         cost->SetFocalPrior(1.1, 3.0);
         return cost;
       },
       x7},
      {"ZFRT_Known3D_SmoothExpress",
       [](CostObservations& o) {
         auto cost = std::make_unique<ZFRT_Known3D_SmoothExpress>();
         for (const auto& r : o.records) cost->AddObservation(r);
         // Taken in the order of x7, the first seven values all miss the evaluation point: 1.1
         // against 1.25, 0.1 against 0.15, 0.2 against -0.3 and so on.
         cost->SetPriors(1.1, 0.1, 0.2, -0.1, 0.3, -0.4, 0.2, 2.0, 0.7, 1.5);
         return cost;
       },
       x7},
      {"ZRTVar_3DKnown_SmoothExpress",
       [](CostObservations& o) {
         auto cost = std::make_unique<ZRTVar_3DKnown_SmoothExpress>();
         for (const auto& r : o.records) cost->AddObservation(r);
         cost->SetPrior(0.1, 0.2, -0.1, 0.3, -0.4, 0.2, 1.4, 0.7, 1.5);
         return cost;
       },
       x6},
  };
}

TEST(FocalCostDerivatives, DenseCostsMatchCentralDifferencesWithTheFullHessian) {
  for (const DenseCase& row : DenseCostCases()) {
    SCOPED_TRACE(row.name);
    // Declared before the cost so that it is destroyed after it, since some factories hand the
    // cost pointers to these features. Eight points give 16 residuals for at most 7 unknowns.
    CostObservations observations(8);
    std::unique_ptr<ZAnyScaleFunction> cost = row.make(observations);
    EXPECT_TRUE(tirn::CheckCostDerivatives(*cost, row.x, 1e-6));
  }
}

// These rows carry no x of their own: every term is evaluated on the one vector from SparseStart
// and picks its unknowns by index.
struct SparseCase {
  std::string name;
  std::function<std::unique_ptr<ZSparseAnyScaleFunction>(CostObservations&)> make;
};

// A global vector of 12 unknowns; the terms read scattered positions of it.
VecX SparseStart() {
  VecX x(12);
  x << 0.1, -0.3, 0.25, 0.7, -0.2, 0.1, 1.3, 0.4, 0.9, -0.6, 0.15, 1.25;
  return x;
}

std::vector<SparseCase> SparseTermCases() {
  return {
      {"ZFRT_Known3D_SparseExpress",
       [](CostObservations& o) {
         auto term = std::make_unique<ZFRT_Known3D_SparseExpress>();
         for (const auto& r : o.records) term->AddObservation(r);
         // s, ax, ay, az, tx, ty, tz at: 11, 10, 1, 0, 4, 2, 5 (x gives 1.25, 0.15, -0.3, 0.1,
         // -0.2, 0.25, 0.1).
         const int indices[7] = {11, 10, 1, 0, 4, 2, 5};
         // The positions are neither sorted nor adjacent, so a derivative stored under the term's
         // own numbering lands in the wrong place: s is unknown 0 of the term but entry 11 of the
         // vector.
         term->SetIndices(indices);
         return term;
       }},
      {"ZVarSimilarExpress",
       [](CostObservations&) {
         auto term = std::make_unique<ZVarSimilarExpress>();
         term->weight = 2.5;
         const int indices[2] = {8, 3};
         // Reads 0.9 and 0.7, which differ, so the term does not sit at its minimum.
         term->SetIndices(indices);
         return term;
       }},
      {"ZVarC1SmoothExpress",
       [](CostObservations&) {
         auto term = std::make_unique<ZVarC1SmoothExpress>();
         term->weight = 0.7;
         const int indices[3] = {6, 9, 7};
         // Reads 1.3, -0.6 and 0.4, with second difference 1.3 + 1.2 + 0.4 = 2.9, well away from
         // 0.
         term->SetIndices(indices);
         return term;
       }},
  };
}

TEST(FocalCostDerivatives, SmoothingTermsMatchCentralDifferencesAtTheirIndices) {
  for (const SparseCase& row : SparseTermCases()) {
    SCOPED_TRACE(row.name);
    CostObservations observations(8);
    std::unique_ptr<ZSparseAnyScaleFunction> term = row.make(observations);
    EXPECT_TRUE(tirn::CheckDerivatives(*term, SparseStart(), 1e-6));
  }
}

// The point above is not a near-solution where 2 J^T J would pass for the Hessian: the residual
// curvature terms are a sizeable part of it.
TEST(FocalCostDerivatives, HessianDiffersFromTheGaussNewtonForm) {
  CostObservations observations(8);
  ZFRTSolution_Known3DExpress cost;
  for (FeaturePoint* f : observations.features) cost.AddObservation(f);
  const VecX x = FocalPoseStart();
  tirn::MatX hessian = tirn::MatX::Zero(7, 7);
  cost.Hessian(x, hessian);

  // For a sum of squared residuals the Hessian is 2 J^T J plus 2 r times the second derivatives of
  // r. Only the first part is built here, so the difference from the cost's Hessian is the
  // curvature part.
  tirn::MatX gauss_newton = tirn::MatX::Zero(7, 7);
  const double step = 1e-6;
  for (const auto& record : observations.records) {
    Eigen::Matrix<double, 2, 7> jacobian;
    for (int j = 0; j < 7; ++j) {
      VecX plus = x, minus = x;
      plus[j] += step;
      minus[j] -= step;
      const Vec3 point(record.X, record.Y, record.Z);
      // The observation is the same on both sides and cancels, so the column depends only on how
      // the projection moves with unknown j.
      jacobian.col(j) = (tirn::FocalPoseProjection(plus).Residual(point, record.x, record.y) -
                         tirn::FocalPoseProjection(minus).Residual(point, record.x, record.y)) /
                        (2 * step);
    }
    gauss_newton += 2.0 * jacobian.transpose() * jacobian;
  }
  // The bound is relative to the Hessian's own norm, so it does not depend on the scale of the
  // cost. The finite-difference error in the Jacobian is far too small to account for 5%.
  EXPECT_GT((hessian - gauss_newton).norm(), 0.05 * hessian.norm());
}

}  // namespace
