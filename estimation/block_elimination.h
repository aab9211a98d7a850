// Normal equations solved by eliminating small independent blocks of unknowns first (the Schur
// complement), on several threads.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Cholesky>

#include "base/math_types.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// Unknowns of a symmetric pattern taken in blocks: ordering[k] is the unknown taken k-th; the
// first `eliminated` of them form the blocks block_starts[b] .. block_starts[b+1] - 1, no two of
// which share an entry, and the rest are kept.
struct EliminationBlocks {
  std::vector<int> ordering;
  std::vector<int> block_starts;
  int eliminated = 0;
};

// Looks, in the upper triangle of a symmetric pattern (unknowns in their own order), for
// consecutive unknowns with the same entries (a 3-D point's coordinates, say) that no other such
// block reaches, so that each can be eliminated alone. Blocks are taken fewest entries first.
// False when fewer unknowns than kept would be eliminated, or when more than max_kept would be
// kept: the dense system of the kept unknowns then costs more than a sparse factorisation.
bool FindEliminationBlocks(const CompressedColumns& upper, int max_kept, EliminationBlocks& blocks);

// Solves A x = b for A given as the lower triangle of P A P' in compressed columns (rows
// ascending, diagonal first in each column) in the order of EliminationBlocks: each block's
// diagonal part is factored and its unknowns eliminated from the kept ones, the kept system is
// factored dense, and the blocks' unknowns are found from the kept ones. Blocks are eliminated,
// and the kept system's columns summed, on several threads; every entry is summed over the
// blocks in block order, so the solution is the same on any number of threads.
class BlockEliminationSolver {
 public:
  // Lays out the work for a matrix of this pattern; false when the pattern does not split into
  // the given blocks (an entry between two blocks, or unknowns of one block with different
  // entries).
  bool Prepare(const CompressedColumns& ordered_lower, const EliminationBlocks& blocks);
  // False, x unchanged, when A is not positive definite or the solution is not finite.
  bool Solve(const CompressedColumns& ordered_lower, const std::vector<int>& ordering,
             const VecX& b, VecX& x);

  int preparations() const { return preparations_; }
  int factorizations() const { return factorizations_; }
  // Bytes of the factors and workspace at their largest so far.
  size_t peak_memory_bytes() const { return peak_bytes_; }

 private:
  // One eliminated block: its unknowns' ordered positions first .. first + size - 1, the kept
  // unknowns it reaches (kept_rows[kept_begin .. kept_begin + kept_count - 1], ascending, as
  // indices among the kept ones), and where its factor and eliminated rows are stored.
  struct Block {
    int first = 0;
    int size = 0;
    int kept_begin = 0;
    int kept_count = 0;
    size_t factor_at = 0;
    size_t rows_at = 0;
  };
  // A block that reaches kept unknown k, and k's place among the block's kept rows.
  struct Reach {
    int block = 0;
    int row = 0;
  };

  bool FactorBlock(const CompressedColumns& lower, const Block& block, const VecX& ordered_b);
  void SumKeptColumn(const CompressedColumns& lower, int k, const VecX& ordered_b);

  int eliminated_ = 0;
  int kept_ = 0;
  std::vector<Block> blocks_;
  std::vector<int> kept_rows_;
  // For kept unknown k, the blocks that reach it in block order: reach_[reach_starts_[k] ..].
  std::vector<int> reach_starts_;
  std::vector<Reach> reach_;
  // Per block: its lower Cholesky factor L (size x size, by rows), its eliminated rows
  // Y = W L^-T (one row of `size` values per kept row) and L^-1 b of its unknowns.
  std::vector<double> factors_;
  std::vector<double> rows_;
  std::vector<double> reduced_b_;
  Eigen::MatrixXd kept_matrix_;
  Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> kept_factor_;
  VecX kept_b_;
  int preparations_ = 0;
  int factorizations_ = 0;
  size_t peak_bytes_ = 0;
};

}  // namespace tirn
