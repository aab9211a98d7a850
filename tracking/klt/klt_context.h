// KLT tracking context (every setting of a selection or tracking run), point features, feature
// lists, histories and tables, and the status codes tracking writes into features.
#pragma once

#include <cstdint>

#include "tracking/klt/klt_image.h"
#include "tracking/klt/klt_pyramid.h"

using KLT_BOOL = int32_t;

struct KLTTrackingContext {
  int32_t mindist;           // minimum spacing between selected features, pixels
  int32_t window_width;      // odd, at least 3
  int32_t window_height;
  KLT_BOOL sequentialMode;   // keep the second image's pyramids for the next call
  KLT_BOOL smoothBeforeSelecting;
  KLT_BOOL writeInternalImages;
  int32_t min_eigenvalue;    // smallest trackability selection accepts
  float min_determinant;
  float min_displacement;    // a step with both components below this ends the iteration
  int32_t max_iterations;
  float max_residue;         // mean absolute intensity residue per window pixel
  float grad_sigma;
  float smooth_sigma_fact;
  float pyramid_sigma_fact;
  int32_t nSkippedPixels;
  int32_t borderx;
  int32_t bordery;
  int32_t nPyramidLevels;
  int32_t subsampling;
  int32_t consistency_window_width;
  int32_t consistency_window_height;
  int32_t consistency_mode;  // -1 off, 0 translation, 1 similarity, 2 affine
  int32_t consistency_max_iterations;
  float consistency_max_residue;
  float consistency_min_displacement;
  float consistency_max_drift;
  KLTPyramid* pyramid_last;
  KLTPyramid* pyramid_last_gradx;
  KLTPyramid* pyramid_last_grady;
};

struct KLTFeature {
  float x;      // column, pixel centres at whole numbers; -1 when lost or unfilled
  float y;
  int32_t val;  // trackability after selection, status after tracking; negative = lost
  KLTFloatImage* patch_img;    // reference patch of the consistency check, owned
  KLTFloatImage* patch_gradx;
  KLTFloatImage* patch_grady;
  float pred_x;  // predicted position, or the position inside the reference patch
  float pred_y;
  float warp_xx;
  float warp_yx;
  float warp_xy;
  float warp_yy;
};

struct KLTFeatureList {
  int32_t nFeatures;
  KLTFeature** features;
};

struct KLTFeatureHistory {
  int32_t nFrames;
  KLTFeature** features;  // entry i: the feature in frame i
};

struct KLTFeatureTable {
  int32_t nFrames;
  int32_t nFeatures;
  KLTFeature*** features;  // [feature][frame]
};

enum : int32_t {
  kltTracked = 0,
  kltNotFound = -1,
  kltSmallDeterminant = -2,
  kltMaxIterations = -3,
  kltOutOfBounds = -4,
  kltLargeResidue = -5,
};

KLTTrackingContext* CreateKLTTrackingContext();
void PrintKLTTrackingContext(const KLTTrackingContext* tc);
void KLTChangeTCPyramid(KLTTrackingContext* tc, int search_range);
void KLTUpdateTCBorder(KLTTrackingContext* tc);
void FreeKLTTrackingContext(KLTTrackingContext* tc);
void EndKLTSequentialMode(KLTTrackingContext* tc);

// Smoothing sigma (smooth_sigma_fact x the larger window side) and pyramid smoothing sigma
// (subsampling x pyramid_sigma_fact).
float _smoothingSigma(const KLTTrackingContext* tc);
float _pyramidSmoothingSigma(const KLTTrackingContext* tc);

// Features of new lists, histories and tables start reset: x = y = -1, val = kltNotFound, no
// patches, no prediction, identity warp.
KLTFeatureList* CreateKLTFeatureList(int nFeatures);
KLTFeatureHistory* CreateKLTFeatureHistory(int nFrames);
KLTFeatureTable* CreateKLTFeatureTable(int nFrames, int nFeatures);
void FreeKLTFeatureList(KLTFeatureList* list);
void FreeKLTFeatureHistory(KLTFeatureHistory* history);
void FreeKLTFeatureTable(KLTFeatureTable* table);

int CountLiveKLTFeatures(const KLTFeatureList* list);

// One block: `rows` row pointers, then rows x cols elements; release with std::free.
void** createArray2D(int cols, int rows, int element_size);

namespace tirn {

// The messages one entry point issues while correcting the window (odd width, odd height, width
// at least three, height at least three), each with one %d for the new value.
struct KltWindowMessages {
  const char* width_odd;
  const char* height_odd;
  const char* width_small;
  const char* height_small;
};

extern const KltWindowMessages kTrackingContextWindowMessages;

// Makes the window odd and at least 3 x 3, warning for each correction.
void CorrectKltWindow(KLTTrackingContext* tc, const KltWindowMessages& messages);

// Releases a feature's patch images and resets it to lost: x = y = -1, val = status, no
// prediction, identity warp.
void ResetKltFeature(KLTFeature* feature, int32_t status);

struct KltContextDeleter {
  void operator()(KLTTrackingContext* tc) const { FreeKLTTrackingContext(tc); }
};
struct KltFeatureListDeleter {
  void operator()(KLTFeatureList* list) const { FreeKLTFeatureList(list); }
};
struct KltFeatureHistoryDeleter {
  void operator()(KLTFeatureHistory* history) const { FreeKLTFeatureHistory(history); }
};
struct KltFeatureTableDeleter {
  void operator()(KLTFeatureTable* table) const { FreeKLTFeatureTable(table); }
};
using KltContextPtr = std::unique_ptr<KLTTrackingContext, KltContextDeleter>;
using KltFeatureListPtr = std::unique_ptr<KLTFeatureList, KltFeatureListDeleter>;
using KltFeatureHistoryPtr = std::unique_ptr<KLTFeatureHistory, KltFeatureHistoryDeleter>;
using KltFeatureTablePtr = std::unique_ptr<KLTFeatureTable, KltFeatureTableDeleter>;

}  // namespace tirn
