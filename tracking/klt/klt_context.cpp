// KLT tracking context and the feature list, history and table records.
#include "tracking/klt/klt_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tracking/klt/klt_error.h"

namespace tirn {

// Creates, sizes, prints and frees the tracking context and the containers of feature records.
// CreateKLTTrackingContext sets defaults, then KLTChangeTCPyramid picks the level count and
// subsampling from a search range, and KLTUpdateTCBorder derives the border from them, so it has
// to run after any change to window, pyramid or sigma factors. Lists and histories share the
// one-block layout of CreatePointerBlock, while a table is built from three blocks; each has its
// matching free function. New records pass through ResetKltFeature. The code after a KLTFatalError
// call counts on that call not returning.
const KltWindowMessages kTrackingContextWindowMessages = {
    "Tracking context's window width must be odd.  Changing to %d.\n",
    "Tracking context's window height must be odd.  Changing to %d.\n",
    "Tracking context's window width must be at least three.  \nChanging to %d.\n",
    "Tracking context's window height must be at least three.  \nChanging to %d.\n",
};

// Leaves a valid window alone and otherwise makes each side odd, so that it has a centre pixel,
// and at least three. A side of 8 becomes 9; 0 becomes 1 and then 3; -5 becomes -4 and then 3.
void CorrectKltWindow(KLTTrackingContext* tc, const KltWindowMessages& messages) {
  // The remainder of signed division: every even and every negative width is corrected.
  if (tc->window_width % 2 != 1) {
    tc->window_width = tc->window_width + 1;
    KLTWarningMessage(messages.width_odd, tc->window_width);
  }
  if (tc->window_height % 2 != 1) {
    tc->window_height = tc->window_height + 1;
    KLTWarningMessage(messages.height_odd, tc->window_height);
  }
  // The minimum comes after the odd correction and is odd itself, so both rules hold on return.
  if (tc->window_width < 3) {
    tc->window_width = 3;
    KLTWarningMessage(messages.width_small, tc->window_width);
  }
  if (tc->window_height < 3) {
    tc->window_height = 3;
    KLTWarningMessage(messages.height_small, tc->window_height);
  }
}

// The record owns its three patches and they are freed first, so the pointers must be null or
// valid on entry. Memory fresh from malloc needs them set to null before this call.
void ResetKltFeature(KLTFeature* feature, int32_t status) {
  _KLTFreeFloatImage(feature->patch_img);
  _KLTFreeFloatImage(feature->patch_gradx);
  _KLTFreeFloatImage(feature->patch_grady);
  feature->x = -1.0f;
  feature->y = -1.0f;
  feature->val = status;
  // Clearing the pointers after the free lets the record be reset or freed again without a double
  // free.
  feature->patch_img = nullptr;
  feature->patch_gradx = nullptr;
  feature->patch_grady = nullptr;
  feature->pred_x = -1.0f;
  feature->pred_y = -1.0f;
  // The identity warp: a new feature starts with its window neither turned nor stretched.
  feature->warp_xx = 1.0f;
  feature->warp_yx = 0.0f;
  feature->warp_xy = 0.0f;
  feature->warp_yy = 1.0f;
}

}  // namespace tirn

