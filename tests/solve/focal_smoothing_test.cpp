// Focal smoothing pass: the terms and weights of its problem, and what the pass does to a range.
#include "solve/focal_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation/sparse_lm.h"
#include "solve/residuals_focal_smoothing.h"
#include "support/capture_output.h"
#include "tests/pose/focal_fit_fixture.h"

namespace {

using focal_fit_test::KitScene;
using focal_fit_test::MakeKitScene;
using focal_fit_test::PrintedNumber;
using tirn::Vec3;

// Terms of one kind, in list order.
template <typename Term>
std::vector<Term*> TermsOfKind(const tirn::FocalSmoothingProblem& problem) {
  std::vector<Term*> found;
  for (const auto& term : problem.terms) {
    if (auto* t = dynamic_cast<Term*>(term.get())) found.push_back(t);
  }
  return found;
}

void SetFocalScales(KitScene& scene, const std::vector<double>& scales) {
  for (size_t i = 0; i < scales.size(); ++i) {
    scene.Frame(static_cast<int>(i))->focal_scale = scales[i];
    scene.Frame(static_cast<int>(i))->UpdateNormalizedCoordinates();
  }
}

TEST(FocalSmoothingProblem, HoldsPerFrameTermsThenFocalThenTranslationPriors) {
  KitScene scene = MakeKitScene("zoom-sine", 6, 0.5);
  const int n = 6;
  const tirn::FocalSmoothingProblem problem = tirn::BuildFocalSmoothingProblem(*scene.model(), 0, n - 1);
  ASSERT_EQ(problem.terms.size(), static_cast<size_t>(n + 8 * (n - 2)));
  ASSERT_EQ(problem.x.size(), 7 * n);
  for (int i = 0; i < n; ++i) {
    EXPECT_NE(dynamic_cast<ZFRT_Known3D_SparseExpress*>(problem.terms[i].get()), nullptr);
    double start[7];
    scene.Frame(i)->GetPoseAndScaleParameters(start);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(problem.x[7 * i + j], start[j]);
  }
  // Focal C1 and similarity terms alternate, then the translation ones, component by component.
  for (int k = 0; k < 2 * (n - 2) + 6 * (n - 2); k += 2) {
    EXPECT_NE(dynamic_cast<ZVarC1SmoothExpress*>(problem.terms[n + k].get()), nullptr) << k;
    EXPECT_NE(dynamic_cast<ZVarSimilarExpress*>(problem.terms[n + k + 1].get()), nullptr) << k;
  }
  // Each per-frame term reads its own frame's block: its value is that frame's reprojection sum.
  tirn::VecX x = problem.x;
  x[7 * 2] *= 1.01;
  for (int i = 0; i < n; ++i) {
    const bool moved = problem.terms[i]->Value(x) != problem.terms[i]->Value(problem.x);
    EXPECT_EQ(moved, i == 2) << i;
  }
}

TEST(FocalSmoothingProblem, OneOrTwoFramesGetOnlyTheirOwnTerms) {
  KitScene scene = MakeKitScene("zoom-sine", 4, 0.5);
  for (int last : {0, 1}) {
    const auto problem = tirn::BuildFocalSmoothingProblem(*scene.model(), 0, last);
    EXPECT_EQ(problem.terms.size(), static_cast<size_t>(last + 1));
  }
}

// A focal prior is stiff where the starting scales are smooth and soft where they jump:
// W C / (n min(e^2 + 1e-6, 0.01)).
TEST(FocalSmoothingProblem, FocalWeightsFollowTheStartingDifferences) {
  struct Case {
    std::vector<double> scales;
    double c1_factor;       // weight / (W C / n) of the C1 term
    double similar_factor;  // and of the similarity term
  };
  const Case cases[] = {
      {{1.0, 1.0, 1.0}, 1e6, 1e6},
      {{1.0, 1.2, 1.0}, 100.0, 100.0},  // e = 0.4 and -0.2, both past the cap of 0.01
      {{1.0, 1.001, 1.0}, 1.0 / (4e-6 + 1e-6), 1.0 / (1e-6 + 1e-6)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(row.scales));
    KitScene scene = MakeKitScene("zoom-sine", 3, 0.5);
    SetFocalScales(scene, row.scales);
    const auto problem = tirn::BuildFocalSmoothingProblem(*scene.model(), 0, 2);
    const double unit = scene.model()->smoothness_weight * (problem.start_reprojection_cost + 1e-10) / 3;
    ASSERT_GT(problem.start_reprojection_cost, 0.0);
    const auto c1 = TermsOfKind<ZVarC1SmoothExpress>(problem);
    const auto similar = TermsOfKind<ZVarSimilarExpress>(problem);
    ASSERT_EQ(c1.size(), 4u);  // the focal term first, then the three translation components
    ASSERT_EQ(similar.size(), 4u);
    EXPECT_NEAR(c1[0]->weight, row.c1_factor * unit, 1e-9 * row.c1_factor * unit);
    EXPECT_NEAR(similar[0]->weight, row.similar_factor * unit, 1e-9 * row.similar_factor * unit);
  }
}

// At the start each translation prior kind adds up to W C, so the first printed cost is
// C0 + 2 W C + the focal terms.
TEST(FocalSmoothingProblem, TranslationPriorsStartAtTheSmoothnessShareOfTheCost) {
  KitScene scene = MakeKitScene("zoom-sine", 7, 0.5);
  SetFocalScales(scene, {1.0, 1.02, 0.99, 1.05, 1.0, 1.01, 0.97});
  const auto problem = tirn::BuildFocalSmoothingProblem(*scene.model(), 0, 6);
  const double c = problem.start_reprojection_cost + 1e-10;
  const double w = scene.model()->smoothness_weight;
  double focal = 0.0, translation = 0.0;
  for (size_t i = 7; i < problem.terms.size(); ++i) {
    (i < 7 + 2 * 5 ? focal : translation) += problem.terms[i]->Value(problem.x);
  }
  EXPECT_NEAR(translation, 2 * w * c, 1e-12 * c);
  const double total = ZSparseOptimizerLM::ComputeCost(problem.TermList(), problem.x);
  EXPECT_NEAR(total, problem.start_reprojection_cost + 2 * w * c + focal, 1e-12 * total);

  const std::string out = tirn::test::CaptureStdout(
      [&] { SmoothFramePosesFocalVariable(scene.model(), 0, 6); });
  EXPECT_EQ(out.rfind("iStart:0,iEnd:6\nbefore:", 0), 0u) << out;
  EXPECT_NEAR(PrintedNumber(out, "before:"), total, 1e-6);
  EXPECT_LT(PrintedNumber(out, "after:"), total);
}

// A straight path at constant speed has no second differences and a still camera no differences
// at all: the prior kind whose starting sum is 0 has no finite weight and is left out.
TEST(FocalSmoothingProblem, PathsWithoutDifferencesLeaveTheirTranslationPriorsOut) {
  struct Case {
    const char* name;
    Vec3 step;
    size_t c1_terms, similar_terms;  // focal and translation together
  };
  for (const Case& row : {Case{"uniform straight path", Vec3(0.25, 0.0, -0.125), 3, 12},
                          Case{"still camera", Vec3::Zero(), 3, 3}}) {
    SCOPED_TRACE(row.name);
    KitScene scene = MakeKitScene("zoom-sine", 5, 0.5);
    const Vec3 start(0.5, -1.0, 8.0);
    for (int f = 0; f < 5; ++f) {
      VideoFrame* frame = scene.Frame(f);
      frame->SetPose(frame->GetRotation(), start + f * row.step);  // exact in binary
    }
    const auto problem = tirn::BuildFocalSmoothingProblem(*scene.model(), 0, 4);
    EXPECT_EQ(TermsOfKind<ZVarC1SmoothExpress>(problem).size(), row.c1_terms);
    EXPECT_EQ(TermsOfKind<ZVarSimilarExpress>(problem).size(), row.similar_terms);
    for (const auto& term : problem.terms) EXPECT_TRUE(std::isfinite(term->Value(problem.x)));

    tirn::test::CaptureStdout([&] { SmoothFramePosesFocalVariable(scene.model(), 0, 4); });
    for (int f = 0; f < 5; ++f) {
      EXPECT_TRUE(scene.Frame(f)->pose.allFinite()) << f;
      EXPECT_TRUE(std::isfinite(scene.Frame(f)->focal_scale)) << f;
    }
  }
}

double FrameRmse(const KitScene& scene, int f) { return scene.Frame(f)->ComputeReprojectionRMSE(); }

// A frame that sees no reconstructed point has nothing to say about its angles: they stay, its
// focal scale and position follow the priors, and the other frames are refitted as usual. The
// range starts from per-frame fits a little off in focal length, as the solve leaves them.
TEST(SmoothFramePosesFocalVariable, FrameWithoutPointsKeepsItsAnglesWhileTheOthersConverge) {
  KitScene scene = MakeKitScene("zoom-sine", 40, 0.5);
  const int blind = 2;
  for (FeaturePoint& feature : scene.Frame(blind)->features) feature.track = nullptr;
  std::vector<double> true_scales;
  for (int f = 0; f < 6; ++f) true_scales.push_back(scene.TrueFocalScale(f));
  std::vector<double> start_scales = true_scales;
  for (int f = 0; f < 6; ++f) start_scales[f] *= f % 2 ? 1.005 : 0.995;
  SetFocalScales(scene, start_scales);
  double angles_before[7];
  scene.Frame(blind)->GetPoseAndScaleParameters(angles_before);

  const std::string out = tirn::test::CaptureStdout(
      [&] { SmoothFramePosesFocalVariable(scene.model(), 0, 5); });
  double angles_after[7];
  scene.Frame(blind)->GetPoseAndScaleParameters(angles_after);
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(angles_after[j], angles_before[j], 1e-12) << j;
  for (int f = 0; f < 6; ++f) {
    if (f == blind) continue;
    EXPECT_LT(FrameRmse(scene, f), 0.8) << f;  // 0.5 px of noise in x and y: 0.71 px
    EXPECT_LT(std::fabs(scene.Frame(f)->focal_scale / true_scales[f] - 1.0), 0.004) << f;
  }
  EXPECT_TRUE(std::isfinite(scene.Frame(blind)->focal_scale));
  EXPECT_LT(PrintedNumber(out, "after:"), 0.5 * PrintedNumber(out, "before:"));
}

TEST(SmoothFramePosesFocalVariable, WritesConsistentPosesAndNormalisedCoordinates) {
  KitScene scene = MakeKitScene("zoom-sine", 5, 0.5);
  SetFocalScales(scene, {1.0, 1.03, 0.98, 1.02, 1.0});
  tirn::test::CaptureStdout([&] { SmoothFramePosesFocalVariable(scene.model(), 1, 3); });
  for (int f = 1; f <= 3; ++f) {
    const VideoFrame* frame = scene.Frame(f);
    EXPECT_LT((frame->pose * frame->inverse_pose - tirn::Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    const FeaturePoint& p = frame->features.front();
    EXPECT_DOUBLE_EQ(p.normalized_x, p.base_normalized_x / frame->focal_scale);
  }
  // Frames outside the range are not touched.
  EXPECT_EQ(scene.Frame(0)->focal_scale, 1.0);
  EXPECT_EQ(scene.Frame(4)->focal_scale, 1.0);
}

// A zoom whose frame-by-frame focal lengths jitter by 3%: the pass takes most of the jitter out
// of the focal path without paying for it in reprojection error.
TEST(SmoothFramePosesFocalVariable, TakesTheJitterOutOfAZoom) {
  KitScene scene = MakeKitScene("zoom-sine", 40, 0.5);
  tirn::test::CaptureStdout(
      [&] { tirn::kit::JitterFocalLengthsAndRefitPoses(0.03, 7, scene.model()); });
  const double jitter_before = tirn::kit::SecondDifferenceRms(tirn::kit::FocalLengthsPx(*scene.model()));
  const double rmse_before = tirn::kit::SequenceReprojectionRmse(*scene.model());
  tirn::test::CaptureStdout([&] { SmoothFramePosesFocalVariable(scene.model(), 0, 39); });
  const double jitter_after = tirn::kit::SecondDifferenceRms(tirn::kit::FocalLengthsPx(*scene.model()));
  const double rmse_after = tirn::kit::SequenceReprojectionRmse(*scene.model());
  EXPECT_LT(jitter_after, 0.5 * jitter_before);
  EXPECT_LT(rmse_after, 1.1 * rmse_before);
}

}  // namespace
