// Resection RANSAC model: fitting rule, pixel residual, clone, robust runs and the outlier filter.
#include "pose/projective_geo_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/parallel_for.h"
#include "estimation/random15.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
using tirn::testing::ExampleProjection;
using tirn::testing::FeatureStore;
using tirn::testing::Planted;
using tirn::testing::ProjectPoint;

// Plants a known projection matrix, generates observations of random world points from it, and
// checks that the model's fits, residuals, robust runs and outlier filter give that camera and the
// planted inliers back. Scene holds the same observations twice, as tracked features and as
// correspondences, so most fitting and robust tests can send one data set down both paths. Cameras
// are compared through CameraError because a projection matrix is defined only up to scale. Seeds
// are fixed, so each test sees the same data on every run.
constexpr double kFocal = 1000.0;  // pixels per normalised unit

// World points seen by P with pixel noise; the flagged ones are moved 20 to 60 pixels away.
struct Scene {
  // Both lists below hold pointers obtained from this store, so use them only while the scene is
  // alive.
  FeatureStore store;
  tirn::FeatureList features;
  tirn::CorrespondenceList correspondences;

  // Entry i of `inlier`, `features` and `correspondences` describes the same point; the Planted
  // comparisons depend on this shared order. Noise is given in pixels and divided by kFocal, so
  // 0.5 pixels becomes 0.0005 normalised units.
  Scene(const Mat4& P, const std::vector<bool>& inlier, double noise_px, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < inlier.size(); ++i) {
      const Vec3 X = tirn::testing::ExampleScenePoint(rng);
      Vec2 x = ProjectPoint(P, X) + Vec2(tirn::testing::Gaussian(rng, noise_px),
                                         tirn::testing::Gaussian(rng, noise_px)) / kFocal;
      // The shift is 0.02 to 0.06 normalised units in a random direction, far outside the 3-pixel
      // threshold used with these scenes. The extra draws happen for outliers alone, so changing
      // one flag also changes the points generated after it.
      if (!inlier[i]) {
        const double angle = tirn::testing::Uniform(rng, 0.0, 6.283);
        x += tirn::testing::Uniform(rng, 20.0, 60.0) / kFocal * Vec2(std::cos(angle), std::sin(angle));
      }
      features.push_back(store.AddTrackedFeature(0.0, 0.0, X, x.x(), x.y()));
      correspondences.push_back(store.AddCorrespondence(x.x(), x.y(), X));
    }
  }
};

// Dividing by entry (2, 3) removes the free scale, sign included, so that entry must not be 0 in
// either matrix. The result is the largest absolute difference over the top three rows; the fourth
// row is ignored.
double CameraError(const Mat4& a, const Mat4& b) {
  return (a.topRows<3>() / a(2, 3) - b.topRows<3>() / b(2, 3)).cwiseAbs().maxCoeff();
}

// A projection has 11 unknowns up to scale and each point gives two equations: five points give
// 10, too few, while six give 12. The order of the fits matters, because the 20-point fit refines
// the camera left by the six-point one.
TEST(ProjectiveGeoModel, FitsNothingBelowSixLinearlyAtSixAndRefinesTheHeldCameraAbove) {
  const Mat4 P = ExampleProjection();
  Scene scene(P, std::vector<bool>(20, true), 0.0, 3);
  for (bool on_features : {true, false}) {
    SCOPED_TRACE(on_features ? "features" : "correspondences");
    // A new model for each kind, so the zero camera expected after the refused fit cannot be left
    // over from the other pass.
    ProjectiveGeoModel model(3.0, kFocal, kFocal);
    auto fit = [&](size_t n) {
      return on_features ? model.FitFeatures({scene.features.begin(), scene.features.begin() + n})
                         : model.FitCorrespondences(
                               {scene.correspondences.begin(), scene.correspondences.begin() + n});
    };
    EXPECT_FALSE(fit(5));
    EXPECT_TRUE(model.camera.isZero(0.0));
    ASSERT_TRUE(fit(6));
    EXPECT_EQ(model.camera(2, 3), 1.0);  // the linear estimate fixes P23
    EXPECT_LT(CameraError(model.camera, P), 1e-8);
    ASSERT_TRUE(fit(20));
    // The refinement scales its result so that the twelve absolute entries sum to 10.
    EXPECT_NEAR(model.camera.topRows<3>().cwiseAbs().sum(), 10.0, 1e-9);
    EXPECT_LT(CameraError(model.camera, P), 1e-8);
  }
}