namespace {

// These texts name the calling function, so a warning shows which call altered the window; the %d
// takes the corrected size.
const tirn::KltWindowMessages kChangePyramidMessages = {
    "(KLTChangeTCPyramid) Window width must be odd.  Changing to %d.\n",
    "(KLTChangeTCPyramid) Window height must be odd.  Changing to %d.\n",
    "(KLTChangeTCPyramid) Window width must be at least three.  \nChanging to %d.\n",
    "(KLTChangeTCPyramid) Window height must be at least three.  \nChanging to %d.\n",
};

const tirn::KltWindowMessages kUpdateBorderMessages = {
    "(KLTUpdateTCBorder) Window width must be odd.  Changing to %d.\n",
    "(KLTUpdateTCBorder) Window height must be odd.  Changing to %d.\n",
    "(KLTUpdateTCBorder) Window width must be at least three.  \nChanging to %d.\n",
    "(KLTUpdateTCBorder) Window height must be at least three.  \nChanging to %d.\n",
};

// count x size in bytes, or a fatal error when that cannot be allocated.
size_t CheckedBytes(int count, size_t size, const char* who) {
  // Keeping each product below a quarter of the size_t range leaves room to add a header and two
  // such products without wrapping. The size must not be zero, as it is a divisor.
  if (count < 0 || static_cast<size_t>(count) > std::numeric_limits<size_t>::max() / 4 / size)
    KLTFatalError("(%s) Out of memory", who);
  return static_cast<size_t>(count) * size;
}

void* AllocateOrFail(size_t bytes, const char* who) {
  // malloc(0) may return null, which would be taken for a failed allocation; asking for one byte
  // keeps empty containers legal.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) KLTFatalError("(%s) Out of memory", who);
  return block;
}

// Header, pointer array and records in one block, as lists and histories are laid out.
template <typename Record>
Record* CreatePointerBlock(int n, const char* who) {
  const size_t pointers = CheckedBytes(n, sizeof(KLTFeature*), who);
  const size_t records = CheckedBytes(n, sizeof(KLTFeature), who);
  void* block = AllocateOrFail(sizeof(Record) + pointers + records, who);
  auto* record = static_cast<Record*>(block);
  // The pointer array starts right behind the header and the records right behind the n pointers,
  // so a single free of the header releases all three parts.
  record->features = reinterpret_cast<KLTFeature**>(record + 1);
  auto* first = reinterpret_cast<KLTFeature*>(record->features + n);
  for (int i = 0; i < n; ++i) {
    record->features[i] = first + i;
    // The memory is uninitialised, and ResetKltFeature would otherwise free garbage pointers.
    first[i].patch_img = first[i].patch_gradx = first[i].patch_grady = nullptr;
    tirn::ResetKltFeature(first + i, kltNotFound);
  }
  // The count field has a different name in each Record type, so the caller must still set it.
  return record;
}

const char* Bool(KLT_BOOL value) { return value ? "TRUE" : "FALSE"; }

const char* PyramidState(const KLTPyramid* pyramid) {
  return pyramid != nullptr ? "points to old image" : "NULL";
}

}  // namespace

// The blur grows with the longer window side: the default 7 x 7 window and factor 0.1 give a sigma
// of 0.7.
float _smoothingSigma(const KLTTrackingContext* tc) {
  return static_cast<float>(std::max(tc->window_width, tc->window_height)) *
         tc->smooth_sigma_fact;
}

// The blur grows with the shrink factor between levels: subsampling 4 and factor 0.9 give a sigma
// of 3.6.
float _pyramidSmoothingSigma(const KLTTrackingContext* tc) {
  return static_cast<float>(tc->subsampling) * tc->pyramid_sigma_fact;
}

KLTTrackingContext* CreateKLTTrackingContext() {
  // The block is not zeroed, so a field added to the context needs its default set below as well.
  auto* tc = static_cast<KLTTrackingContext*>(
      AllocateOrFail(sizeof(KLTTrackingContext), "CreateKLTTrackingContext"));
  tc->mindist = 10;
  tc->window_width = 7;
  tc->window_height = 7;
  tc->sequentialMode = 0;
  tc->smoothBeforeSelecting = 1;
  tc->writeInternalImages = 0;
  tc->min_eigenvalue = 150;
  tc->min_determinant = 0.01f;
  tc->min_displacement = 0.1f;
  tc->max_iterations = 10;
  tc->max_residue = 10.0f;
  tc->grad_sigma = 1.0f;
  tc->smooth_sigma_fact = 0.1f;
  tc->pyramid_sigma_fact = 0.9f;
  tc->nSkippedPixels = 0;
  // The zero borders, like the level count and subsampling below, are placeholders that the two
  // calls at the end work out anew.
  tc->borderx = 0;
  tc->bordery = 0;
  tc->nPyramidLevels = 1;
  tc->subsampling = 4;
  tc->consistency_window_width = 15;
  tc->consistency_window_height = 15;
  tc->consistency_mode = -1;
  tc->consistency_max_iterations = 10;
  tc->consistency_max_residue = 10.0f;
  tc->consistency_min_displacement = 0.02f;
  tc->consistency_max_drift = 1.5f;
  // These must be null from the start, because EndKLTSequentialMode and FreeKLTTrackingContext
  // hand them to FreeKLTPyramid.
  tc->pyramid_last = nullptr;
  tc->pyramid_last_gradx = nullptr;
  tc->pyramid_last_grady = nullptr;
  try {
    // With the 7-pixel window the half size is 3.5 and the ratio 15 / 3.5 = 4.29, which gives two
    // levels with subsampling 4. The border depends on both, hence the order.
    KLTChangeTCPyramid(tc, 15);
    KLTUpdateTCBorder(tc);
  } catch (...) {
    // No pyramid is attached yet, so freeing the block alone is enough before the error is passed
    // on.
    std::free(tc);
    throw;
  }
  return tc;
}

