// Smoothness and prior terms on key-frame translations, and their builders.
#include "bundle/residuals_smoothness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/printed_text.h"
#include "estimation/sparse_lm.h"
#include "estimation/sparse_matrix.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

// Ties camera translations, and in some layouts focal scales, to each other and to their present
// values through linear least-squares terms. The term classes read their variables from x by
// index; small helpers allocate and set up such terms, and three builders append them for
// different parameter layouts. Each builder first measures the cost of the terms already listed
// and scales its weights by that cost, so it has to run after the terms it is to be balanced
// against. Translation targets and path sums come from the model's frames, not from x.
double VectorOneOrderSmoothExpress::Value(const tirn::VecX& x) {
  a = x[indices[0]];
  b = x[indices[1]];
  c = x[indices[2]];
  // Zero when b lies midway between a and c: 1, 2, 3 give 0, while 1, 2, 4 give 4 - 1 - 4 = -1
  // times the weight.
  return (2.0 * b - a - c) * weight;
}

void VectorOneOrderSmoothExpress::Gradient(const tirn::VecX& x, CSparseVector* row) {
  // The residual is linear, so its derivatives are constants; the call only refreshes the stored
  // a, b and c.
  Value(x);
  row->Add(indices[0], -weight);
  row->Add(indices[1], 2.0 * weight);
  row->Add(indices[2], -weight);
}

double VectorNormFixExpress::Value(const tirn::VecX& x) {
  value = x[indices[0]];
  return (value - target) * weight;
}

void VectorNormFixExpress::Gradient(const tirn::VecX& x, CSparseVector* row) {
  Value(x);
  row->Add(indices[0], weight);
}

// Only c is a variable; a and b are constants set by the builder. The term therefore pulls c
// towards 2b - a, the straight continuation of the other two: a = 1 and b = 3 give zero at c = 5.
double VectorOneOrderSmoothExpress3::Value(const tirn::VecX& x) {
  c = x[indices[0]];
  return (2.0 * b - a - c) * weight;
}

void VectorOneOrderSmoothExpress3::Gradient(const tirn::VecX& x, CSparseVector* row) {
  Value(x);
  row->Add(indices[0], -weight);
}

double VectorSimilarSparseExpress::Value(const tirn::VecX& x) {
  x0 = x[indices[0]];
  x1 = x[indices[1]];
  return (x0 - x1) * weight;
}

void VectorSimilarSparseExpress::Gradient(const tirn::VecX& x, CSparseVector* row) {
  Value(x);
  // The opposite signs mean that shifting both variables by the same amount leaves the residual
  // unchanged.
  row->Add(indices[0], weight);
  row->Add(indices[1], -weight);
}

namespace tirn {

namespace {

Vec3 SmoothingTranslation(const StructureMotion& model, int32_t frame) {
  return model.GetFrame(frame)->GetTranslation();
}

std::vector<SmoothedCamera> SortedByFrame(std::vector<SmoothedCamera> cameras) {
  // Works on its own copy, so the caller's list keeps its order; entries with equal frame numbers
  // stay in their given order.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const SmoothedCamera& l, const SmoothedCamera& r) { return l.frame < r.frame; });
  return cameras;
}

// Two frame gaps that differ by less than the largest gap count as an even spacing.
bool EvenlySpaced(int32_t a, int32_t b, int32_t c, int32_t largest_gap) {
  // With a largest gap of 10, frames 0, 20, 45 give |40 - 45| = 5 and pass, while 0, 5, 20 give
  // |10 - 20| = 10 and fail, the comparison being strict.
  return std::abs(2 * b - a - c) < largest_gap;
}

void AddPrior(int index, double target, double weight, std::vector<CSparseFunction*>& terms) {
  // The term is handed over as a raw pointer in the list and is not deleted here, so whoever owns
  // the list must release it.
  auto* term = new VectorNormFixExpress;
  term->indices[0] = index;
  term->target = target;
  term->weight = weight;
  terms.push_back(term);
}

void AddSecondDifference(int ia, int ib, int ic, double weight,
                         std::vector<CSparseFunction*>& terms) {
  auto* term = new VectorOneOrderSmoothExpress;
  // The order matters: the middle index receives the factor 2, so it must belong to the middle
  // frame.
  const int list[3] = {ia, ib, ic};
  term->SetIndices(list);
  term->weight = weight;
  terms.push_back(term);
}

void AddFirstDifference(int ia, int ib, double weight, std::vector<CSparseFunction*>& terms) {
  auto* term = new VectorSimilarSparseExpress;
  const int list[2] = {ia, ib};
  term->SetIndices(list);
  term->weight = weight;
  terms.push_back(term);
}

// Sums of squared second differences over the evenly spaced triples and of squared first
// differences over the close pairs of frames sorted by frame number.
struct PathDifferenceSums {
  double second = 0.0;
  double first = 0.0;
};

PathDifferenceSums SumPathDifferences(const StructureMotion& model,
                                      const std::vector<SmoothedCamera>& sorted) {
  PathDifferenceSums sums;
  const int32_t gap = model.min_track_length;
  // Adding to i rather than subtracting from the unsigned size keeps the loop empty for lists of
  // fewer than three cameras.
  for (size_t i = 0; i + 2 < sorted.size(); ++i) {
    if (!EvenlySpaced(sorted[i].frame, sorted[i + 1].frame, sorted[i + 2].frame, gap)) continue;
    sums.second += (2.0 * SmoothingTranslation(model, sorted[i + 1].frame) -
                    SmoothingTranslation(model, sorted[i].frame) -
                    SmoothingTranslation(model, sorted[i + 2].frame))
                       .squaredNorm();
  }
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    if (std::abs(sorted[i].frame - sorted[i + 1].frame) >= gap) continue;
    sums.first += (SmoothingTranslation(model, sorted[i].frame) -
                   SmoothingTranslation(model, sorted[i + 1].frame))
                      .squaredNorm();
  }
  return sums;
}

// The second- and first-difference terms of the focal models over the evenly spaced triples:
// per translation component a second difference (weight `second`) and a first difference
// between the triple's first two frames (weight `first`); then, when `focal_weight` is not 0, a
// second difference of the three focal scales at the blocks' starts.
void AddTripleTerms(const StructureMotion& model, const std::vector<SmoothedCamera>& sorted,
                    int translation_offset, double second, double first, double focal_weight,
                    std::vector<CSparseFunction*>& terms) {
  for (size_t i = 0; i + 2 < sorted.size(); ++i) {
    if (!EvenlySpaced(sorted[i].frame, sorted[i + 1].frame, sorted[i + 2].frame,
                      model.min_track_length))
      continue;
    const int oa = sorted[i].block, ob = sorted[i + 1].block, oc = sorted[i + 2].block;
    for (int k = 0; k < 3; ++k) {
      // Index of component k inside a block: with blocks starting at 14 and an offset of 4, the y
      // translation is variable 19.
      const int shift = translation_offset + k;
      // A zero weight adds no term at all, so the solver gets no rows that are entirely zero.
      if (second != 0.0) AddSecondDifference(oa + shift, ob + shift, oc + shift, second, terms);
      if (first != 0.0) AddFirstDifference(oa + shift, ob + shift, first, terms);
    }
    if (focal_weight != 0.0) AddSecondDifference(oa, ob, oc, focal_weight, terms);
  }
}

}  // namespace

