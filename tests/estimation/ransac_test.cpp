// Sampling, consensus, tie rules and failure cases of the RANSAC driver, on a one-number model.
#include "estimation/ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel_for.h"
#include "estimation/random15.h"
#include "support/geometry_fixtures.h"
#include "support/scripted_random.h"

namespace {

using tirn::testing::FeatureStore;
using tirn::testing::ScriptedRandom;

// Every datum carries one number (a feature's x, the x offset of a match, a correspondence's x).
// The model is the mean of the sample's numbers; a datum's residual is its distance from it.
class MeanModel : public IRANSACModel {
 public:
  explicit MeanModel(double threshold) : threshold_(threshold) {}

  std::unique_ptr<IRANSACModel> Clone() const override {
    auto copy = std::make_unique<MeanModel>(threshold_);
    copy->refuse_all = refuse_all;
    copy->fits_on_clones = fits_on_clones;
    copy->estimate = estimate;
    copy->estimate_when_cloned = estimate;
    return copy;
  }
  bool FitFeatures(const tirn::FeatureList& data) override {
    std::vector<double> v;
    for (const FeaturePoint* f : data) v.push_back(f->x);
    return Fit(v);
  }
  bool FitMatches(const tirn::MatchList& data) override {
    std::vector<double> v;
    for (const FeatureCorrespondence& m : data) v.push_back(m.second->x - m.first->x);
    return Fit(v);
  }
  bool FitCorrespondences(const tirn::CorrespondenceList& data) override {
    std::vector<double> v;
    for (const ProjectionCorrespondence* c : data) v.push_back(c->x);
    return Fit(v);
  }
  double FeatureResidual(const FeaturePoint* d) const override {
    ++residuals;
    return std::abs(d->x - estimate);
  }
  double MatchResidual(const FeatureCorrespondence* d) const override {
    ++residuals;
    return std::abs(d->second->x - d->first->x - estimate);
  }
  double CorrespondenceResidual(const ProjectionCorrespondence* d) const override {
    ++residuals;
    return std::abs(d->x - estimate);
  }
  bool IsInlier(double residual) const override { return residual <= threshold_; }
  // A mean reads nothing of an earlier fit; off by default so that the tests above see every fit
  // made on the prototype.
  bool FitIgnoresEarlierFits(tirn::InlierKind, size_t) const override { return fits_on_clones; }

  bool refuse_all = false;
  bool fits_on_clones = false;
  double estimate = 0.0;
  double estimate_when_cloned = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> fitted_samples;  // every sample handed to a fit, in order
  mutable int residuals = 0;                        // residuals computed on this model

 private:
  bool Fit(const std::vector<double>& v) {
    fitted_samples.push_back(v);
    if (refuse_all || v.empty()) return false;
    double sum = 0.0;
    for (double x : v) sum += x;
    estimate = sum / static_cast<double>(v.size());
    return true;
  }
  double threshold_;
};

// The same numbers as data of each kind.
struct NumberData {
  FeatureStore store;
  tirn::FeatureList features;
  tirn::MatchList matches;
  tirn::CorrespondenceList correspondences;

