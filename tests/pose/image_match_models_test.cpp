// Homography and affine RANSAC models of image motion: fits, residuals, clones, robust runs.
#include "pose/image_match_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec2;
using tirn::Vec3;
using tirn::testing::ExampleHomography;
using tirn::testing::FeatureStore;
using tirn::testing::MapPoint;
using tirn::testing::Planted;

// Matches through M with pixel noise; the pairs flagged false get a second point 20 to 60 pixels
// away from where M puts it, far beyond the 6-pixel threshold.
tirn::MatchList MatchesThrough(FeatureStore& store, const Mat3& M, const std::vector<bool>& inlier,
                               double noise, uint32_t seed) {
  // The fixed seed makes the list repeatable. A false flag takes extra draws from the same
  // generator, so changing one flag also changes the pairs that come after it.
  std::mt19937 rng(seed);
  tirn::MatchList matches;
  for (size_t i = 0; i < inlier.size(); ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    Vec2 q = MapPoint(M, p) + Vec2(tirn::testing::Gaussian(rng, noise),
                                   tirn::testing::Gaussian(rng, noise));
    if (!inlier[i]) {
      // 6.283 is just under a full turn, so the false points can lie in nearly every direction
      // around the true one.
      const double angle = tirn::testing::Uniform(rng, 0.0, 6.283);
      q += tirn::testing::Uniform(rng, 20.0, 60.0) * Vec2(std::cos(angle), std::sin(angle));
    }
    // Pairs are added in flag order, so matches[i] belongs to inlier[i]; the comparison with the
    // planted subset relies on this.
    matches.push_back(store.AddMatch(p, q));
  }
  return matches;
}

// The comparison is by position, so the same pairs in another order count as different. The size
// check comes first because the loop indexes b with a's length.
bool SameMatches(const tirn::MatchList& a, const tirn::MatchList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || a[i].second != b[i].second) return false;
  return true;
}

// A homography has eight free values once its scale is fixed and each match gives two equations,
// so four matches are just enough and three leave two values open.
TEST(ImageMatchHomoModel, FitsFourMatchesExactlyAndRefusesThree) {
  FeatureStore store;
  const Mat3 H = ExampleHomography();
  const tirn::MatchList four = MatchesThrough(store, H, std::vector<bool>(4, true), 0.0, 1);
  ImageMatchHomoModel model(6.0, 1.0, 640, 480);
  const tirn::MatchList three(four.begin(), four.begin() + 3);
  EXPECT_FALSE(model.FitMatches(three));
  // With a tolerance of 0 this is an exact test: the refused fit must leave every entry of the
  // fresh model at zero.
  EXPECT_TRUE(model.homography.isZero(0.0));
  ASSERT_TRUE(model.FitMatches(four));
  EXPECT_EQ(model.homography(2, 2), 1.0);
  for (const FeatureCorrespondence& m : four) EXPECT_LT(model.MatchResidual(&m), 1e-7);
}

TEST(ImageMatchHomoModel, FeatureFitsAreLinearOnFourAndRefineTheHeldTransformOnMore) {
  // Track points are rays (X, Y, Z) in the first picture's pixels, seen at their pixel position.
  FeatureStore store;
  const Mat3 H = ExampleHomography();
  std::mt19937 rng(6);
  tirn::FeatureList features;
  for (int i = 0; i < 12; ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    const Vec2 q = MapPoint(H, p);
    // The linear fit reads only X and Y, so its four rays have Z = 1; the rest are scaled.
    const double scale = i < 4 ? 1.0 : 2.0;
    // A scaled ray still projects to p, since (2x, 2y, 2) and (x, y, 1) are the same point to a
    // homography. A fit on all twelve that ignored Z would read the first point as 2p and miss H.
    features.push_back(store.AddTrackedFeature(q.x(), q.y(), Vec3(p.x(), p.y(), 1.0) * scale));
  }
  ImageMatchHomoModel model(3.0, 1.0, 640, 480);
  EXPECT_FALSE(model.FitFeatures(tirn::FeatureList(features.begin(), features.begin() + 3)));
  ASSERT_TRUE(model.FitFeatures(tirn::FeatureList(features.begin(), features.begin() + 4)));
  for (int i = 0; i < 4; ++i) EXPECT_LT(model.FeatureResidual(features[i]), 1e-7);

  // Adding 4 to the x offset gives a start that is clearly wrong but close enough to refine. It
  // replaces what the four-feature fit above left in the model.
  Mat3 start = H;
  start(0, 2) += 4.0;
  model.homography = start;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(model.FitFeatures(features));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The printed start shows that the twelve features went through the refinement and not the
  // linear fit.
  EXPECT_NE(out.find("before:"), std::string::npos);
  EXPECT_LT((model.homography - H).cwiseAbs().maxCoeff(), 1e-8);
}

