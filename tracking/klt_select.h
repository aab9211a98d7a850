// KLT feature selection: the points of a grey image with the largest minimum eigenvalue of the
// windowed gradient matrix, kept at least `mindist` apart.
#pragma once

#include <vector>

#include "tracking/klt_context.h"

// Rewrites every entry of the list. The image is 8-bit grey, row-major, cols x rows bytes.
void SelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                        KLTFeatureList* fl);

// Refills only the lost entries (val < 0), keeping live features where they are.
void ReplaceLostFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                         KLTFeatureList* fl);

namespace tirn {

enum class KltSelectionMode { kSelectAll, kReplace };

// A candidate point: position and trackability (the minimum eigenvalue as an integer).
struct KltCandidate {
  int x;
  int y;
  int value;
};

// The candidates in the order _sortPointsByValue leaves them, produced on demand: each call to
// Next sorts only as much of the array as it needs to know the next one (null at the end).
class KltSortedCandidates {
 public:
  KltSortedCandidates(KltCandidate* points, int n);
  const KltCandidate* Next();

 private:
  struct Segment {
    int first;
    int count;
  };
  KltCandidate* points_;
  std::vector<Segment> pending_;  // unsorted parts, leftmost last
};

}  // namespace tirn

void _KLTSelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                            KLTFeatureList* fl, tirn::KltSelectionMode mode);

// Sorts by value, largest first. The partition order is fixed: it decides which of several equal
// values comes first and so which feature wins a contested spot.
void _sortPointsByValue(tirn::KltCandidate* points, int n);

// Smaller eigenvalue of [gxx gxy; gxy gyy].
float _minEigenvalue2x2(float gxx, float gxy, float gyy);
