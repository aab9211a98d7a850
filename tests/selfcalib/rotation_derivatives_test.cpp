// Every cost and residual of the rotating-camera fits and of the rotation self-calibration against
// central differences, away from the solution so that the exact Hessian and 2 J^T J differ.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "pose/residuals_rotation.h"
#include "selfcalib/residuals_rotation_constant.h"
#include "selfcalib/residuals_rotation_variable.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::VecX;
using tirn::testing::FeatureStore;
using tirn::testing::Uniform;

VecX Values(std::initializer_list<double> values) {
  // The length of the list sets the size, not its contents: Values({2.5}) is a vector with the
  // single entry 2.5.
  VecX x(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double v : values) x[i++] = v;
  return x;
}

Mat3 RandomRotation(std::mt19937& rng, double max_angle) {
  // Normalising makes the axis a unit vector, which AngleAxisd needs in order to give a proper
  // rotation.
  const Vec3 axis = Vec3(Uniform(rng, -1, 1), Uniform(rng, -1, 1), Uniform(rng, -1, 1)).normalized();
  return Eigen::AngleAxisd(Uniform(rng, -max_angle, max_angle), axis).toRotationMatrix();
}

// Points in front of a camera with observations far from any exact fit, so every residual is
// large and the residual terms of the Hessian matter.
template <class Cost>
void FillEulerCost(Cost& cost, FeatureStore& store, std::mt19937& rng) {
  for (int i = 0; i < 12; ++i) {
    // The depth stays between 4 and 8, so the moderate angles and translations used below keep the
    // points away from a zero depth. The observations are drawn independently of the points.
    const Vec3 p(Uniform(rng, -2, 2), Uniform(rng, -1.5, 1.5), Uniform(rng, 4, 8));
    const double x = Uniform(rng, -0.5, 0.5), y = Uniform(rng, -0.4, 0.4);
    // The branch not taken is discarded at compile time, so each cost needs only the form of
    // AddObservation that it really has.
    if constexpr (std::is_same_v<Cost, ZFRFixT_Rel3DKnownExpress>) {
      cost.AddObservation(x, y, p.x(), p.y(), p.z());
    } else {
      cost.AddObservation(store.AddTrackedFeature(0, 0, p, x, y));
    }
  }
}

// Homographies K R K^-1 of one camera, each with its own scale.
std::vector<Mat3> ConjugatedRotations(const Mat3& K, int count, std::mt19937& rng) {
  std::vector<Mat3> list;
  for (int i = 0; i < count; ++i) {
    // Each matrix H satisfies H K K^T H^T = a^2 K K^T for its own scale a, so K K^T is the common
    // solution that the test point has to stay away from.
    list.push_back(Uniform(rng, 0.5, 2.0) * K * RandomRotation(rng, 0.4) * K.inverse());
  }
  return list;
}

struct DenseCase {
  std::string name;
  std::unique_ptr<ZAnyScaleFunction> cost;
  // The point where the derivatives are compared, chosen off the solution.
  VecX x;
};

struct SparseCase {
  std::string name;
  std::unique_ptr<CSparseFunction> residual;
  VecX x;
};

template <class Residual>
SparseCase EntryCase(const std::string& name, const Mat3& m) {
  auto residual = std::make_unique<Residual>();
  residual->SetObservation(1.1, 0.9, m);
  // Source 2 and target 0 leave parameter 1, set to -0.3 below, out of the residual, so its
  // numerical derivative must come out as zero too.
  residual->SetIndices(2, 0);
  return {name, std::move(residual), Values({1.7, -0.3, 0.8})};
}

