// Matching one point between two frames: window costs, integer search, sub-pixel refinement and
// one-point KLT, on colour images converted from the frame pictures.
#pragma once

#include <cstdint>

#include "estimation/feature_point.h"
#include "image/picture.h"
#include "tracking/matching/z_image.h"

// Copies the picture into a top-down three-channel float image (blue, green, red, the picture's
// byte order) with every value multiplied by scale. An empty picture gives an empty image.
void CxImageToZImage(const tirn::Picture& source, ZImage<float>& target, float scale);

// Bilinear colour of the first three channels at (x, y) from the four pixels around it. The
// neighbours are clamped to the image, so a position on or past an edge repeats the edge pixel.
void SampleBilinearRGB(const ZImage<float>& image, float x, float y, float& c0, float& c1,
                       float& c2);

// The cost of two windows that have no pixel in common (a centre far outside the image): as bad
// as the starting best of the searches, so such a position never wins.
inline constexpr float kNoOverlapCost = 1e20f;

// Mean absolute difference over all channels of the (2r + 1)^2 windows around (xA, yA) in A and
// (xB, yB) in B, clipped so that only pixels inside both images are compared. A and B have the
// same size.
float WindowCost(const ZImage<float>& a, const ZImage<float>& b, int32_t xa, int32_t ya,
                 int32_t xb, int32_t yb, int32_t r);
// The same with sub-pixel centres and bilinear samples; samples keep one pixel from the edges.
float WindowCostSubpixel(const ZImage<float>& a, const ZImage<float>& b, float xa, float ya,
                         float xb, float yb, int32_t r);

// Moves (x, y) to the position within `search_radius` of it (clipped to the image) whose window
// in B best matches the window around (xA, yA) in A. Ties keep the first position in row-major
// order. Always true.
bool FindBestMatch(const ZImage<float>& a, const ZImage<float>& b, int32_t xa, int32_t ya,
                   int32_t& x, int32_t& y, int32_t search_radius, int32_t window_radius);
// The same search on a grid of `step` over [x - radius, x + radius] x [y - radius, y + radius]
// with sub-pixel window costs. Always true.
bool RefineMatchSubpixel(const ZImage<float>& a, const ZImage<float>& b, float xa, float ya,
                         float& x, float& y, float step, float radius, int32_t window_radius);

// Coarse-to-fine match of the source observation's point into the target observation (only its
// x and y change): integer search, then three sub-pixel rounds. False, with the target unchanged,
// when the two images are empty or differ in size.
bool MatchPointInImages(const ZImage<float>& a, const ZImage<float>& b,
                        const TrackObservation& source, TrackObservation& target,
                        int32_t search_radius, int32_t window_radius);
// The same between the pictures of the two observations' frames of the global model, loaded and
// converted on every call. False when a frame does not exist or its picture cannot be matched.
bool MatchPointBetweenFrames(const TrackObservation& source, TrackObservation& target,
                             int32_t search_radius, int32_t window_radius);

// Follows the source point into the target observation's frame with the KLT tracker (library
// defaults). False, with the target unchanged, when the point is lost or the frames cannot be
// read at one size.
bool TrackPointKLT(const TrackObservation& source, TrackObservation& target);

namespace tirn {

// Loads the picture of frame `frame` of the global model and converts it (scale 1). False, with
// an empty image, when there is no such frame or its file cannot be read.
bool LoadFrameZImage(int32_t frame, ZImage<float>& image);

}  // namespace tirn
