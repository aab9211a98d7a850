// Helpers offered next to the hybrid tracker: generation thinning of KLT matches, a plain match
// homography warp, displacement predictions, similarity windows and match prints.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/klt/klt_context.h"
#include "tracking/match_records.h"
#include "tracking/matching/z_image.h"

// Every element of the clipped square becomes the smaller of itself and `value`.
void MinIntImageWindow(ZImage<int>& image, int32_t x, int32_t y, int32_t value, int32_t radius);

// Keeps every match whose second key was not made by KLT, and a KLT-made one only when no younger
// KLT-made key lies within `radius` of it. The input list is not changed: the caller still holds
// every match, the dropped ones included.
std::vector<CMatch*> ThinKLTMatchesByGeneration(const std::vector<CMatch*>& matches, int32_t radius,
                                                int32_t width, int32_t height);

// The source warped by the matches' RANSAC homography, the features moved to their predicted
// positions, without the brightness gain. Prints the homography, three values per line.
std::vector<uint8_t> WarpImageByMatchHomography(const std::vector<CMatch*>& matches,
                                                const std::vector<uint8_t>& source,
                                                KLTFeatureList* features, int32_t width,
                                                int32_t height);

// Each feature's prediction: its position plus the mean match displacement weighted by
// 1 / ((|dx| + 2)^2 + (|dy| + 2)^2) from the match's first key.
void PredictPointsByWeightedDisplacement(KLTFeatureList* features, const std::vector<CMatch*>& matches);

// Prints the orientation (degrees) and scale of both keys of every match and their differences.
void PrintMatchRotationScale(const std::vector<CMatch*>& matches);

// Fills the (2r + 1)^2 window around `point` from the grey image, rotated by the matches' mean
// orientation change and scaled by their mean scale ratio, weighting each match by
// exp(-d^2 / 10000) with d its first key's distance to the point. (out_x, out_y) = point plus the
// mean displacement; the point becomes its position in the window, (r, r).
void SampleSimilarityWindow(const std::vector<CMatch*>& matches, std::vector<uint8_t>& window,
                            const std::vector<uint8_t>& image, int32_t width, int32_t height,
                            float point[2], int32_t radius, float& out_x, float& out_y);

// Copies the (2r + 1)^2 pixels around (x, y) row by row; pixels outside the image leave their
// window bytes unchanged.
void CopyImageWindow(std::vector<uint8_t>& window, const std::vector<uint8_t>& image, int32_t width,
                     int32_t height, int32_t x, int32_t y, int32_t radius);