TEST(ProjectiveGeoModel, FitsDeclaredIndependentOfEarlierFitsReadNothingOfThem) {
  // Two models holding different cameras fitted to the same items: where the model says a fit
  // ignores earlier fits, both end with the same bits (or, refused, as they were); where it
  // refines, they end apart.
  const Mat4 P = ExampleProjection();
  // 26 items leave two separate sets of six, 14 to 19 and 20 to 25, for the starting fits. The
  // noise makes those two starting cameras really differ; exact data would bring both to nearly
  // the same one.
  Scene scene(P, std::vector<bool>(26, true), 0.5, 4);
  // Five counts as independent because a refused fit takes nothing from the held camera. Seven is
  // the smallest count that refines.
  const std::pair<size_t, bool> cases[] = {{5, true}, {6, true}, {7, false}, {20, false}};
  for (bool on_features : {true, false}) {
    for (const auto& [n, independent] : cases) {
      SCOPED_TRACE(std::string(on_features ? "features " : "correspondences ") + std::to_string(n));
      ProjectiveGeoModel a(3.0, kFocal, kFocal), b(3.0, kFocal, kFocal);
      const tirn::InlierKind kind =
          on_features ? tirn::kFeatureInliers : tirn::kCorrespondenceInliers;
      EXPECT_EQ(a.FitIgnoresEarlierFits(kind, n), independent);
      auto fit = [&](ProjectiveGeoModel& m, size_t first, size_t count) {
        return on_features ? m.FitFeatures({scene.features.begin() + first,
                                            scene.features.begin() + first + count})
                           : m.FitCorrespondences({scene.correspondences.begin() + first,
                                                   scene.correspondences.begin() + first + count});
      };
      ASSERT_TRUE(fit(a, 14, 6));
      ASSERT_TRUE(fit(b, 20, 6));
      // Copied before the second fit, so that a refusal can be shown to leave each camera
      // untouched.
      const Mat4 held_a = a.camera, held_b = b.camera;
      const bool fitted = fit(a, 0, n);
      EXPECT_EQ(fit(b, 0, n), fitted);
      if (!fitted) {
        EXPECT_EQ(a.camera, held_a);
        EXPECT_EQ(b.camera, held_b);
      } else {
        // An exact comparison on purpose: a tolerance would hide a small influence of the earlier
        // camera.
        EXPECT_EQ(a.camera == b.camera, independent);
      }
    }
  }
}

// Different scales per axis show that each offset is scaled before the distance is taken: 0.003 x
// 1000 = 3 and 0.008 x 500 = 4, so the residual is sqrt(9 + 16) = 5.
TEST(ProjectiveGeoModel, ResidualIsThePixelDistanceScaledPerAxis) {
  FeatureStore store;
  ProjectiveGeoModel model(5.0, 1000.0, 500.0);
  model.camera = Mat4::Identity();  // (X, Y, Z) projects to (X / Z, Y / Z)
  const Vec3 X(0.2, -0.4, 2.0);
  // Off by 0.003 and 0.008 normalised units: 3 and 4 pixels with these scales.
  FeaturePoint* f = store.AddTrackedFeature(0, 0, X, 0.1 + 0.003, -0.2 - 0.008);
  ProjectionCorrespondence* c = store.AddCorrespondence(0.1 + 0.003, -0.2 - 0.008, X);
  EXPECT_NEAR(model.FeatureResidual(f), 5.0, 1e-12);
  EXPECT_NEAR(model.CorrespondenceResidual(c), 5.0, 1e-12);
  EXPECT_TRUE(model.IsInlier(5.0));
  // The threshold itself is still an inlier; nextafter gives the smallest double above 5, which no
  // longer is.
  EXPECT_FALSE(model.IsInlier(std::nextafter(5.0, 6.0)));
  // Pairs of features are not a kind this model handles.
  const FeatureCorrespondence m{f, f};
  // Six pairs would be enough for a linear fit, so the refusal comes from the kind and not from
  // the count.
  EXPECT_FALSE(model.FitMatches({m, m, m, m, m, m}));
  EXPECT_EQ(model.MatchResidual(&m), 0.0);
}

