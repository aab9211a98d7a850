// Projection-matrix resection: linear estimate, refinement scale, noisy recovery and derivatives.
#include "estimation/projection_matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "estimation/residuals_projection.h"
#include "pose/track_point_fits.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;
using tirn::testing::ExampleProjection;
using tirn::testing::FeatureStore;
using tirn::testing::ProjectPoint;

// World points in front of the example camera and their (optionally noisy) images.
struct ResectionData {
  // The pointers in both vectors come from this store, which sits beside them so that it lives as
  // long as they do.
  FeatureStore store;
  std::vector<ProjectionCorrespondence*> correspondences;
  std::vector<FeaturePoint*> features;

  // Each noisy image point goes into both a correspondence and a feature, so the two entry points
  // can be compared on identical data. The fixed seed repeats the same points on each run, and
  // noise is the standard deviation per image coordinate.
  ResectionData(const Mat4& P, int n, double noise, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      const Vec3 X = tirn::testing::ExampleScenePoint(rng);
      const Vec2 x = ProjectPoint(P, X) + Vec2(tirn::testing::Gaussian(rng, noise),
                                               tirn::testing::Gaussian(rng, noise));
      correspondences.push_back(store.AddCorrespondence(x.x(), x.y(), X));
      features.push_back(store.AddTrackedFeature(0.0, 0.0, X, x.x(), x.y()));
    }
  }
};

// Largest entry difference after scaling both cameras to P23 = 1.
double CameraError(const Mat4& a, const Mat4& b) {
  // A camera is defined only up to scale, so each matrix is divided by its own P23 first, which
  // must not be zero. The fourth row is left out because it carries no camera data.
  return (a.topRows<3>() / a(2, 3) - b.topRows<3>() / b(2, 3)).cwiseAbs().maxCoeff();
}

TEST(ProjectionMatrix, ProjectOfTheOriginIsTheLastColumn) {
  ProjectiveMatirx P(ExampleProjection(800.0));
  // With X = Y = Z = 0 only the last column contributes, so no rounding arises and exact equality
  // holds.
  EXPECT_EQ(P.Project(0, 0, 0), Vec3(P(0, 3), P(1, 3), P(2, 3)));
  const Vec3 q = P.Project(1.0, -2.0, 0.5);
  EXPECT_LT((q - P.topRows<3>() * tirn::Vec4(1.0, -2.0, 0.5, 1.0)).norm(), 1e-12);
}

