// Match weights, best-n selection, ambiguity removal and descriptor distances.
#include "tracking/match_records.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

double CMatchWeighter::Weight(const CMatch& match) const {
  const double d1 = match.nearest_distance;
  const double d2 = match.second_distance;
  return std::pow(d1, exponent_a) * std::pow(1.0 / (d2 - d1), exponent_b);
}

int32_t CMatchWeighter::CompareMatches(const CMatch* x, const CMatch* y) const {
  const double wx = Weight(*x);
  const double wy = Weight(*y);
  if (wx < wy) return -1;
  if (wx > wy) return 1;
  return 0;
}

bool MatchWeightLess(const CMatch* x, const CMatch* y) {
  const CMatchWeighter weighter(1.0, 1.0);
  return weighter.CompareMatches(x, y) < 0;
}

void KeepBestMatches(std::vector<CMatch*>& matches, int32_t n) {
  // A NaN weight (d1 = d2 = 0) compares equal to everything, which is no strict weak order; a
  // merge sort stays inside the list with any comparison, where an introsort may not.
  std::stable_sort(matches.begin(), matches.end(), MatchWeightLess);
  if (n >= 0 && static_cast<size_t>(n) < matches.size()) {
    for (size_t i = static_cast<size_t>(n); i < matches.size(); ++i) delete matches[i];
    matches.resize(static_cast<size_t>(n));
  }
}

std::vector<CMatch*> RemoveAmbiguousMatches(std::vector<CMatch*> matches) {
  std::unordered_map<const SIFT::CKeypoint*, int32_t> uses;
  for (const CMatch* m : matches) {
    ++uses[m->first_key];
    ++uses[m->second_key];
  }
  std::vector<CMatch*> kept;
  for (CMatch* m : matches) {
    if (uses[m->first_key] <= 1 && uses[m->second_key] <= 1) {
      kept.push_back(m);
    } else {
      delete m;
    }
  }
  return kept;
}

float KeypointDistanceSquared(const SIFT::CKeypoint& x, const SIFT::CKeypoint& y) {
  // The first key's length, never reading past either descriptor.
  const size_t n = std::min({static_cast<size_t>(std::max(x.dimension, 0)), x.descriptor.size(),
                             y.descriptor.size()});
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float d = x.descriptor[i] - y.descriptor[i];
    sum += d * d;
  }
  return sum;
}

namespace tirn {

void DeleteMatches(std::vector<CMatch*>& matches) {
  for (CMatch* m : matches) delete m;
  matches.clear();
}

}  // namespace tirn