TEST(ProjectiveGeoModel, CloneCopiesSettingsAndCameraButNoInliers) {
  ProjectiveGeoModel model(3.0, 800.0, 820.0);
  model.camera = ExampleProjection();
  // Gives the source model a list, though an empty one, for the clone to leave behind.
  model.SetInliers(tirn::FeatureList{});
  auto clone = model.Clone();
  const auto& c = static_cast<const ProjectiveGeoModel&>(*clone);
  EXPECT_EQ(c.inlier_threshold, 3.0);
  EXPECT_EQ(c.scale_x, 800.0);
  EXPECT_EQ(c.scale_y, 820.0);
  EXPECT_EQ(c.camera, model.camera);
  EXPECT_FALSE(c.HasInlierList());
  EXPECT_EQ(c.inlier_kind, tirn::kFeatureInliers);
}

TEST(ProjectiveGeoModelRansac, FindsExactlyThePlantedInliersAndTheCamera) {
  const Mat4 P = ExampleProjection();
  std::mt19937 rng(90);
  const std::vector<bool> inlier = tirn::testing::PlantOutliers(150, 0.3, rng);
  Scene scene(P, inlier, 0.3, 91);
  // With 30% outliers a sample of six is all inliers with probability 0.7^6, about 0.12, so 300
  // samples contain about 35 such samples on average.
  CRANSAC ransac;
  ransac.sample_size = 6;
  ransac.iteration_count = 300;
  {
    SCOPED_TRACE("features");
    ProjectiveGeoModel model(3.0, kFocal, kFocal);
    const auto result = ransac.RunOnFeatures(model, scene.features);
    ASSERT_NE(result->InlierFeatures(), nullptr);
    // Exact equality, order included, is possible because the noise of 0.3 pixels per axis is a
    // tenth of the threshold and the outliers were moved by at least 20 pixels.
    EXPECT_EQ(*result->InlierFeatures(), Planted(scene.features, inlier));
    EXPECT_LT(CameraError(static_cast<ProjectiveGeoModel&>(*result).camera, P), 2e-3);
    EXPECT_LT(result->mean_residual, 1.0);
  }
  {
    SCOPED_TRACE("correspondences");
    ProjectiveGeoModel model(3.0, kFocal, kFocal);
    const auto result = ransac.RunOnCorrespondences(model, scene.correspondences);
    ASSERT_NE(result->InlierCorrespondences(), nullptr);
    EXPECT_EQ(*result->InlierCorrespondences(), Planted(scene.correspondences, inlier));
    EXPECT_EQ(result->inlier_kind, tirn::kCorrespondenceInliers);
    EXPECT_LT(CameraError(static_cast<ProjectiveGeoModel&>(*result).camera, P), 2e-3);
  }
}

TEST(ProjectiveGeoModelRansac, OneThreadAndManyGiveTheSameCameraInliersPrototypeAndDraws) {
  // 200 points, 30% outliers, 400 samples per run (enough work for the pool), four runs: about
  // 20 ms.
  const Mat4 P = ExampleProjection();
  std::mt19937 rng(92);
  const std::vector<bool> inlier = tirn::testing::PlantOutliers(200, 0.3, rng);
  Scene scene(P, inlier, 0.5, 93);
  struct Outcome {
    Mat4 camera, prototype;
    double mean_residual;
    // Untyped pointers let one field hold either kind. Both runs use the same scene, so equal
    // addresses mean the same items.
    std::vector<const void*> inliers;
    int next_draw;
  };
  for (bool on_features : {true, false}) {
    std::vector<Outcome> outcomes;
    // One thread runs first, which makes outcomes[0] the reference for the comparisons below.
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::string(on_features ? "features, " : "correspondences, ") +
                   std::to_string(threads) + " threads");
      tirn::SetWorkerThreads(threads);
      // Seeded anew for each run, so both thread counts start from the same random sequence.
      tirn::Random15 generator(5);
      tirn::ScopedProcessRandom scope(generator);
      ProjectiveGeoModel model(3.0, kFocal, kFocal);
      CRANSAC ransac;
      ransac.sample_size = 6;
      ransac.iteration_count = 400;
      const auto result = on_features ? ransac.RunOnFeatures(model, scene.features)
                                      : ransac.RunOnCorrespondences(model, scene.correspondences);
      // Done before the assertions, because a failing ASSERT leaves the test at once and would
      // skip a later reset.
      tirn::SetWorkerThreads(0);
      // The draw taken after the run shows whether both runs left the generator in the same state.
      // `model.camera` records what the run did to the model passed in, apart from the returned
      // result.
      Outcome o{static_cast<ProjectiveGeoModel&>(*result).camera, model.camera,
                result->mean_residual, {}, generator.Next()};
      if (on_features) {
        ASSERT_NE(result->InlierFeatures(), nullptr);
        EXPECT_EQ(*result->InlierFeatures(), Planted(scene.features, inlier));
        o.inliers.assign(result->InlierFeatures()->begin(), result->InlierFeatures()->end());
      } else {
        ASSERT_NE(result->InlierCorrespondences(), nullptr);
        o.inliers.assign(result->InlierCorrespondences()->begin(),
                         result->InlierCorrespondences()->end());
      }
      outcomes.push_back(o);
    }
    SCOPED_TRACE(on_features ? "features" : "correspondences");
    // Bitwise equality also catches a result that depends on the order in which threads finish or
    // add up their sums.
    EXPECT_EQ(outcomes[1].camera, outcomes[0].camera);
    EXPECT_EQ(outcomes[1].prototype, outcomes[0].prototype);
    EXPECT_EQ(outcomes[1].mean_residual, outcomes[0].mean_residual);
    EXPECT_EQ(outcomes[1].inliers, outcomes[0].inliers);
    EXPECT_EQ(outcomes[1].next_draw, outcomes[0].next_draw);
  }
}