// Maps an infinite or NaN weight to 0, which the builders treat as "leave this kind of term out".
// Such weights arise when a cost is divided by a zero sum, for instance when all the translations
// coincide.
double FiniteSmoothnessWeight(double weight) { return std::isfinite(weight) ? weight : 0.0; }

void AddGlobalSmoothnessTerms(const StructureMotion& model, FocalModel focal,
                              const std::vector<SmoothedCamera>& cameras, int list_length,
                              const VecX& x, std::vector<CSparseFunction*>& terms) {
  tirn::PrintText("Add Smoothness Constraint!\n");
  // Measured before anything is appended, so the smoothness terms do not influence their own
  // weights.
  const double cost = EquationOptimizer_LMSparse::ComputeCost(terms, x);
  // Translation follows three angles, and a variable focal scale at the start of the block moves
  // it one place further.
  const int offset = focal == FocalModel::kVariable ? 4 : 3;
  const std::vector<SmoothedCamera> sorted = SortedByFrame(cameras);
  if (focal == FocalModel::kKnown) {
    double sum = 0.0;
    for (const SmoothedCamera& camera : cameras)
      sum += SmoothingTranslation(model, camera.frame).squaredNorm();
    // Chosen so that e * e * sum equals cost times the squared smoothness weight. With cost 8, sum
    // 2 and smoothness weight 0.5, e = sqrt(4) * 0.5 = 1.
    const double e = FiniteSmoothnessWeight(std::sqrt(cost / sum) * model.smoothness_weight);
    if (e == 0.0) return;
    for (const SmoothedCamera& camera : cameras) {
      const Vec3 t = SmoothingTranslation(model, camera.frame);
      // Each prior holds a component at the value the model has now, so it resists movement rather
      // than pulling towards the origin.
      for (int k = 0; k < 3; ++k) AddPrior(camera.block + offset + k, t[k], e, terms);
    }
    // The known-focal model uses second differences only; the two zeros switch off first
    // differences and focal terms.
    AddTripleTerms(model, sorted, offset, e, 0.0, 0.0, terms);
    return;
  }

  const double half = 0.5 * model.smoothness_weight;
  const PathDifferenceSums sums = SumPathDifferences(model, sorted);
  // Each kind of difference is scaled by its own sum, so a path with no usable triples loses w3
  // but can keep w2.
  const double w3 = FiniteSmoothnessWeight(std::sqrt(cost / sums.second) * half);
  const double w2 = FiniteSmoothnessWeight(std::sqrt(cost / sums.first) * half);
  if (list_length >= 2) {
    // The priors get a tenth of the combined weight, weaker than the path terms together: w3 = 0.6
    // and w2 = 0.4 give 0.1.
    const double w0 = (w3 + w2) / 10.0;
    if (w0 != 0.0) {
      for (const SmoothedCamera& camera : cameras) {
        const Vec3 t = SmoothingTranslation(model, camera.frame);
        for (int k = 0; k < 3; ++k) AddPrior(camera.block + offset + k, t[k], w0, terms);
      }
    }
  }
  // Scaled by the list length instead of a path sum; a length of 0 gives a non-finite ratio and
  // thus no focal terms.
  const double focal_weight =
      focal == FocalModel::kVariable
          ? FiniteSmoothnessWeight(std::sqrt(cost / list_length) * model.smoothness_weight)
          : 0.0;
  AddTripleTerms(model, sorted, offset, w3, w2, focal_weight, terms);
}

