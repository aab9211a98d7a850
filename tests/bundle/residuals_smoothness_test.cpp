// Smoothness and prior terms: derivatives, and which terms each builder adds with what weight,
// including the key-frame spacings that leave a weight without a finite value.
#include "bundle/residuals_smoothness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_lm.h"
#include "support/capture_output.h"
#include "support/derivative_check.h"
#include "tiny_scene.h"

namespace {

using tirn::FocalModel;
using tirn::SmoothedCamera;
using tirn::VecX;
using tirn::test::CaptureStdout;
using tirn::test::TinyScene;

TEST(SmoothnessTerms, DerivativesMatchCentralDifferences) {
  VecX x(6);
  x << 0.3, -1.2, 2.5, 0.7, -0.4, 1.9;
  VectorOneOrderSmoothExpress second;
  // The middle index is the one counted twice: the term is 2 x[1] - x[4] - x[3], which is (-2.4 +
  // 0.4 - 0.7) * 2.5 = -6.75.
  const int three[3] = {4, 1, 3};
  second.SetIndices(three);
  second.weight = 2.5;
  VectorNormFixExpress prior;
  prior.indices[0] = 2;
  prior.target = 1.0;
  prior.weight = 0.7;
  VectorOneOrderSmoothExpress3 against_fixed;
  against_fixed.indices[0] = 5;
  against_fixed.a = 0.2;
  against_fixed.b = 0.9;
  against_fixed.weight = 3.0;
  VectorSimilarSparseExpress first;
  const int two[2] = {0, 3};
  first.SetIndices(two);
  first.weight = 1.5;
  EXPECT_DOUBLE_EQ(second.Value(x), (2 * -1.2 - -0.4 - 0.7) * 2.5);
  EXPECT_DOUBLE_EQ(prior.Value(x), (2.5 - 1.0) * 0.7);
  // Here a and b are constants and just the outer end of the triple is variable, with b in the
  // middle: (1.8 - 0.2 - 1.9) * 3 = -0.9.
  EXPECT_DOUBLE_EQ(against_fixed.Value(x), (2 * 0.9 - 0.2 - 1.9) * 3.0);
  EXPECT_DOUBLE_EQ(first.Value(x), (0.3 - 0.7) * 1.5);
  // The list needs its element type spelled out, since the four pointers have different types and
  // none could be deduced.
  for (CSparseFunction* term : std::initializer_list<CSparseFunction*>{&second, &prior,
                                                                       &against_fixed, &first})
    EXPECT_TRUE(tirn::CheckDerivatives(*term, x, 1e-8));
}

// A residual of fixed value, standing in for the reprojection cost C = value^2.
class FixedResidual : public CSparseFunction {
 public:
  explicit FixedResidual(double value) : value_(value) {}
  double Value(const VecX&) override { return value_; }
  // Leaves the row untouched. The tests here evaluate costs and inspect terms but do not solve, so
  // no derivative is needed.
  void Gradient(const VecX&, CSparseVector*) override {}