TEST(ProjectiveGeoModelFilter, WithoutAnInlierListNothingChanges) {
  FeatureStore store;
  FeaturePoint* f = store.AddTrackedFeature(0, 0, Vec3(0, 0, 1), 5.0, 5.0);
  ProjectiveGeoModel model(3.0, kFocal, kFocal);
  model.camera = Mat4::Identity();
  ::testing::internal::CaptureStdout();
  // The point projects to (0, 0) but is observed at (5, 5), thousands of pixels away, so only the
  // absent inlier list keeps its status at 2.
  EXPECT_EQ(model.RemoveOutliers({f}), 0.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f->track->status, 2);
}

TEST(ProjectiveGeoModelFilter, MarksFeaturesBeyondFourAndAHalfInlierRms) {
  // Identity camera: a feature's residual is its offset (in normalised units) times the scale 1.
  struct Case {
    const char* name;
    std::vector<double> inlier_offsets;
    std::vector<double> offsets;
    std::vector<bool> locked;
    std::vector<int> expected_status;
    double expected_return;
    std::string printed;
  };
  // The limit is 4.5 times the RMS of the inlier list, and the return value is the mean residual
  // of the features within it. In the second case the RMS is 1: 5 is marked, 4.5 stays, and the
  // mean is (1 + 4.5 + 2) / 3 = 2.5. In the third, 9 and 7 are both counted as removed, but the
  // locked 9 keeps status 2 and the mean is that of the 1 alone.
  const Case cases[] = {
      {"all at the inlier rms", {2, 2}, {2, 2, 2}, {false, false, false}, {2, 2, 2}, 2.0,
       "points:3\tRMSE:2.000000Remove 0 points"},
      {"one beyond 4.5 rms", {1, 1}, {1, 4.5, 5, 2}, {false, false, false, false}, {2, 2, 3, 2},
       7.5 / 3.0, "points:4\tRMSE:1.000000Remove 1 points"},
      {"a locked one is counted but keeps its status", {1, 1}, {9, 1, 7}, {true, false, false},
       {2, 2, 3}, 1.0, "points:3\tRMSE:1.000000Remove 2 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureStore store;
    auto feature_at = [&](double offset) {
      // The shift is along x only, from the exact projection (0.1, 0.2), so the residual equals
      // the offset.
      return store.AddTrackedFeature(0, 0, Vec3(0.1, 0.2, 1.0), 0.1 + offset, 0.2);
    };
    tirn::FeatureList inliers, features;
    // The inliers are separate features that are not passed to the filter; they only supply the
    // RMS.
    for (double o : c.inlier_offsets) inliers.push_back(feature_at(o));
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      features.push_back(feature_at(c.offsets[i]));
      features.back()->track->locked = c.locked[i] ? 1 : 0;
    }
    // The threshold of 3 does not decide the marking: the feature at 4.5 lies beyond it and still
    // keeps its status.
    ProjectiveGeoModel model(3.0, 1.0, 1.0);
    model.camera = Mat4::Identity();
    model.SetInliers(inliers);
    ::testing::internal::CaptureStdout();
    EXPECT_NEAR(model.RemoveOutliers(features), c.expected_return, 1e-12);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    for (size_t i = 0; i < features.size(); ++i)
      EXPECT_EQ(features[i]->track->status, c.expected_status[i]) << "feature " << i;
  }
}

}  // namespace