// Changes nothing in the context; the pyramids are shown as set or NULL, without their contents.
void PrintKLTTrackingContext(const KLTTrackingContext* tc) {
  std::fprintf(stderr, "\n\nTracking context:\n\n");
  std::fprintf(stderr, "\tmindist = %d\n", tc->mindist);
  std::fprintf(stderr, "\twindow_width = %d\n", tc->window_width);
  std::fprintf(stderr, "\twindow_height = %d\n", tc->window_height);
  std::fprintf(stderr, "\tsequentialMode = %s\n", Bool(tc->sequentialMode));
  std::fprintf(stderr, "\tsmoothBeforeSelecting = %s\n", Bool(tc->smoothBeforeSelecting));
  std::fprintf(stderr, "\twriteInternalImages = %s\n", Bool(tc->writeInternalImages));
  std::fprintf(stderr, "\tmin_eigenvalue = %d\n", tc->min_eigenvalue);
  std::fprintf(stderr, "\tmin_determinant = %f\n", static_cast<double>(tc->min_determinant));
  std::fprintf(stderr, "\tmin_displacement = %f\n", static_cast<double>(tc->min_displacement));
  std::fprintf(stderr, "\tmax_iterations = %d\n", tc->max_iterations);
  std::fprintf(stderr, "\tmax_residue = %f\n", static_cast<double>(tc->max_residue));
  std::fprintf(stderr, "\tgrad_sigma = %f\n", static_cast<double>(tc->grad_sigma));
  std::fprintf(stderr, "\tsmooth_sigma_fact = %f\n", static_cast<double>(tc->smooth_sigma_fact));
  std::fprintf(stderr, "\tpyramid_sigma_fact = %f\n",
               static_cast<double>(tc->pyramid_sigma_fact));
  std::fprintf(stderr, "\tnSkippedPixels = %d\n", tc->nSkippedPixels);
  std::fprintf(stderr, "\tborderx = %d\n", tc->borderx);
  std::fprintf(stderr, "\tbordery = %d\n", tc->bordery);
  std::fprintf(stderr, "\tnPyramidLevels = %d\n", tc->nPyramidLevels);
  std::fprintf(stderr, "\tsubsampling = %d\n", tc->subsampling);
  std::fprintf(stderr, "\n\tpyramid_last = %s\n", PyramidState(tc->pyramid_last));
  std::fprintf(stderr, "\tpyramid_last_gradx = %s\n", PyramidState(tc->pyramid_last_gradx));
  std::fprintf(stderr, "\tpyramid_last_grady = %s\n", PyramidState(tc->pyramid_last_grady));
  std::fprintf(stderr, "\n\n");
  std::fflush(stderr);
}

// Chooses the pyramid by its reach in half windows. Two levels with subsampling s reach 1 + s of
// them, which gives the limits 3, 5 and 9 for s = 2, 4 and 8. The window is corrected first
// because the ratio divides by its size.
void KLTChangeTCPyramid(KLTTrackingContext* tc, int search_range) {
  tirn::CorrectKltWindow(tc, kChangePyramidMessages);
  // The shorter side decides, so that the search range is reached along both axes.
  const float half = static_cast<float>(std::min(tc->window_width, tc->window_height)) * 0.5f;
  const float ratio = static_cast<float>(search_range) / half;
  if (ratio < 1.0f) {
    // The subsampling keeps its old value here, and KLTUpdateTCBorder still uses it for the
    // pyramid sigma.
    tc->nPyramidLevels = 1;
  } else if (ratio <= 3.0f) {
    tc->nPyramidLevels = 2;
    tc->subsampling = 2;
  } else if (ratio <= 5.0f) {
    tc->nPyramidLevels = 2;
    tc->subsampling = 4;
  } else if (ratio <= 9.0f) {
    tc->nPyramidLevels = 2;
    tc->subsampling = 8;
  } else {
    // The level count n at which half x (8^n - 1) / 7 reaches the search range, rounded up.
    const float levels =
        static_cast<float>(std::log(7.0 * static_cast<double>(ratio) + 1.0) / std::log(8.0));
    tc->subsampling = 8;
    // Adding 0.99 and truncating rounds up: a ratio of 20 gives log(141) / log(8) = 2.38 and so 3
    // levels, which reach 1 + 8 + 64 = 73 half windows.
    tc->nPyramidLevels = static_cast<int>(static_cast<double>(levels) + 0.99);
  }
}

