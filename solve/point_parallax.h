// Points the key frames place without parallax: every key frame that sees one looks at it from
// about the same centre, so its depth is a guess that fits those key frames and no other centre.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

class MatchSet;
class StructureMotion;

namespace tirn {

// Largest angle, in degrees, between the rays of a point from the key frames that see it, at or
// below which the point counts as placed without parallax. A pan that turned into a truck left
// points seen only during the pan at 0.000 to 0.02 degrees, at depths from 5 to 900,000 (and
// behind the camera), while every point the truck's key frames also saw met at 1 degree or more.
constexpr double kLeastPosingParallaxDeg = 0.1;

// The unlocked automatic tracks with a point that at least two of the posed key frames `keys`
// see, and whose rays from them meet at no more than kLeastPosingParallaxDeg. The carried-frame
// fits of the free-move and varying-focal solves leave them out, where a plain fit would use
// every point; FitCarriedFrames and FitFramesFocalVariable say why and what it changed.
std::unordered_set<const MatchSet*> TracksWithoutParallax(const StructureMotion& model,
                                                          const std::vector<int32_t>& keys);

}  // namespace tirn
