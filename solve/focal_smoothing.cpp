// Joint refit of the focal scales and poses of a range of frames with smoothness priors.
#include "solve/focal_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/numeric_helpers.h"
#include "estimation/sparse_lm.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/focal_pose_terms.h"
#include "solve/residuals_focal_smoothing.h"

namespace tirn {

namespace {

constexpr int kSmoothingIterations = 20;
// Keeps the cost positive for the weights, which divide by it indirectly through C / u.
constexpr double kSmoothingCostFloor = 1e-10;
// Added to e^2, so a starting difference of exactly 0 gives the finite weight scale / 1e-6 instead
// of a division by zero.
constexpr double kFocalDifferenceFloor = 1e-6;
// Upper bound of the divisor, so no focal prior gets a weight below 100 times its scale, however
// rough the start.
constexpr double kFocalDifferenceCap = 0.01;

// A focal prior whose starting difference e is small gets a stiff weight; from e^2 = 0.01 on the
// weight stays at its floor.
double FocalPriorWeight(double scale, double e) {
  // For e = 0.01 the divisor is 1e-4 + 1e-6, giving about 9901 scale; for e = 0.5 the cap applies
  // and gives 100 scale.
  return scale / std::min(IntegerPower(e, 2) + kFocalDifferenceFloor, kFocalDifferenceCap);
}

// A weight the pass can use, or 0 for a prior kind whose starting sum was 0.
double TranslationPriorWeight(double numerator, double sum) {
  if (sum == 0.0) return 0.0;
  // A tiny nonzero sum can still overflow the quotient to infinity, hence the second check after
  // the one for 0.
  const double weight = numerator / sum;
  return std::isfinite(weight) ? weight : 0.0;
}

template <typename Term, size_t N>
std::unique_ptr<ZSparseAnyScaleFunction> MakeSmoothingPrior(double weight,
                                                            const int (&indices)[N]) {
  auto term = std::make_unique<Term>();
  term->weight = weight;
  term->SetIndices(indices);
  return term;
}

}  // namespace

// The pointers are borrowed: they dangle once the problem's terms are destroyed, and a list taken
// earlier lacks terms added later.
std::vector<ZSparseAnyScaleFunction*> FocalSmoothingProblem::TermList() const {
  std::vector<ZSparseAnyScaleFunction*> list;
  list.reserve(terms.size());
  for (const auto& term : terms) list.push_back(term.get());
  return list;
}

FocalSmoothingProblem BuildFocalSmoothingProblem(StructureMotion& model, int32_t first,
                                                 int32_t last) {
  const int n = last - first + 1;
  const double smoothness = model.smoothness_weight;
  FocalSmoothingProblem problem;
  problem.x = VecX::Zero(7 * n);

  for (int i = 0; i < n; ++i) {
    VideoFrame* frame = model.GetFrame(first + i);
    auto term = std::make_unique<ZFRT_Known3D_SparseExpress>();
    for (const FeaturePoint* feature : FeaturesWithPoints(*frame)) {
      term->AddObservation(FocalPoseObservation(*feature));
    }
    const int indices[7] = {7 * i, 7 * i + 1, 7 * i + 2, 7 * i + 3, 7 * i + 4, 7 * i + 5, 7 * i + 6};
    term->SetIndices(indices);
    problem.terms.push_back(std::move(term));
    // Fills the frame's block of x, which the cost below and the focal differences further down
    // read as start values.
    frame->GetPoseAndScaleParameters(problem.x.data() + 7 * i);
  }
  // Evaluated while the list holds only reprojection terms; once priors are appended, the same
  // call would count them too.
  problem.start_reprojection_cost = ZSparseOptimizerLM::ComputeCost(problem.TermList(), problem.x);
  const double cost = problem.start_reprojection_cost + kSmoothingCostFloor;
  // Without three frames there is no second difference, so even a pair gets no priors and its
  // frames are fitted independently.
  if (n < 3) return problem;

  const VecX& x = problem.x;
  const double focal_scale = smoothness / n * cost;
  for (int k = 0; k + 2 < n; ++k) {
    const int s0 = 7 * k, s1 = 7 * k + 7, s2 = 7 * k + 14;
    const int c1[3] = {s0, s1, s2};
    // The weight is fixed from the starting scales. For 1.00, 1.02, 1.05, e is -0.01 here and the
    // weight about 9901 focal_scale; the similarity term below has e = -0.02 and gets about 2494.
    problem.terms.push_back(MakeSmoothingPrior<ZVarC1SmoothExpress>(
        FocalPriorWeight(focal_scale, 2.0 * x[s1] - x[s0] - x[s2]), c1));
    const int similar[2] = {s0, s1};
    problem.terms.push_back(MakeSmoothingPrior<ZVarSimilarExpress>(
        FocalPriorWeight(focal_scale, x[s0] - x[s1]), similar));
  }

  double second_sum = 0.0;  // A1
  double first_sum = 0.0;   // A2
  // Covers the same triples as the prior loop below, which is what makes weight times sum come to
  // W C. The step between the last two frames is therefore in neither first_sum nor a similarity
  // term.
  for (int m = first; m + 2 <= last; ++m) {
    const Vec3 t0 = model.GetFrame(m)->GetTranslation();
    const Vec3 t1 = model.GetFrame(m + 1)->GetTranslation();
    const Vec3 t2 = model.GetFrame(m + 2)->GetTranslation();
    second_sum += (2.0 * t1 - t0 - t2).squaredNorm();
    first_sum += (t0 - t1).squaredNorm();
  }
  const double second_weight = TranslationPriorWeight(smoothness * cost, second_sum);
  const double first_weight = TranslationPriorWeight(smoothness * cost, first_sum);
  for (int r = 0; r + 2 < n; ++r) {
    for (int q = 0; q < 3; ++q) {
      // Translation sits at offsets 4 to 6 of each block of seven, so r = 1, q = 2 gives 13, 20,
      // 27: tz of three successive frames.
      const int c1[3] = {7 * r + 4 + q, 7 * r + 11 + q, 7 * r + 18 + q};
      if (second_weight != 0.0) {
        problem.terms.push_back(MakeSmoothingPrior<ZVarC1SmoothExpress>(second_weight, c1));
      }
      const int similar[2] = {7 * r + 4 + q, 7 * r + 11 + q};
      if (first_weight != 0.0) {
        problem.terms.push_back(MakeSmoothingPrior<ZVarSimilarExpress>(first_weight, similar));
      }
    }
  }
  return problem;
}

}  // namespace tirn

void SmoothFramePosesFocalVariable(StructureMotion* model, int32_t first, int32_t last) {
  std::printf("iStart:%d,iEnd:%d\n", first, last);
  tirn::FocalSmoothingProblem problem = tirn::BuildFocalSmoothingProblem(*model, first, last);
  // These point into problem, which must stay alive and keep its terms until Solve returns.
  const std::vector<ZSparseAnyScaleFunction*> terms = problem.TermList();

  ZSparseOptimizerLM optimizer;
  optimizer.max_iterations = tirn::kSmoothingIterations;
  // Includes the priors, so it is comparable with the final cost but not with
  // start_reprojection_cost.
  std::printf("before:%f\n", ZSparseOptimizerLM::ComputeCost(terms, problem.x));
  double final_cost = 0.0;
  optimizer.Solve(terms, problem.x, &final_cost);
  std::printf("after:%f\n", final_cost);

  // The model's frames are written only now, from the solved x; blocks count from first, so frame
  // first + 2 reads from x[14].
  for (int32_t f = first; f <= last; ++f) {
    VideoFrame* frame = model->GetFrame(f);
    frame->SetPoseAndScaleFromParameters(problem.x.data() + 7 * (f - first));
    frame->UpdateNormalizedCoordinates();
  }
}