 private:
  double value_;
};

// Key frames on a model of 60 frames whose translations are set per frame.
struct SmoothingSetup {
  TinyScene scene{60};
  std::vector<CSparseFunction*> terms{new FixedResidual(3.0)};  // C = 9
  // The builders append raw pointers to this vector, and all of them are deleted here. A term
  // owned elsewhere must not be put in it.
  ~SmoothingSetup() {
    for (CSparseFunction* term : terms) delete term;
  }
  void SetTranslation(int frame, const tirn::Vec3& t) {
    scene.model.GetFrame(frame)->SetPose(tirn::Mat3::Identity(), t);
  }
  template <typename Term>
  std::vector<Term*> Terms() const {
    // Filtering keeps the order in which the builder added the terms, and the tests rely on that
    // when they index the result.
    std::vector<Term*> found;
    for (CSparseFunction* term : terms)
      if (auto* t = dynamic_cast<Term*>(term)) found.push_back(t);
    return found;
  }
};

TEST(GlobalSmoothness, EvenSpacingDecidesWhichTriplesQualify) {
  // Positions 1.. of the key list: gaps 10 and 20 differ by 10 < 15; gaps 5 and 35 by 30.
  struct Case {
    std::vector<int32_t> frames;  // positions 1, 2, 3 of the list
    size_t triples;
  };
  const Case cases[] = {{{0, 10, 30}, 1}, {{0, 5, 40}, 0}};
  for (const Case& row : cases) {
    SmoothingSetup s;
    // The translations become (0, 0, 1), (1, 0.5, 1) and (2, 2, 1), whose squared lengths 1, 2.25
    // and 9 add up to the 12.25 used below.
    for (int i = 0; i < 3; ++i) s.SetTranslation(row.frames[i], tirn::Vec3(i, 0.5 * i * i, 1.0));
    std::vector<SmoothedCamera> cameras;
    // Each camera has six variables, angles before translation, so camera i has its translation at
    // 6 i + 3 to 6 i + 5.
    for (int i = 0; i < 3; ++i) cameras.push_back({row.frames[static_cast<size_t>(i)], 6 * i});
    const VecX x = VecX::Zero(18);
    EXPECT_EQ(CaptureStdout([&] {
                tirn::AddGlobalSmoothnessTerms(s.scene.model, FocalModel::kKnown, cameras, 4, x,
                                               s.terms);
              }),
              "Add Smoothness Constraint!\n");
    // Priors on the translations of every camera, in list order, then the triples.
    const auto priors = s.Terms<VectorNormFixExpress>();
    // Three cameras times three translation components. The check is fatal because priors[8] is
    // read next.
    ASSERT_EQ(priors.size(), 9u);
    EXPECT_EQ(priors[0]->indices[0], 3);
    EXPECT_EQ(priors[8]->indices[0], 12 + 5);
    // A qualifying triple gives one second-difference term per translation component; an uneven
    // one gives none, while the priors remain.
    EXPECT_EQ(s.Terms<VectorOneOrderSmoothExpress>().size(), 3 * row.triples);
    // T = 1 + (1 + 0.25 + 1) + (4 + 4 + 1), E = sqrt(9 / T) * 0.1 for every term.
    const double e = std::sqrt(9.0 / 12.25) * 0.1;
    for (auto* prior : priors) EXPECT_DOUBLE_EQ(prior->weight, e);
  }
}

TEST(GlobalSmoothness, FocalModelsSplitTheWeightAndSkipSumsOfZero) {
  // Frames 10, 20, 30 at even spacing on a straight, uniform path: every second difference is
  // zero, so S3 = 0 and the second-difference weight has no finite value; the first differences
  // (S2 = 2) still set the prior weight.
  for (FocalModel focal : {FocalModel::kConstant, FocalModel::kVariable}) {
    SmoothingSetup s;
    // With a focal length per frame each block gains a leading focal scale, which moves the
    // translation from offset 3 to offset 4.
    const int block = focal == FocalModel::kVariable ? 7 : 6;
    std::vector<SmoothedCamera> cameras;
    for (int i = 0; i < 3; ++i) {
      s.SetTranslation(10 * (i + 1), tirn::Vec3(i, 0.0, 1.0));
      // Blocks start at entry 1, not 0, so a builder that computed positions itself instead of
      // using the given start would report wrong indices.
      cameras.push_back({10 * (i + 1), 1 + block * i});
    }
    const VecX x = VecX::Zero(1 + 3 * block);
    CaptureStdout([&] {
      tirn::AddGlobalSmoothnessTerms(s.scene.model, focal, cameras, 4, x, s.terms);
    });
    // The cost 9 over S2 = 2 gives w2 of about 0.106, and each prior takes a tenth of it, about
    // 0.0106. S3 = 0 must contribute nothing here.
    const double w2 = std::sqrt(9.0 / 2.0) * 0.05;
    const auto priors = s.Terms<VectorNormFixExpress>();
    ASSERT_EQ(priors.size(), 9u);
    for (auto* prior : priors) EXPECT_DOUBLE_EQ(prior->weight, w2 / 10.0);
    const int translation = focal == FocalModel::kVariable ? 4 : 3;
    EXPECT_EQ(priors[0]->indices[0], 1 + translation);
    const auto similar = s.Terms<VectorSimilarSparseExpress>();
    // Three cameras form two neighbouring pairs, yet three terms are expected and not six. The
    // first one joins the x translations of cameras 0 and 1.
    ASSERT_EQ(similar.size(), 3u);
    EXPECT_EQ(similar[0]->indices, (std::vector<int>{1 + translation, 1 + block + translation}));
    EXPECT_DOUBLE_EQ(similar[0]->weight, w2);
    // Second differences: none on translations; with variable focal one on the focal scales.
    const auto second = s.Terms<VectorOneOrderSmoothExpress>();
    if (focal == FocalModel::kVariable) {
      ASSERT_EQ(second.size(), 1u);
      // The indices are the first entries of the three blocks, where the focal scales stand. This
      // term has its own weight, 0.15, so the zero sum of the translations does not suppress it.
      EXPECT_EQ(second[0]->indices, (std::vector<int>{1, 1 + block, 1 + 2 * block}));
      EXPECT_DOUBLE_EQ(second[0]->weight, std::sqrt(9.0 / 4.0) * 0.1);
    } else {
      EXPECT_TRUE(second.empty());
    }
    // Guards against a term added with an infinite weight: its difference is zero at this x, and
    // infinity times zero would turn the whole cost into NaN.
    EXPECT_TRUE(std::isfinite(EquationOptimizer_LMSparse::ComputeCost(s.terms, x)));
  }
}

TEST(GlobalSmoothness, CamerasAtTheOriginAddNoTerm) {
  SmoothingSetup s;
  // With every translation zero, all sums the weights divide by vanish, so not even the priors can
  // get a finite weight.
  for (int f : {10, 20, 30}) s.SetTranslation(f, tirn::Vec3::Zero());
  const std::vector<SmoothedCamera> cameras = {{10, 0}, {20, 6}, {30, 12}};
  const VecX x = VecX::Zero(18);
  CaptureStdout([&] {
    tirn::AddGlobalSmoothnessTerms(s.scene.model, FocalModel::kKnown, cameras, 4, x, s.terms);
  });
  // The one term left is the FixedResidual that the setup put in.
  EXPECT_EQ(s.terms.size(), 1u);
}

TEST(LocalSmoothness, SecondDifferencesUseTheTwoNeighboursOnOneSide) {
  struct Case {
    std::vector<int32_t> keys;  // the last one is the variable key frame
    // The fixed neighbours, a the farther and b the nearer to the variable key frame, so that b is
    // the middle of the triple.
    int32_t a, b;               // -1: priors only
    std::string printed;
  };
  // Frame 40 has two predecessors and uses 20 and 30. Frame 10 has none before it and uses 30 and
  // 20 from the other side.
  const Case cases[] = {
      {{10, 20, 30, 40}, 20, 30, "key count: 4, key:40, iFrame1:20,iFrame2:30\n"},
      {{20, 30, 40, 10}, 30, 20, "key count: 4, key:10, iFrame1:30,iFrame2:20\n"},
      {{10, 40}, -1, -1, ""},
      {{10, 30, 40, 20}, -1, -1, ""},  // only key frame 10 precedes 20
  };
  for (const Case& row : cases) {
    SmoothingSetup s;
    // The z values follow a parabola, 1, 4, 9 and 16 for frames 10 to 40. For frame 40 the
    // translation is (4, 1, 16), with squared length 273 and a weight of about 0.0182.
    for (int32_t f : row.keys) s.SetTranslation(f, tirn::Vec3(0.1 * f, 1.0, 0.01 * f * f));
    const VecX x = VecX::Zero(6);
    const std::string printed = CaptureStdout([&] {
      tirn::AddLocalSmoothnessTerms(s.scene.model, row.keys, 3, true, x, s.terms);
    });
    std::string expected = "Add Smoothness Constraint!\n";
    // The neighbour line is printed once per translation component, hence three times; with no
    // neighbours the row's text is empty and only the heading remains.
    for (int k = 0; k < 3; ++k) expected += row.printed;
    EXPECT_EQ(printed, expected);
    const tirn::Vec3 last = s.scene.model.GetFrame(row.keys.back())->GetTranslation();
    const double w = std::sqrt(9.0 / (1e-10 + last.squaredNorm())) * 0.1;
    const auto priors = s.Terms<VectorNormFixExpress>();
    ASSERT_EQ(priors.size(), 3u);
    EXPECT_DOUBLE_EQ(priors[2]->weight, w);
    // The only variable camera is the last key frame and its block starts at 0, so its z
    // translation is entry 5.
    EXPECT_EQ(priors[2]->indices[0], 5);
    // The prior pulls towards the translation the frame already has, not towards the zeros in x.
    EXPECT_EQ(priors[2]->target, last.z());
    const auto fixed = s.Terms<VectorOneOrderSmoothExpress3>();
    if (row.a < 0) {
      EXPECT_TRUE(fixed.empty());
      // Rows without neighbours end here, since the checks below index fixed terms that were not
      // added.
      continue;
    }
    ASSERT_EQ(fixed.size(), 3u);
    EXPECT_EQ(fixed[1]->a, s.scene.model.GetFrame(row.a)->GetTranslation().y());
    EXPECT_EQ(fixed[1]->b, s.scene.model.GetFrame(row.b)->GetTranslation().y());
    EXPECT_EQ(fixed[1]->indices[0], 4);
    EXPECT_DOUBLE_EQ(fixed[1]->weight, w);
  }
}

TEST(HierarchySmoothness, TriplesOfVariableFramesAndFiniteWeightsOnly) {
  SmoothingSetup s;
  // Variable frames 30, 10, 20 (blocks in that order); sorted 10, 20, 30 at even spacing.
  s.SetTranslation(10, tirn::Vec3(0.0, 0.0, 1.0));
  s.SetTranslation(20, tirn::Vec3(1.0, 0.0, 1.0));
  s.SetTranslation(30, tirn::Vec3(2.0, 0.5, 1.0));
  // Block starts follow list order, not frame order: frame 30 owns entries 0 to 6, frame 10 owns 7
  // to 13 and frame 20 owns 14 to 20.
  const std::vector<SmoothedCamera> cameras = {{30, 0}, {10, 7}, {20, 14}};
  const VecX x = VecX::Zero(21);
  CaptureStdout([&] { tirn::AddHierarchySmoothnessTerms(s.scene.model, cameras, x, s.terms); });
  // S2 = 0.25, S1 = 1 + 1.25.
  const double w2 = std::sqrt(9.0 / 0.25) * 0.05, w1 = std::sqrt(9.0 / 2.25) * 0.05;
  const auto priors = s.Terms<VectorNormFixExpress>();
  ASSERT_EQ(priors.size(), 9u);
  EXPECT_EQ(priors[0]->indices[0], 4);  // frame 30 first, in variable-list order
  // Each prior takes a tenth of both weights together, (0.3 + 0.1) / 10 = 0.04.
  EXPECT_DOUBLE_EQ(priors[0]->weight, (w2 + w1) / 10.0);
  const auto second = s.Terms<VectorOneOrderSmoothExpress>();
  // One triple gives three translation terms, followed by one for the focal scales.
  ASSERT_EQ(second.size(), 4u);
  // The triple runs in frame order 10, 20, 30, so the block starts appear as 7, 14, 0. Taking list
  // order would put frame 10 in the middle and penalise the wrong difference.
  EXPECT_EQ(second[0]->indices, (std::vector<int>{7 + 4, 14 + 4, 0 + 4}));
  EXPECT_DOUBLE_EQ(second[0]->weight, w2);
  EXPECT_EQ(second[3]->indices, (std::vector<int>{7, 14, 0}));
  EXPECT_DOUBLE_EQ(second[3]->weight, std::sqrt(9.0 / 3.0) * 0.1);
  EXPECT_DOUBLE_EQ(s.Terms<VectorSimilarSparseExpress>()[0]->weight, w1);
}

}  // namespace
