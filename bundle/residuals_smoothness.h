// Terms on the camera translations (and focal scales) of key frames: priors at the start
// values, second differences along the path and first differences between neighbours; and the
// builders that add them to a global, local or hierarchical adjustment.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "bundle/bundle_problem.h"
#include "estimation/residual_interfaces.h"

class StructureMotion;

// (2 b - a - c) s over three variables.
class VectorOneOrderSmoothExpress : public CSparseFunction {
 public:
  VectorOneOrderSmoothExpress() : indices(3, 0) {}
  void SetIndices(const int* list) { indices.assign(list, list + 3); }
  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, CSparseVector* row) override;

  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double weight = 0.0;
  std::vector<int> indices;
};

// (x - target) s over one variable: holds it near its start value.
class VectorNormFixExpress : public CSparseFunction {
 public:
  VectorNormFixExpress() : indices(1, 0) {}
  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, CSparseVector* row) override;

  double target = 0.0;
  double value = 0.0;
  double weight = 0.0;
  std::vector<int> indices;
};

// (2 b - a - c) s with a and b fixed values and c the one variable.
class VectorOneOrderSmoothExpress3 : public CSparseFunction {
 public:
  VectorOneOrderSmoothExpress3() : indices(1, 0) {}
  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, CSparseVector* row) override;

  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double weight = 0.0;
  std::vector<int> indices;
};

// (x0 - x1) s over two variables.
class VectorSimilarSparseExpress : public CSparseFunction {
 public:
  VectorSimilarSparseExpress() : indices(2, 0) {}
  void SetIndices(const int* list) { indices.assign(list, list + 2); }
  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, CSparseVector* row) override;

  double x0 = 0.0;
  double x1 = 0.0;
  double weight = 1.0;
  std::vector<int> indices;
};

namespace tirn {

// A key frame whose camera is a block of the parameter vector: its frame number and the index
// of its first camera variable (the focal scale in the focal-variable model, ax otherwise).
struct SmoothedCamera {
  int32_t frame = 0;
  int block = 0;
};

// A smoothness weight divides the reprojection cost by a sum of squared translations (or their
// differences); when that sum is 0 the quotient is not finite. Such a weight counts as 0 and its
// terms are left out, so the cost stays finite.
double FiniteSmoothnessWeight(double weight);

// The terms of a global adjustment over `cameras` (every list position but the first, in list
// order), appended to `terms`: priors on the translations and second differences over triples
// of key frames whose two gaps differ by less than the minimum track length; in the focal
// models also first differences and, with variable focal lengths, second differences of the
// focal scales (`list_length` is the length of the frame list). Prints
// "Add Smoothness Constraint!\n". `x` is the start vector.
void AddGlobalSmoothnessTerms(const StructureMotion& model, FocalModel focal,
                              const std::vector<SmoothedCamera>& cameras, int list_length,
                              const VecX& x, std::vector<CSparseFunction*>& terms);

// The terms of a local adjustment whose one variable camera is the last key frame, its
// translation at `translation_index` .. + 2: priors, and second differences against the two key
// frames that precede it in frame order (or follow it, when it comes first). With fewer than
// three key frames, or when one key frame precedes it, there is no such pair and only the priors
// are added. `print_keys` prints the key-count line of each second-difference term.
void AddLocalSmoothnessTerms(const StructureMotion& model, const std::vector<int32_t>& keys,
                             int translation_index, bool print_keys, const VecX& x,
                             std::vector<CSparseFunction*>& terms);

// The terms of a focal-variable hierarchical adjustment over its variable key frames (blocks of
// seven: focal scale, three angles, translation). Prints "Add Smoothness Constraint!\n".
void AddHierarchySmoothnessTerms(const StructureMotion& model,
                                 const std::vector<SmoothedCamera>& cameras, const VecX& x,
                                 std::vector<CSparseFunction*>& terms);

}  // namespace tirn