TEST(ImageMatchModels, FitsDeclaredIndependentOfEarlierFitsReadNothingOfThem) {
  // Two models holding different transforms fitted to the same items: where the model says a fit
  // ignores earlier fits, both end with the same bits (or, refused, as they were); where it
  // refines, they end apart.
  FeatureStore store;
  const Mat3 H = ExampleHomography();
  std::mt19937 rng(8);
  tirn::FeatureList features;
  tirn::MatchList matches;
  for (int i = 0; i < 24; ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    // The noise matters here: with exact points every fit would give H again, and two models with
    // different histories could not be told apart.
    const Vec2 q = MapPoint(H, p) + Vec2(tirn::testing::Gaussian(rng, 0.5),
                                         tirn::testing::Gaussian(rng, 0.5));
    features.push_back(store.AddTrackedFeature(q.x(), q.y(), Vec3(p.x(), p.y(), 1.0)));
    matches.push_back(store.AddMatch(p, q));
  }
  struct Case {
    const char* name;
    bool homography, on_features;
    size_t count;
    // What FitIgnoresEarlierFits must answer for this kind and count. Only the homography on more
    // than four features is expected to depend on what the model held before.
    bool independent;
  };
  const Case cases[] = {
      {"homography, 3 features", true, true, 3, true},
      {"homography, 4 features", true, true, 4, true},
      {"homography, 5 features", true, true, 5, false},
      {"homography, 3 matches", true, false, 3, true},
      {"homography, 4 matches", true, false, 4, true},
      {"homography, 12 matches", true, false, 12, true},
      {"affine, 1 match", false, false, 1, true},
      {"affine, 2 matches", false, false, 2, true},
      {"affine, 3 matches", false, false, 3, true},
      {"affine, 12 matches", false, false, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageMatchHomoModel homo_a(3.0, 1.0, 640, 480), homo_b(3.0, 1.0, 640, 480);
    ImageMatchModel affine_a(3.0, 1.0, 640, 480), affine_b(3.0, 1.0, 640, 480);
    IRANSACModel& a = c.homography ? static_cast<IRANSACModel&>(homo_a) : affine_a;
    IRANSACModel& b = c.homography ? static_cast<IRANSACModel&>(homo_b) : affine_b;
    const tirn::InlierKind kind = c.on_features ? tirn::kFeatureInliers : tirn::kMatchInliers;
    EXPECT_EQ(a.FitIgnoresEarlierFits(kind, c.count), c.independent);
    // Fits the count items that start at first. The highest slice used is 19 to 22, inside the 24
    // items made above.
    auto fit = [&](IRANSACModel& m, size_t first, size_t count) {
      return c.on_features
                 ? m.FitFeatures({features.begin() + first, features.begin() + first + count})
                 : m.FitMatches({matches.begin() + first, matches.begin() + first + count});
    };
    // Returns a copy, so a state taken before a fit does not change when the model is fitted
    // again.
    auto state = [&](const IRANSACModel& m) {
      return c.homography ? Mat3(static_cast<const ImageMatchHomoModel&>(m).homography)
                          : Mat3(static_cast<const ImageMatchModel&>(m).affine);
    };
    // The smallest counts that fix each transform. The slices starting at 14 and 19 share no item
    // with each other or with the first twelve, so the models start from different transforms and
    // neither has seen the items under test.
    const size_t held_size = c.homography ? 4 : 3;
    ASSERT_TRUE(fit(a, 14, held_size));
    ASSERT_TRUE(fit(b, 19, held_size));
    const Mat3 held_a = state(a), held_b = state(b);
    ::testing::internal::CaptureStdout();  // a refinement prints its start
    const bool fitted = fit(a, 0, c.count);
    EXPECT_EQ(fit(b, 0, c.count), fitted);
    ::testing::internal::GetCapturedStdout();
    // The refused cases are three items for the homography and one match for the affine model.
    // Each model must then still hold its own earlier transform, bit for bit.
    if (!fitted) {
      EXPECT_EQ(state(a), held_a);
      EXPECT_EQ(state(b), held_b);
    } else {
      // The comparison is exact on purpose: a refinement from two starts may end very close
      // together, and only the last bits show that the start was read.
      EXPECT_EQ(state(a) == state(b), c.independent);
    }
  }
}

TEST(ImageMatchModels, ResidualAtTheThresholdIsAnInlier) {
  FeatureStore store;
  const FeatureCorrespondence m = store.AddMatch(Vec2(10, 20), Vec2(16, 20));  // 6 px along x
  ImageMatchHomoModel homo(6.0, 1.0, 640, 480);
  homo.homography = Mat3::Identity();
  ImageMatchModel affine(6.0, 1.0, 640, 480);
  affine.affine = Mat3::Identity();
  // Under the identity the offset is (6, 0), whose length is exactly 6 in floating point, so exact
  // equality is fair.
  EXPECT_EQ(homo.MatchResidual(&m), 6.0);
  EXPECT_EQ(affine.MatchResidual(&m), 6.0);
  for (const IRANSACModel* model : {static_cast<IRANSACModel*>(&homo),
                                    static_cast<IRANSACModel*>(&affine)}) {
    EXPECT_TRUE(model->IsInlier(6.0));
    // nextafter gives the smallest double above 6, which pins the limit as inclusive with no gap.
    EXPECT_FALSE(model->IsInlier(std::nextafter(6.0, 7.0)));
  }
}

TEST(ImageMatchModel, TwoMatchesGiveTheSimilarityOfTheirSegments) {
  // Second points: the first points turned by 90 degrees and scaled by 2 about p0 = (100, 50),
  // then moved by (7, -3).
  FeatureStore store;
  const Vec2 p0(100, 50), p1(130, 90), shift(7, -3);
  // Turning d by 90 degrees gives (-d.y, d.x). For p1, d = (30, 40) becomes (-80, 60) after
  // scaling, so its second point is (27, 107).
  auto similar = [&](const Vec2& p) -> Vec2 {
    const Vec2 d = p - p0;
    return p0 + shift + 2.0 * Vec2(-d.y(), d.x());
  };
  const tirn::MatchList two = {store.AddMatch(p0, similar(p0)), store.AddMatch(p1, similar(p1))};
  ImageMatchModel model(6.0, 1.0, 640, 480);
  ASSERT_TRUE(model.FitMatches(two));
  Mat3 expected;
  expected << 0, -2, 0, 2, 0, 0, 0, 0, 1;
  // The offset is chosen so that p0 lands on p0 + shift: (107, 47) - (-100, 200) = (207, -153).
  expected.block<2, 1>(0, 2) = p0 + shift - expected.block<2, 2>(0, 0) * p0;
  EXPECT_LT((model.affine - expected).cwiseAbs().maxCoeff(), 1e-12);
  // The probe lies off the line through p0 and p1. A mirrored transform could also match both
  // points, but it would send this one elsewhere.
  const Vec2 probe(300, 400);
  EXPECT_LT((MapPoint(model.affine, probe) - similar(probe)).norm(), 1e-10);
}

TEST(ImageMatchModel, RefusesWhatItCannotFit) {
  FeatureStore store;
  ImageMatchModel model(6.0, 1.0, 640, 480);
  Mat3 held;
  held << 1, 0, 5, 0, 1, 6, 0, 0, 1;
  model.affine = held;
  const FeatureCorrespondence a = store.AddMatch(Vec2(10, 10), Vec2(20, 20));
  // With equal first points the first segment has length zero, so no scale or turn can be taken
  // from it, although the count of two is enough.
  const FeatureCorrespondence b = store.AddMatch(Vec2(10, 10), Vec2(40, 50));  // same first point
  struct Case {
    const char* name;
    tirn::MatchList matches;
  };
  const Case cases[] = {{"no match", {}}, {"one match", {a}}, {"coincident first points", {a, b}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(model.FitMatches(c.matches));
    EXPECT_EQ(model.affine, held);
  }
  // Features are not a kind this model handles: no fit, every residual 0.
  FeaturePoint* f = store.AddTrackedFeature(1, 2, Vec3(3, 4, 5));
  // Four features would be enough for the homography model, so the refusal here comes from the
  // kind of item and not from the count.
  EXPECT_FALSE(model.FitFeatures({f, f, f, f}));
  EXPECT_EQ(model.FeatureResidual(f), 0.0);
  EXPECT_EQ(model.affine, held);
}

TEST(ImageMatchModels, ClonesKeepTheSettingsAndACopyOfTheTransform) {
  ImageMatchHomoModel homo(6.0, 1.5, 640.0, 480.0);
  homo.homography = ExampleHomography();
  // The source is given an inlier list, though an empty one, so that the check on the clone below
  // is about what cloning leaves behind.
  homo.SetInliers(tirn::MatchList{});
  auto homo_clone = homo.Clone();
  auto& hc = static_cast<ImageMatchHomoModel&>(*homo_clone);
  EXPECT_EQ(hc.inlier_threshold, 6.0);
  EXPECT_EQ(hc.factor, 1.5);
  EXPECT_EQ(hc.image_width, 640.0);
  EXPECT_EQ(hc.image_height, 480.0);
  EXPECT_EQ(hc.homography, homo.homography);
  EXPECT_FALSE(hc.HasInlierList());
  // Writing to the clone and then reading the source shows that the two do not share storage.
  hc.homography(0, 0) = 9.0;
  EXPECT_NE(homo.homography(0, 0), 9.0);

  ImageMatchModel affine(3.0, 2.5, 720, 576);
  affine.affine << 1, 2, 3, 4, 5, 6, 0, 0, 1;
  auto affine_clone = affine.Clone();
  const auto& ac = static_cast<const ImageMatchModel&>(*affine_clone);
  EXPECT_EQ(ac.inlier_threshold, 3.0);
  EXPECT_EQ(ac.factor, 2.5);
  EXPECT_EQ(ac.image_width, 720);
  EXPECT_EQ(ac.image_height, 576);
  EXPECT_EQ(ac.affine, affine.affine);
}

TEST(ImageMatchRansac, FindsExactlyThePlantedMatchInliersAtThirtyPercentOutliers) {
  Mat3 A;
  A << 1.02, -0.05, 8.0, 0.04, 0.98, -3.0, 0, 0, 1;
  struct Case {
    const char* name;
    Mat3 motion;
    bool homography;
  };
  const Case cases[] = {{"homography model", ExampleHomography(), true},
                        {"affine model", A, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(77);
    // True marks a match that follows the motion, the same meaning the flags have in
    // MatchesThrough and Planted.
    const std::vector<bool> inlier = tirn::testing::PlantOutliers(120, 0.3, rng);
    FeatureStore store;
    const tirn::MatchList matches = MatchesThrough(store, c.motion, inlier, 0.3, 5);
    ImageMatchHomoModel homo(6.0, 1.0, 640, 480);
    ImageMatchModel affine(6.0, 1.0, 640, 480);
    IRANSACModel& model = c.homography ? static_cast<IRANSACModel&>(homo) : affine;
    CRANSAC ransac;
    // The smallest sample for each model. At 30 percent outliers a sample of four is clean with a
    // chance of about 0.7^4 = 0.24, so 200 tries give some 48 clean ones; samples of three do
    // better.
    ransac.sample_size = c.homography ? 4 : 3;
    ransac.iteration_count = 200;
    const auto result = ransac.RunOnMatches(model, matches);
    ASSERT_NE(result->InlierMatches(), nullptr);
    // The lists must agree in order as well as content. Noise of 0.3 pixels is far inside the
    // threshold of 6 and the planted offsets are far outside it, so a good fit leaves no doubtful
    // match.
    EXPECT_TRUE(SameMatches(*result->InlierMatches(), Planted(matches, inlier)));
    EXPECT_EQ(result->inlier_kind, tirn::kMatchInliers);
    // Noise of 0.3 pixels on each axis gives a mean distance near 0.38, so the limit leaves room
    // for the fit's own error.
    EXPECT_LT(result->mean_residual, 1.0);
    const Mat3 fitted = c.homography ? Mat3(static_cast<ImageMatchHomoModel&>(*result).homography)
                                     : Mat3(static_cast<ImageMatchModel&>(*result).affine);
    // Compares where a central point lands instead of matrix entries, because small differences in
    // the entries matter only through the pixels they move.
    EXPECT_LT((MapPoint(fitted, Vec2(240, 240)) - MapPoint(c.motion, Vec2(240, 240))).norm(), 0.3);
  }
}

TEST(ImageMatchRansac, FindsExactlyThePlantedFeatureInliersAtThirtyPercentOutliers) {
  const Mat3 H = ExampleHomography();
  std::mt19937 rng(78);
  const std::vector<bool> inlier = tirn::testing::PlantOutliers(100, 0.3, rng);
  FeatureStore store;
  tirn::FeatureList features;
  for (size_t i = 0; i < inlier.size(); ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    Vec2 q = MapPoint(H, p) + Vec2(tirn::testing::Gaussian(rng, 0.3),
                                   tirn::testing::Gaussian(rng, 0.3));
    if (!inlier[i]) {
      // Each axis moves by at least 15 pixels, so an outlier is at least 21 pixels off against a
      // threshold of 3.
      q += Vec2(tirn::testing::Uniform(rng, 15, 40), -tirn::testing::Uniform(rng, 15, 40));
    }
    // Z stays 1 because samples of four go through the linear fit, which reads only X and Y.
    features.push_back(store.AddTrackedFeature(q.x(), q.y(), Vec3(p.x(), p.y(), 1.0)));
  }
  ImageMatchHomoModel model(3.0, 1.0, 640, 480);
  CRANSAC ransac;
  ransac.sample_size = 4;
  ransac.iteration_count = 100;
  ::testing::internal::CaptureStdout();
  const auto result = ransac.RunOnFeatures(model, features);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(result->InlierFeatures(), nullptr);
  // This compares feature pointers in order, so the result must list the very features that were
  // passed in, in their input order.
  EXPECT_EQ(*result->InlierFeatures(), Planted(features, inlier));
  const Mat3 fitted = static_cast<ImageMatchHomoModel&>(*result).homography;
  EXPECT_LT((MapPoint(fitted, Vec2(240, 240)) - MapPoint(H, Vec2(240, 240))).norm(), 0.3);
}

TEST(RemoveHomographyOutliers, MarksFeaturesBeyondFactorTimesTheTrimmedMean) {
  struct Case {
    const char* name;
    std::vector<double> distances;
    std::vector<bool> locked;
    double factor, fraction;
    std::vector<int> expected_status;
    std::string printed;
  };
  const Case cases[] = {
      {"all equal", {2, 2, 2, 2}, {false, false, false, false}, 4.0, 0.9, {2, 2, 2, 2},
       "RMSE:2.000000\nRemove 0 points\n\n"},
      // Smallest int(0.9 * 5) = 4 distances average 1; the one at 10 is beyond 4.
      {"one far", {1, 1, 10, 1, 1}, {false, false, false, false, false}, 4.0, 0.9,
       {2, 2, 3, 2, 2}, "RMSE:1.000000\nRemove 1 points\n\n"},
      {"a locked far one is counted and kept", {1, 10, 1, 12, 1, 1}, {false, true, false, false,
       false, false}, 4.0, 0.5, {2, 2, 2, 3, 2, 2}, "RMSE:1.000000\nRemove 2 points\n\n"},
      {"fraction too small for one distance", {1, 50}, {false, false}, 4.0, 0.4, {2, 2},
       "RMSE:nan\nRemove 0 points\n\n"},
  };
  // In the locked case int(0.5 * 6) = 3 distances average 1, so 10 and 12 both pass the limit of 4
  // and are counted, but only the unlocked one gets status 3. In the last case int(0.4 * 2) = 0
  // distances leave no mean; nothing compares greater than nan, so nothing is marked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureStore store;
    tirn::FeatureList features;
    for (size_t i = 0; i < c.distances.size(); ++i) {
      // Under the identity homography set below, the ray maps to (10i, 7i). The feature is moved
      // from there along x only, so its residual is the distance listed in the case.
      const Vec3 ray(10.0 * i, 7.0 * i, 1.0);
      FeaturePoint* f = store.AddTrackedFeature(ray.x() + c.distances[i], ray.y(), ray);
      f->track->locked = c.locked[i] ? 1 : 0;
      features.push_back(f);
    }
    ImageMatchHomoModel model(3.0, 1.0, 640, 480);
    model.homography = Mat3::Identity();
    ::testing::internal::CaptureStdout();
    RemoveHomographyOutliers(model, features, c.factor, c.fraction);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    for (size_t i = 0; i < features.size(); ++i)
      EXPECT_EQ(features[i]->track->status, c.expected_status[i]) << "feature " << i;
  }
}

}  // namespace