void KLTUpdateTCBorder(KLTTrackingContext* tc) {
  const int levels = tc->nPyramidLevels;
  const int subsampling = tc->subsampling;
  tirn::CorrectKltWindow(tc, kUpdateBorderMessages);
  // The longer side is taken because one border value serves both axes.
  const int half_window = std::max(tc->window_width, tc->window_height) / 2;

  int gauss_width, gaussderiv_width;
  _kernelWidthsForSigma(_smoothingSigma(tc), &gauss_width, &gaussderiv_width);
  const int smooth_half = gauss_width / 2;
  _kernelWidthsForSigma(_pyramidSmoothingSigma(tc), &gauss_width, &gaussderiv_width);
  const int pyramid_half = gauss_width / 2;

  // Pixels spoiled by convolution at the edge of each level, carried down and rounded up.
  int spoiled = smooth_half;
  for (int i = 1; i < levels; ++i) {
    const float shrunk =
        static_cast<float>(spoiled + pyramid_half) / static_cast<float>(subsampling);
    // The blur spoils pyramid_half more pixels before the level is shrunk. If 2 pixels are
    // spoiled, pyramid_half is 9 and subsampling 4, then 11 / 4 = 2.75 becomes 3.
    spoiled = static_cast<int>(static_cast<double>(shrunk) + 0.99);
  }
  int64_t scale = 1;
  // The loop stops once the scale exceeds the int32 range, since the border is cut to that range
  // anyway and further factors could overflow 64 bits.
  for (int i = 1; i < levels && scale <= std::numeric_limits<int32_t>::max(); ++i)
    scale *= subsampling;
  // The margin is counted in pixels of the coarsest level and scaled to the full picture: 3
  // spoiled pixels plus a half window of 3, at scale 4, make a border of 24.
  const int64_t border = static_cast<int64_t>(spoiled + half_window) * scale;
  tc->borderx = tc->bordery =
      static_cast<int32_t>(std::min<int64_t>(border, std::numeric_limits<int32_t>::max()));
}

// The context owns its three pyramids, so they go before the block that holds their pointers. A
// null context is accepted.
void FreeKLTTrackingContext(KLTTrackingContext* tc) {
  if (tc == nullptr) return;
  FreeKLTPyramid(tc->pyramid_last);
  FreeKLTPyramid(tc->pyramid_last_gradx);
  FreeKLTPyramid(tc->pyramid_last_grady);
  std::free(tc);
}

void EndKLTSequentialMode(KLTTrackingContext* tc) {
  tc->sequentialMode = 0;
  FreeKLTPyramid(tc->pyramid_last);
  FreeKLTPyramid(tc->pyramid_last_gradx);
  FreeKLTPyramid(tc->pyramid_last_grady);
  // Without this the later FreeKLTTrackingContext would free the same pyramids a second time.
  tc->pyramid_last = nullptr;
  tc->pyramid_last_gradx = nullptr;
  tc->pyramid_last_grady = nullptr;
}

KLTFeatureList* CreateKLTFeatureList(int nFeatures) {
  auto* list = CreatePointerBlock<KLTFeatureList>(nFeatures, "CreateKLTFeatureList");
  // FreeKLTFeatureList and CountLiveKLTFeatures walk the records by this count, so it must match
  // the number allocated.
  list->nFeatures = nFeatures;
  return list;
}

// Same block layout as a list, with one record for each frame instead of one for each feature.
KLTFeatureHistory* CreateKLTFeatureHistory(int nFrames) {
  auto* history = CreatePointerBlock<KLTFeatureHistory>(nFrames, "CreateKLTFeatureHistory");
  history->nFrames = nFrames;
  return history;
}