TEST(ProjectionLinear, ReproducesTheCameraFromSixOrMoreExactPairs) {
  const Mat4 P = ExampleProjection();
  // Each pair gives two equations for the 11 unknowns left once P23 is fixed. Six pairs give 12,
  // the fewest that suffice; five would give 10.
  for (int n : {6, 7, 50}) {
    SCOPED_TRACE(n);
    ResectionData data(P, n, 0.0, 31);
    const ProjectiveMatirx from_c = EstimateProjectionFromCorrespondences(data.correspondences);
    const ProjectiveMatirx from_f = EstimateProjectionFromFeatures(data.features);
    EXPECT_LT(CameraError(from_c, P), 1e-9);
    // The scale is fixed by setting P23 to exactly 1, not merely close to it.
    EXPECT_EQ(from_c(2, 3), 1.0);
    EXPECT_EQ(from_c.row(3), Eigen::RowVector4d(0, 0, 0, 1));
    EXPECT_LT((from_f - from_c).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(ProjectionLinear, IsTheLeastSquaresSolutionOfTheLinearRowsOnNoisyPairs) {
  // The same rows (P23 fixed to 1) solved by Eigen's QR as an independent reference: with noise
  // no camera fits exactly, so a wrong row or right-hand side shows at once.
  const Mat4 P = ExampleProjection();
  for (int n : {6, 9, 40}) {
    SCOPED_TRACE(n);
    ResectionData data(P, n, 0.02, 11);
    tirn::MatX a = tirn::MatX::Zero(2 * n, 11);
    VecX b(2 * n);
    for (int i = 0; i < n; ++i) {
      const ProjectionCorrespondence& c = *data.correspondences[i];
      const double image[2] = {c.x, c.y};
      for (int row = 0; row < 2; ++row) {
        // Multiplying x = (p0 X + p1 Y + p2 Z + p9) / (p6 X + p7 Y + p8 Z + 1) by its denominator
        // gives a linear row. The x row fills columns 0 to 2 and the y row columns 3 to 5; both
        // share columns 6 to 8.
        a.row(2 * i + row).segment<3>(3 * row) << c.X, c.Y, c.Z;
        a.row(2 * i + row).segment<3>(6) << -c.X * image[row], -c.Y * image[row], -c.Z * image[row];
        // The translation unknowns come last: column 9 for the x row and column 10 for the y row.
        a(2 * i + row, 9 + row) = 1.0;
        b[2 * i + row] = image[row];
      }
    }
    const VecX p = a.colPivHouseholderQr().solve(b);
    Mat4 expected = Mat4::Identity();
    // The stream fills row by row, so p9 and p10 land in the last column and the fixed 1 in P23.
    expected.topRows<3>() << p[0], p[1], p[2], p[9], p[3], p[4], p[5], p[10], p[6], p[7], p[8], 1.0;
    const ProjectiveMatirx estimate = EstimateProjectionFromCorrespondences(data.correspondences);
    EXPECT_LT((estimate - expected).cwiseAbs().maxCoeff(), 1e-7 * expected.cwiseAbs().maxCoeff());
    // Guards the comparison above: if the data were still exact, many wrong weightings of the rows
    // would give the same camera.
    EXPECT_GT(CameraError(estimate, P), 1e-4);  // the noise does move the estimate
  }
}

TEST(ProjectionRefinement, ExactCameraComesBackScaledToAnAbsoluteSumOfTen) {
  Mat4 P = Mat4::Identity();
  P(2, 3) = 1.0;  // [1 0 0 0; 0 1 0 0; 0 0 1 1], absolute sum 4
  ResectionData data(P, 20, 0.0, 4);
  ProjectiveMatirx refined(P);
  RefineProjectionFromCorrespondences(data.correspondences, refined);
  // The absolute sum goes from 4 to 10, a factor of 10 / 4 = 2.5.
  Mat4 expected = 2.5 * P;
  // Scaling the whole matrix also made P33 2.5; the refined camera keeps its fourth row at 0, 0,
  // 0, 1.
  expected.row(3) << 0, 0, 0, 1;
  EXPECT_LT((refined - expected).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(ProjectionRefinement, RecoversTheCameraFromNoisyPairs) {
  // Normalised image units, noise of 0.5 pixel at a focal length of 1000.
  const Mat4 P = ExampleProjection();
  const double noise = 0.5 / 1000.0;
  ResectionData data(P, 300, noise, 17);
  // The refinement works in place and starts from the camera passed in, so the linear estimate has
  // to come first.
  ProjectiveMatirx estimate = EstimateProjectionFromCorrespondences(data.correspondences);
  RefineProjectionFromCorrespondences(data.correspondences, estimate);
  EXPECT_NEAR(estimate.topRows<3>().cwiseAbs().sum(), 10.0, 1e-9);
  EXPECT_EQ(estimate.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  EXPECT_LT(CameraError(estimate, P), 2e-3);
  // Reprojections of fresh points agree with the true camera to a fraction of the noise.
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    const Vec3 X = tirn::testing::ExampleScenePoint(rng);
    // 300 pairs give 600 residuals for 11 free numbers, so the fitted camera averages the noise
    // down and should reproject well within 5e-4.
    EXPECT_LT((ProjectPoint(estimate, X) - ProjectPoint(P, X)).norm(), noise);
  }
  // Features and correspondences carry the same data into the same refinement.
  ProjectiveMatirx from_features = EstimateProjectionFromFeatures(data.features);
  RefineProjectionFromFeatures(data.features, from_features);
  EXPECT_LT((from_features - estimate).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(ProjectionResiduals, GradientsMatchCentralDifferences) {
  const Mat4 P = ExampleProjection();
  // Maps parameter k to its matrix entry: the left 3x3 block row by row, then the last column.
  // Entry 11 is P23, so the first 11 parameters are exactly the unknowns of the linear rows.
  constexpr int kRow[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 2};
  constexpr int kCol[12] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 3, 3};
  VecX p(12);
  for (int k = 0; k < 12; ++k) p[k] = P(kRow[k], kCol[k]) * 1.07;  // off the true camera
  struct Row {
    const char* name;
    std::unique_ptr<ZAnyScaleFunction> residual;
    int unknowns;
  };
  std::vector<Row> rows;
  auto lx = std::make_unique<Rep_Known3D_Express_X>();
  auto ly = std::make_unique<Rep_Known3D_Express_Y>();
  auto gx = std::make_unique<Rep_Known3D_GeoExpress_X>();
  auto gy = std::make_unique<Rep_Known3D_GeoExpress_Y>();
  // SetData is called through the concrete types before the moves below, which leave these four
  // pointers null.
  lx->SetData(0.12, -0.3, 0.5, 1.2, -0.7);
  ly->SetData(0.12, -0.3, 0.5, 1.2, -0.7);
  gx->SetData(0.12, -0.3, 0.5, 1.2, -0.7);
  gy->SetData(0.12, -0.3, 0.5, 1.2, -0.7);
  rows.push_back({"linear x", std::move(lx), 11});
  rows.push_back({"linear y", std::move(ly), 11});
  rows.push_back({"geometric x", std::move(gx), 12});
  rows.push_back({"geometric y", std::move(gy), 12});
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // head(11) drops P23 for the linear residuals, while the geometric ones are differentiated by
    // all 12 entries.
    EXPECT_TRUE(tirn::CheckResidualDerivatives(*row.residual, p.head(row.unknowns), 1e-6));
  }
}

}  // namespace