  explicit NumberData(const std::vector<double>& values) {
    for (double v : values) {
      features.push_back(store.AddFeature(v, 0.0));
      matches.push_back(store.AddMatch(tirn::Vec2(0.0, 0.0), tirn::Vec2(v, 0.0)));
      correspondences.push_back(store.AddCorrespondence(v, 0.0, tirn::Vec3(0, 0, 1)));
    }
  }
};

enum class Kind { kFeatures, kMatches, kCorrespondences };

std::unique_ptr<IRANSACModel> RunKind(CRANSAC& ransac, Kind kind, MeanModel& model,
                                      const NumberData& data) {
  switch (kind) {
    case Kind::kFeatures: return ransac.RunOnFeatures(model, data.features);
    case Kind::kMatches: return ransac.RunOnMatches(model, data.matches);
    case Kind::kCorrespondences: return ransac.RunOnCorrespondences(model, data.correspondences);
  }
  return nullptr;
}

size_t InlierCount(const IRANSACModel& m) {
  if (m.InlierFeatures()) return m.InlierFeatures()->size();
  if (m.InlierMatches()) return m.InlierMatches()->size();
  if (m.InlierCorrespondences()) return m.InlierCorrespondences()->size();
  return 0;
}

// A generator value that makes r / 32767 (n - 1) land on index i.
int DrawFor(int i, int n) { return static_cast<int>(std::ceil(i * 32767.0 / (n - 1))); }

const Kind kAllKinds[] = {Kind::kFeatures, Kind::kMatches, Kind::kCorrespondences};

TEST(RansacSampling, SeededGeneratorGivesTheFormulaIndicesOfItsFirstDraws) {
  // Seeded 1 the generator starts 41, 18467, 6334; with 101 data the index r / 32767 * 100 is
  // 0, 56 and 19.
  std::vector<double> values;
  for (int i = 0; i < 101; ++i) values.push_back(i);
  NumberData data(values);
  tirn::Random15 generator(1);
  tirn::ScopedProcessRandom scope(generator);
  MeanModel model(0.5);
  CRANSAC ransac;
  ransac.sample_size = 1;
  ransac.iteration_count = 3;
  ransac.RunOnFeatures(model, data.features);
  ASSERT_GE(model.fitted_samples.size(), 3u);
  EXPECT_EQ(model.fitted_samples[0], std::vector<double>{0});
  EXPECT_EQ(model.fitted_samples[1], std::vector<double>{56});
  EXPECT_EQ(model.fitted_samples[2], std::vector<double>{19});
}

TEST(RansacSampling, TopValueSelectsTheLastDatumAndNeverMore) {
  for (int n : {1, 2, 5, 1000}) {
    SCOPED_TRACE(n);
    std::vector<double> values;
    for (int i = 0; i < n; ++i) values.push_back(i);
    NumberData data(values);
    ScriptedRandom always_top({32767});
    tirn::ScopedProcessRandom scope(always_top);
    for (Kind kind : kAllKinds) {
      MeanModel model(0.5);
      CRANSAC ransac;
      ransac.sample_size = 1;
      ransac.iteration_count = 2;
      RunKind(ransac, kind, model, data);
      ASSERT_EQ(model.fitted_samples.size(), 2u);  // the final fit goes to the clone
      EXPECT_EQ(model.fitted_samples[0], std::vector<double>{double(n - 1)});
    }
  }
}

TEST(RansacSampling, RepeatedIndexIsDrawnAgain) {
  NumberData data({10, 20, 30});
  ScriptedRandom script({0, 0, 32767});
  tirn::ScopedProcessRandom scope(script);
  MeanModel model(100.0);
  CRANSAC ransac;
  ransac.sample_size = 2;
  ransac.iteration_count = 1;
  ransac.RunOnMatches(model, data.matches);
  EXPECT_EQ(script.draws(), 3);
  EXPECT_EQ(model.fitted_samples[0], (std::vector<double>{10, 30}));
}

TEST(RansacConsensus, TieInCountGoesToTheStrictlySmallerResidualSum) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<int> sample_order;  // indices drawn, one per iteration
    double expected_inlier_mean;    // mean of the winning consensus
    double expected_mean_residual;
  };
  // Threshold 1.5. Around 1: {0, 1, 2}, residual sum 2. Around 11: {10, 11, 12.4}, sum 2.4, or
  // {10, 11, 12}, sum 2.
  const Case cases[] = {
      {"smaller sum found second wins", {0, 1, 2, 10, 11, 12.4}, {4, 1}, 1.0, 2.0 / 3.0},
      {"larger sum found second loses", {0, 1, 2, 10, 11, 12.4}, {1, 4}, 1.0, 2.0 / 3.0},
      {"equal sums keep the first", {0, 1, 2, 10, 11, 12}, {4, 1}, 11.0, 2.0 / 3.0},
      {"equal sums keep the first, other order", {0, 1, 2, 10, 11, 12}, {1, 4}, 1.0, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    for (Kind kind : kAllKinds) {
      SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(int(kind)));
      NumberData data(c.values);
      std::vector<int> draws;
      for (int i : c.sample_order) draws.push_back(DrawFor(i, int(c.values.size())));
      ScriptedRandom script(draws);
      tirn::ScopedProcessRandom scope(script);
      MeanModel model(1.5);
      CRANSAC ransac;
      ransac.sample_size = 1;
      ransac.iteration_count = int(c.sample_order.size());
      auto result = RunKind(ransac, kind, model, data);
      ASSERT_EQ(InlierCount(*result), 3u);
      // The returned model is fitted to its inliers, so its estimate is their mean.
      EXPECT_DOUBLE_EQ(static_cast<MeanModel&>(*result).estimate, c.expected_inlier_mean);
      // A mean of the residuals, not a root mean square (that would be 0.816 here).
      EXPECT_DOUBLE_EQ(result->mean_residual, c.expected_mean_residual);
      EXPECT_EQ(result->inlier_kind, int(kind));
    }
  }
}