void AddLocalSmoothnessTerms(const StructureMotion& model, const std::vector<int32_t>& keys,
                             int translation_index, bool print_keys, const VecX& x,
                             std::vector<CSparseFunction*>& terms) {
  tirn::PrintText("Add Smoothness Constraint!\n");
  const double cost = EquationOptimizer_LMSparse::ComputeCost(terms, x);
  // The key list must not be empty. This is the last key in list order, which need not have the
  // highest frame number.
  const int32_t last = keys.back();
  const Vec3 t_last = SmoothingTranslation(model, last);
  // The small constant keeps the weight finite for a translation at the origin: with cost 1 and
  // smoothness weight 1 it is then sqrt(1e10) = 1e5.
  const double w = std::sqrt(cost / (1e-10 + t_last.squaredNorm())) * model.smoothness_weight;
  for (int k = 0; k < 3; ++k) AddPrior(translation_index + k, t_last[k], w, terms);

  std::vector<int32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // For keys 10, 20, 30, a last key of 30 gives q = 2 and the pair 10, 20; a last key of 10 gives
  // q = 0 and the pair 30, 20. In both cases frame_b is the nearer neighbour.
  const auto q = std::find(sorted.begin(), sorted.end(), last) - sorted.begin();
  // The two key frames before the last one in frame order, or the two after it when it is the
  // first; with only one key frame before it there is no pair on one side.
  const ptrdiff_t ia = q == 0 ? 2 : q - 2;
  const ptrdiff_t ib = q == 0 ? 1 : q - 1;
  // Without a full pair, as when 20 is the last key of 10, 20, 30 (ia = -1), only the priors added
  // above remain.
  if (ia < 0 || ia >= static_cast<ptrdiff_t>(sorted.size()) ||
      ib >= static_cast<ptrdiff_t>(sorted.size()))
    return;
  const int32_t frame_a = sorted[static_cast<size_t>(ia)];
  const int32_t frame_b = sorted[static_cast<size_t>(ib)];
  const Vec3 ta = SmoothingTranslation(model, frame_a);
  const Vec3 tb = SmoothingTranslation(model, frame_b);
  for (int k = 0; k < 3; ++k) {
    if (print_keys)
      tirn::PrintText("key count: %d, key:%d, iFrame1:%d,iFrame2:%d\n", static_cast<int>(keys.size()),
                  last, frame_a, frame_b);
    // The pair's translations enter as constants, so only the last key's translation is moved by
    // this term.
    auto* term = new VectorOneOrderSmoothExpress3;
    term->indices[0] = translation_index + k;
    term->a = ta[k];
    term->b = tb[k];
    term->weight = w;
    terms.push_back(term);
  }
}

void AddHierarchySmoothnessTerms(const StructureMotion& model,
                                 const std::vector<SmoothedCamera>& cameras, const VecX& x,
                                 std::vector<CSparseFunction*>& terms) {
  tirn::PrintText("Add Smoothness Constraint!\n");
  const std::vector<SmoothedCamera> sorted = SortedByFrame(cameras);
  // As in the other builders, the cost has to be taken before the first push to terms.
  const double cost = EquationOptimizer_LMSparse::ComputeCost(terms, x);
  const PathDifferenceSums sums = SumPathDifferences(model, sorted);
  const double half = 0.5 * model.smoothness_weight;
  const double w2 = FiniteSmoothnessWeight(std::sqrt(cost / sums.second) * half);
  const double w1 = FiniteSmoothnessWeight(std::sqrt(cost / sums.first) * half);
  const double prior = (w2 + w1) / 10.0;
  if (prior != 0.0) {
    for (const SmoothedCamera& camera : cameras) {
      const Vec3 t = SmoothingTranslation(model, camera.frame);
      // The blocks here have a fixed layout with the focal scale first, so translation starts at
      // 4.
      for (int k = 0; k < 3; ++k) AddPrior(camera.block + 4 + k, t[k], prior, terms);
    }
  }
  // The focal weight depends on the cost per camera, not on how far the path moves; an empty
  // camera list yields 0.
  const double focal_weight = FiniteSmoothnessWeight(
      std::sqrt(cost / static_cast<double>(cameras.size())) * model.smoothness_weight);
  AddTripleTerms(model, sorted, 4, w2, w1, focal_weight, terms);
}

}  // namespace tirn