TEST(RotationCostDerivatives, EveryCostAndResidualMatchesCentralDifferences) {
  // All rows draw from this one generator in turn, so adding, removing or moving a row changes the
  // data of the rows after it.
  std::mt19937 rng(17);
  // Declared before the list of costs and therefore destroyed after it, so the features outlive
  // the costs that were filled from them.
  FeatureStore store;
  std::vector<DenseCase> dense;
  // The cost arrives with its concrete type, which FillEulerCost needs to choose the observation
  // form; only the push_back turns it into a base pointer.
  auto add_euler = [&](const std::string& name, auto cost, VecX x) {
    FillEulerCost(*cost, store, rng);
    dense.push_back({name, std::move(cost), std::move(x)});
  };
  add_euler("ZRepRotKnown3DExpress", std::make_unique<ZRepRotKnown3DExpress>(),
            Values({0.2, -0.3, 0.4}));
  add_euler("ZRepFRotKnown3DExpress", std::make_unique<ZRepFRotKnown3DExpress>(),
            Values({1.3, 0.2, -0.3, 0.4}));
  auto fix_t = std::make_unique<ZFRFixT_3DKnownExpress>();
  fix_t->SetTranslation(0.3, -0.2, 0.5);
  add_euler("ZFRFixT_3DKnownExpress", std::move(fix_t), Values({0.8, -0.1, 0.25, 1.2}));
  auto fix_ft = std::make_unique<ZOptRFixFT_Express>();
  fix_ft->SetTranslation(-0.4, 0.1, 1.5);
  add_euler("ZOptRFixFT_Express", std::move(fix_ft), Values({0.3, 0.5, -0.7}));
  auto fix_rel = std::make_unique<ZFRFixT_Rel3DKnownExpress>();
  fix_rel->SetTranslation(0.2, 0.2, -0.3);
  add_euler("ZFRFixT_Rel3DKnownExpress", std::move(fix_rel), Values({1.1, 0.05, -0.2, 0.3}));

  Mat3 K;
  // K K^T has the entries (68, 3, 2, 51.25, 1.5), for example 8^2 + 2^2 = 68. The five-entry cost
  // is checked at (70, 4, 2.5, 50, 1) and the zero-skew one at (9, 6, 2.5, 1) instead of (8, 7, 2,
  // 1.5), so both are near the solution but clearly off it.
  K << 8.0, 0.0, 2.0, 0.0, 7.0, 1.5, 0.0, 0.0, 1.0;
  auto skew_zero = std::make_unique<ZRotKKTConstant_AspectVar_SkewZero_Express>();
  skew_zero->homographies = ConjugatedRotations(K, 4, rng);
  dense.push_back({"ZRotKKTConstant_AspectVar_SkewZero_Express", std::move(skew_zero),
                   Values({9.0, 6.0, 2.5, 1.0})});
  auto norm = std::make_unique<ZRotKKTConstant_NormExpress>();
  norm->homographies = ConjugatedRotations(K, 4, rng);
  dense.push_back({"ZRotKKTConstant_NormExpress", std::move(norm),
                   Values({70.0, 4.0, 2.5, 50.0, 1.0})});
  auto linear = std::make_unique<ZRotKKT_LinearExpress>();
  // These matrices are solved by w = 1.3^2 = 1.69, while the check runs at 2.5.
  const Mat3 S = Eigen::Vector3d(1.3, 1.3, 1.0).asDiagonal();
  for (int i = 0; i < 3; ++i) linear->matrices.push_back(S * RandomRotation(rng, 0.5) * S.inverse());
  dense.push_back({"ZRotKKT_LinearExpress", std::move(linear), Values({2.5})});

  for (DenseCase& row : dense) {
    SCOPED_TRACE(row.name);
    // Near a zero residual the exact Hessian and 2 J^T J coincide, and a missing second-order term
    // would go unnoticed.
    EXPECT_GT(row.cost->Value(row.x), 1e-3);  // far from an exact fit
    EXPECT_TRUE(tirn::CheckCostDerivatives(*row.cost, row.x, 1e-6, 1e-5));
  }

  // The added constant takes m off the form S R S^-1, so the entries are tested on a general
  // matrix and not only on one that some factor fits exactly.
  const Mat3 m = S * RandomRotation(rng, 0.5) * S.inverse() + 0.05 * Mat3::Ones();
  std::vector<SparseCase> sparse;
  sparse.push_back(EntryCase<ZRotKKT_Var_StandardSimple_SparseExpressK11>("K11", m));
  sparse.push_back(EntryCase<ZRotKKT_Var_StandardSimple_SparseExpressK12>("K12", m));
  sparse.push_back(EntryCase<ZRotKKT_Var_StandardSimple_SparseExpressK13>("K13", m));
  sparse.push_back(EntryCase<ZRotKKT_Var_StandardSimple_SparseExpressK22>("K22", m));
  sparse.push_back(EntryCase<ZRotKKT_Var_StandardSimple_SparseExpressK23>("K23", m));
  for (SparseCase& row : sparse) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(tirn::CheckDerivatives(*row.residual, row.x, 1e-7));
  }
}

}  // namespace