TEST(RansacConsensus, StopsScoringASampleOnceItCanNoLongerTieTheBest) {
  // 40 values near 0, then 10 far apart; threshold 2, samples of one. The first sample (0.125)
  // gathers the 40 near values in a full pass. A far sample may miss 10 data and still tie, so
  // its pass ends at the 11th miss. A later near sample (0.5) ties in count and is scored in full:
  // its smaller residual sum wins.
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) values.push_back(0.025 * i);
  for (int i = 0; i < 10; ++i) values.push_back(50.0 + 7.0 * i);
  const NumberData data(values);
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(int(kind));
    ScriptedRandom script({DrawFor(5, 50), DrawFor(45, 50), DrawFor(20, 50)});
    tirn::ScopedProcessRandom scope(script);
    MeanModel model(2.0);
    CRANSAC ransac;
    ransac.sample_size = 1;
    ransac.iteration_count = 3;
    const auto result = RunKind(ransac, kind, model, data);
    EXPECT_EQ(InlierCount(*result), 40u);
    EXPECT_EQ(model.residuals, 50 + 11 + 50);
    if (kind == Kind::kFeatures) {
      EXPECT_DOUBLE_EQ(static_cast<MeanModel&>(*result).estimate_when_cloned, 0.5);
    }
  }
}

TEST(RansacConsensus, FeatureRunKeepsTheBestSamplesCloneOtherKindsCloneAfterTheLast) {
  // Samples around 1 (best) then around 11 (worse): the feature run returns the clone made when
  // the best was found; the others clone the prototype as the last sample left it.
  NumberData data({0, 1, 2, 10, 11, 12.4});
  const std::vector<int> draws = {DrawFor(1, 6), DrawFor(4, 6)};
  const std::pair<Kind, double> expected[] = {
      {Kind::kFeatures, 1.0}, {Kind::kMatches, 11.0}, {Kind::kCorrespondences, 11.0}};
  for (const auto& [kind, cloned_at] : expected) {
    SCOPED_TRACE(int(kind));
    ScriptedRandom script(draws);
    tirn::ScopedProcessRandom scope(script);
    MeanModel model(1.5);
    CRANSAC ransac;
    ransac.sample_size = 1;
    ransac.iteration_count = 2;
    auto result = RunKind(ransac, kind, model, data);
    EXPECT_DOUBLE_EQ(static_cast<MeanModel&>(*result).estimate_when_cloned, cloned_at);
    // The prototype keeps the last sample's estimate, not the best one.
    EXPECT_DOUBLE_EQ(model.estimate, 11.0);
  }
}

TEST(RansacFailures, TooFewDataPrintTheMessageAndThrowBeforeAnything) {
  struct Case {
    const char* name;
    std::vector<double> values;
    int sample_size;
  };
  const Case cases[] = {
      {"fewer data than the sample", {1, 2, 3}, 4},
      {"negative sample size compares as unsigned", {1, 2, 3}, -1},
      {"empty list", {}, 1},
  };
  for (const Case& c : cases) {
    for (Kind kind : kAllKinds) {
      SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(int(kind)));
      NumberData data(c.values);
      ScriptedRandom script({0});
      tirn::ScopedProcessRandom scope(script);
      MeanModel model(1.0);
      CRANSAC ransac;
      ransac.sample_size = c.sample_size;
      ransac.iteration_count = 10;
      ::testing::internal::CaptureStdout();
      try {
        RunKind(ransac, kind, model, data);
        ADD_FAILURE() << "no exception";
      } catch (const InsufficientPointsException& e) {
        EXPECT_STREQ(e.what(), "Insufficient Points!");
      }
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                "List of data is smaller than minimum fit requires.");
      EXPECT_TRUE(model.fitted_samples.empty());
      EXPECT_EQ(script.draws(), 0);
    }
  }
}