// Row pointers and elements share one block, so one free releases the array, and element c of row
// r is array[r][c]. The elements are left uninitialised.
void** createArray2D(int cols, int rows, int element_size) {
  const char* who = "createArray2D";
  if (cols < 0 || rows < 0 || element_size <= 0) KLTFatalError("(%s) Out of memory", who);
  const size_t row_bytes = CheckedBytes(cols, static_cast<size_t>(element_size), who);
  // The test for zero rows guards the division; the limit keeps rows x row_bytes from wrapping
  // before the pointers are added.
  if (rows != 0 && row_bytes > std::numeric_limits<size_t>::max() / 4 / rows)
    KLTFatalError("(%s) Out of memory", who);
  const size_t pointer_bytes = CheckedBytes(rows, sizeof(void*), who);
  auto** array = static_cast<void**>(AllocateOrFail(pointer_bytes + rows * row_bytes, who));
  auto* data = reinterpret_cast<char*>(array + rows);
  for (int r = 0; r < rows; ++r) array[r] = data + static_cast<size_t>(r) * row_bytes;
  return array;
}

KLTFeatureTable* CreateKLTFeatureTable(int nFrames, int nFeatures) {
  const char* who = "CreateKLTFeatureTable";
  if (nFrames < 0 || nFeatures < 0) KLTFatalError("(%s) Out of memory", who);
  // Multiplied in 64 bits so that the limit test sees the true product: 50,000 x 50,000 is 2.5
  // billion, beyond int32, and is refused.
  const int64_t count = static_cast<int64_t>(nFrames) * nFeatures;
  if (count > std::numeric_limits<int32_t>::max()) KLTFatalError("(%s) Out of memory", who);
  auto* table = static_cast<KLTFeatureTable*>(AllocateOrFail(sizeof(KLTFeatureTable), who));
  table->nFrames = nFrames;
  table->nFeatures = nFeatures;
  try {
    // Frames are passed as columns and features as rows, so the table is indexed
    // features[feature][frame].
    table->features = reinterpret_cast<KLTFeature***>(
        createArray2D(nFrames, nFeatures, static_cast<int>(sizeof(KLTFeature*))));
  } catch (...) {
    std::free(table);
    throw;
  }
  // An empty table has no record block, and FreeKLTFeatureTable relies on the same condition.
  if (count == 0) return table;
  auto* records = static_cast<KLTFeature*>(
      std::malloc(static_cast<size_t>(count) * sizeof(KLTFeature)));
  if (records == nullptr) {
    // Both earlier blocks must go before the fatal error, since the caller never receives the
    // table.
    std::free(table->features);
    std::free(table);
    KLTFatalError("(%s) Out of memory", who);
  }
  // Feature-major: entry [j][i] is record j x nFrames + i.
  for (int j = 0; j < nFeatures; ++j) {
    for (int i = 0; i < nFrames; ++i) {
      // All records lie in one block whose start is features[0][0]; FreeKLTFeatureTable frees it
      // through that pointer, so the entry must not be redirected.
      KLTFeature* record = records + static_cast<size_t>(j) * nFrames + i;
      record->patch_img = record->patch_gradx = record->patch_grady = nullptr;
      tirn::ResetKltFeature(record, kltNotFound);
      table->features[j][i] = record;
    }
  }
  return table;
}

void FreeKLTFeatureList(KLTFeatureList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->nFeatures; ++i) {
    KLTFeature* feature = list->features[i];
    // The patches are separate allocations, unlike the records, which vanish with the list's own
    // block.
    _KLTFreeFloatImage(feature->patch_img);
    _KLTFreeFloatImage(feature->patch_gradx);
    _KLTFreeFloatImage(feature->patch_grady);
    feature->patch_img = feature->patch_gradx = feature->patch_grady = nullptr;
  }
  std::free(list);
}

void FreeKLTFeatureHistory(KLTFeatureHistory* history) { std::free(history); }

void FreeKLTFeatureTable(KLTFeatureTable* table) {
  if (table == nullptr) return;
  // The records go first because their address is stored in the pointer array; with either count
  // at zero there is no entry [0][0] to read.
  if (table->nFrames > 0 && table->nFeatures > 0) std::free(table->features[0][0]);
  std::free(table->features);
  std::free(table);
}

// Counts positive values too, so a slot that has just begun a new feature is live as well as one
// that was tracked.
int CountLiveKLTFeatures(const KLTFeatureList* list) {
  int count = 0;
  for (int i = 0; i < list->nFeatures; ++i)
    if (list->features[i]->val >= 0) ++count;
  return count;
}
