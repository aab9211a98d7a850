// Descriptor matches between the keys of two frames, their ranking by distinctiveness, and the
// small key and match-list operations the SIFT matchers share.
#pragma once

#include <cstdint>
#include <vector>

#include "model/match_set.h"

// One key of the earlier frame paired with a key of the later frame. The keys are not owned.
// Matches made by KLT tracking carry 0 in both distances.
class CMatch {
 public:
  CMatch(SIFT::CKeypoint* first, SIFT::CKeypoint* second, double nearest, double second_nearest)
      : first_key(first), second_key(second), nearest_distance(nearest),
        second_distance(second_nearest) {}
  virtual ~CMatch() = default;

  SIFT::CKeypoint* first_key;   // the query key of the earlier frame
  SIFT::CKeypoint* second_key;  // the key found for it in the later frame
  double nearest_distance;      // squared descriptor distance between the two keys
  double second_distance;       // squared distance to the second-nearest key of the later frame
};

// A comparison interface; both operations default to "equal".
class IComparable {
 public:
  virtual int32_t CompareTo(const IComparable* /*other*/) const { return 0; }
  virtual int32_t Compare(const IComparable* /*a*/, const IComparable* /*b*/) const { return 0; }

 protected:
  ~IComparable() = default;
};

// Orders matches by the weight d1^a x (1 / (d2 - d1))^b: small for a close match whose
// second-best candidate is far away.
class CMatchWeighter : public IComparable {
 public:
  CMatchWeighter(double a, double b) : exponent_a(a), exponent_b(b) {}
  virtual ~CMatchWeighter() = default;

  double Weight(const CMatch& match) const;
  // -1, 1 or 0 as x weighs less, more, or neither (NaN weights compare neither way).
  virtual int32_t CompareMatches(const CMatch* x, const CMatch* y) const;

  double exponent_a;
  double exponent_b;
};

// x before y by weight with both exponents 1.
bool MatchWeightLess(const CMatch* x, const CMatch* y);

// Sorts by increasing weight and deletes every match past the first n.
void KeepBestMatches(std::vector<CMatch*>& matches, int32_t n);

// Keeps, in order, the matches whose keys each occur in no other match of the list (as first or
// second key); deletes the others (not their keys).
std::vector<CMatch*> RemoveAmbiguousMatches(std::vector<CMatch*> matches);

// Squared Euclidean distance of the descriptors over the first key's length, in single precision.
float KeypointDistanceSquared(const SIFT::CKeypoint& x, const SIFT::CKeypoint& y);

// Created on the stack for each frame-pair matching step; it has no other effect.
class CMatchKeys {
 public:
  virtual ~CMatchKeys() = default;
};

namespace tirn {

// Deletes every match of the list and empties it.
void DeleteMatches(std::vector<CMatch*>& matches);

}  // namespace tirn