TEST(RansacFailures, TooFewDistinctDataThrowInsteadOfDrawingForever) {
  FeatureStore store;
  FeaturePoint* a = store.AddFeature(1, 0);
  FeaturePoint* b = store.AddFeature(2, 0);
  const tirn::FeatureList repeated = {a, b, a, b};
  MeanModel model(1.0);
  CRANSAC ransac;
  ransac.sample_size = 3;
  ransac.iteration_count = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(ransac.RunOnFeatures(model, repeated), InsufficientPointsException);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "List of data is smaller than minimum fit requires.");
}

TEST(RansacFailures, NoFittedSampleGivesACloneFittedToTheEmptyListForEveryKind) {
  NumberData data({0, 1, 2, 3});
  for (int iterations : {0, 5}) {
    for (Kind kind : kAllKinds) {
      SCOPED_TRACE(std::to_string(iterations) + " iterations, kind " + std::to_string(int(kind)));
      MeanModel model(1.0);
      model.refuse_all = true;
      CRANSAC ransac;
      ransac.sample_size = 2;
      ransac.iteration_count = iterations;
      auto result = RunKind(ransac, kind, model, data);
      ASSERT_NE(result, nullptr);
      EXPECT_TRUE(result->HasInlierList());
      EXPECT_EQ(InlierCount(*result), 0u);
      EXPECT_EQ(result->inlier_kind, int(kind));
      auto& returned = static_cast<MeanModel&>(*result);
      ASSERT_EQ(returned.fitted_samples.size(), 1u);
      EXPECT_TRUE(returned.fitted_samples[0].empty());
      // 1e100 over no data.
      EXPECT_TRUE(std::isinf(result->mean_residual));
    }
  }
}

TEST(RansacFailures, FittedSamplesWithoutInliersLeaveAnEmptyBestWithUndefinedMean) {
  NumberData data({0, 1, 2, 3});
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(int(kind));
    MeanModel model(-1.0);  // no residual passes
    CRANSAC ransac;
    ransac.sample_size = 1;
    ransac.iteration_count = 3;
    auto result = RunKind(ransac, kind, model, data);
    EXPECT_EQ(InlierCount(*result), 0u);
    EXPECT_TRUE(std::isnan(result->mean_residual));
  }
}

