// Descriptor matching between the keys of two frames and the epipolar filter of the matches.
#pragma once

#include <string>
#include <vector>

#include "model/match_set.h"
#include "tracking/match_records.h"

// Matches each key of A to its nearest key of B when the squared distances of the two nearest
// keys have a ratio of at most 0.49 (distances at most 0.7 apart), by approximate kd-tree search.
// A key without two neighbours, or failing the ratio, goes to `unmatched` when given. The matches
// are new and in A's order.
std::vector<CMatch*> MatchKeypoints(const std::vector<SIFT::CKeypoint*>& a,
                                    const std::vector<SIFT::CKeypoint*>& b,
                                    std::vector<SIFT::CKeypoint*>* unmatched);
// The same by exhaustive search, with the ratio strictly below 0.49.
std::vector<CMatch*> MatchKeypointsExhaustive(const std::vector<SIFT::CKeypoint*>& a,
                                              const std::vector<SIFT::CKeypoint*>& b);

// The matches (pointers of the input list, in order) that a RANSAC fundamental matrix accepts
// within `distance` pixels of their epipolar lines at the given confidence. Fewer than eight
// matches cannot be verified and give an empty list. The name is not used.
std::vector<CMatch*> FilterMatchesByFundamental(const std::string& image_name,
                                                const std::vector<CMatch*>& matches,
                                                double distance, double confidence);

namespace tirn {

// The filter on key positions divided by `scale`; `distance` is in the divided units.
std::vector<CMatch*> FilterMatchesByEpipolarFit(const std::vector<CMatch*>& matches,
                                                double distance, double confidence, double scale);

}  // namespace tirn