TEST(RansacCollectAll, ReseedsClampsTheTopDrawAndKeepsOnlyLargeConsensus) {
  // Values 0, 1, 2 cluster, 10 stands apart. Draws: 32767 takes (n r) / 32767 = n, clamped to the
  // last datum (10, consensus 1); 0 takes the first datum (consensus 2 with threshold 1).
  NumberData data({0, 1, 10});
  ScriptedRandom script({32767, 0});
  tirn::ScopedProcessRandom scope(script);
  MeanModel model(1.0);
  CRANSAC ransac;
  ransac.sample_size = 1;
  ransac.iteration_count = 2;
  std::vector<std::unique_ptr<IRANSACModel>> out;
  ransac.RunCollectAll(out, model, data.matches, 2);
  ASSERT_EQ(script.seeds().size(), 1u);
  EXPECT_NE(script.seeds()[0], 0u);
  ASSERT_EQ(model.fitted_samples.size(), 2u);
  EXPECT_EQ(model.fitted_samples[0], std::vector<double>{10});
  EXPECT_EQ(model.fitted_samples[1], std::vector<double>{0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->inlier_kind, tirn::kMatchInliers);
  ASSERT_NE(out[0]->InlierMatches(), nullptr);
  EXPECT_EQ(out[0]->InlierMatches()->size(), 2u);
  EXPECT_DOUBLE_EQ(out[0]->mean_residual, 0.5);
  EXPECT_DOUBLE_EQ(static_cast<MeanModel&>(*out[0]).estimate, 0.5);
}

// Restores the thread count of the process when a test ends.
struct ScopedWorkerThreads {
  explicit ScopedWorkerThreads(int32_t count) { tirn::SetWorkerThreads(count); }
  ~ScopedWorkerThreads() { tirn::SetWorkerThreads(0); }
};

TEST(RansacThreads, OneThreadAndManyGiveTheSameModelInliersPrototypeAndDraws) {
  // Two clusters of the same shape around 0 and 100 tie in count and in residual sum (all values
  // are small integers, so the sums are exact): the first of them sampled must win. Scattered
  // values between them are outliers. 500 iterations over 66 data are enough work for the pool.
  std::vector<double> values;
  for (double centre : {0.0, 100.0})
    for (double offset : {-2.0, -1.0, -1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 2.0})
      values.push_back(centre + offset);
  for (int i = 0; i < 48; ++i) values.push_back(5.0 + 1.9 * i);
  const NumberData data(values);
  struct Outcome {
    double estimate, estimate_when_cloned, mean_residual, prototype_estimate;
    std::vector<double> inliers;
    size_t prototype_fits;
    int next_draw;
  };
  for (Kind kind : kAllKinds) {
    for (int32_t sample_size : {1, 2}) {
      std::vector<Outcome> outcomes;
      for (int32_t threads : {1, 2, 5}) {
        SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", sample of " +
                     std::to_string(sample_size) + ", threads " + std::to_string(threads));
        ScopedWorkerThreads scoped_threads(threads);
        tirn::Random15 generator(11);
        tirn::ScopedProcessRandom scope(generator);
        MeanModel model(2.0);
        model.fits_on_clones = true;
        CRANSAC ransac;
        ransac.sample_size = sample_size;
        ransac.iteration_count = 500;
        const auto result = RunKind(ransac, kind, model, data);
        const auto& fitted = static_cast<const MeanModel&>(*result);
        Outcome o{fitted.estimate, fitted.estimate_when_cloned, result->mean_residual,
                  model.estimate, {}, model.fitted_samples.size(), generator.Next()};
        // The inliers as their numbers, in the order the run listed them.
        for (size_t i = 0; i < InlierCount(*result); ++i) {
          if (result->InlierFeatures()) o.inliers.push_back((*result->InlierFeatures())[i]->x);
          if (result->InlierMatches()) o.inliers.push_back((*result->InlierMatches())[i].second->x);
          if (result->InlierCorrespondences())
            o.inliers.push_back((*result->InlierCorrespondences())[i]->x);
        }
        EXPECT_EQ(result->inlier_kind, int(kind));
        EXPECT_GE(o.inliers.size(), 8u);  // a cluster, not the outliers, won
        outcomes.push_back(o);
      }
      SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", sample of " + std::to_string(sample_size));
      // One thread fits every sample on the prototype; with more the samples went to clones.
      EXPECT_EQ(outcomes[0].prototype_fits, 500u);
      for (size_t k = 1; k < outcomes.size(); ++k) {
        EXPECT_LT(outcomes[k].prototype_fits, 500u);
        EXPECT_EQ(outcomes[k].estimate, outcomes[0].estimate);
        EXPECT_EQ(outcomes[k].estimate_when_cloned, outcomes[0].estimate_when_cloned);
        EXPECT_EQ(outcomes[k].mean_residual, outcomes[0].mean_residual);
        EXPECT_EQ(outcomes[k].prototype_estimate, outcomes[0].prototype_estimate);
        EXPECT_EQ(outcomes[k].inliers, outcomes[0].inliers);
        EXPECT_EQ(outcomes[k].next_draw, outcomes[0].next_draw);
      }
    }
  }
}

TEST(RansacModel, InlierListBelongsToTheModelAndCloneStartsWithout) {
  FeatureStore store;
  MeanModel model(1.0);
  EXPECT_FALSE(model.HasInlierList());
  EXPECT_EQ(model.inlier_kind, tirn::kFeatureInliers);
  model.SetInliers(tirn::MatchList{store.AddMatch(tirn::Vec2(0, 0), tirn::Vec2(1, 1))});
  EXPECT_EQ(model.inlier_kind, tirn::kMatchInliers);
  EXPECT_EQ(model.InlierFeatures(), nullptr);
  ASSERT_NE(model.InlierMatches(), nullptr);
  auto clone = model.Clone();
  EXPECT_FALSE(clone->HasInlierList());
  EXPECT_EQ(clone->inlier_kind, tirn::kFeatureInliers);
}

}  // namespace
