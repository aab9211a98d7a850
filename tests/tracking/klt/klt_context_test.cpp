// KLT tracking context defaults, pyramid and border settings, window corrections and the
// feature list, history and table records.
#include <gtest/gtest.h>

#include "klt_test_util.h"
#include "tracking/klt/klt_context.h"

using klt_test::StderrOf;

// Checks the values a fresh tracking context starts with, the fields derived from them, and how
// feature records are laid out in memory. The tests that change settings write fields by hand,
// call the pyramid, border or sequential-mode function, and read the result back from the same
// context. Warnings and the context dump are captured through StderrOf and compared as text, so a
// change of wording or spacing in the library shows up here. The record tests cover start values,
// live counts, block layout and refused sizes.
TEST(KltContext, DefaultsAndComputedFields) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  EXPECT_EQ(tc->mindist, 10);
  EXPECT_EQ(tc->window_width, 7);
  EXPECT_EQ(tc->window_height, 7);
  EXPECT_EQ(tc->min_eigenvalue, 150);
  EXPECT_EQ(tc->nPyramidLevels, 2);
  EXPECT_EQ(tc->subsampling, 4);
  // A derived value: 24 is (3 + half window 3) x subsampling 4, the same kind of sum as the one
  // traced in the border test below.
  EXPECT_EQ(tc->borderx, 24);
  EXPECT_EQ(tc->bordery, 24);
  EXPECT_EQ(tc->consistency_mode, -1);
  EXPECT_EQ(tc->pyramid_last, nullptr);
  // The smoothing sigma follows the window, 0.1 x 7, and the pyramid sigma follows the
  // subsampling, 0.9 x 4.
  EXPECT_FLOAT_EQ(_smoothingSigma(tc.get()), 0.7f);
  EXPECT_FLOAT_EQ(_pyramidSmoothingSigma(tc.get()), 3.6f);
}

TEST(KltContext, PrintsTheDumpOnStandardError) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  const std::string out = StderrOf([&] { PrintKLTTrackingContext(tc.get()); });
  EXPECT_EQ(out,
            "\n\nTracking context:\n\n"
            "\tmindist = 10\n"
            "\twindow_width = 7\n"
            "\twindow_height = 7\n"
            "\tsequentialMode = FALSE\n"
            "\tsmoothBeforeSelecting = TRUE\n"
            "\twriteInternalImages = FALSE\n"
            "\tmin_eigenvalue = 150\n"
            "\tmin_determinant = 0.010000\n"
            "\tmin_displacement = 0.100000\n"
            "\tmax_iterations = 10\n"
            "\tmax_residue = 10.000000\n"
            "\tgrad_sigma = 1.000000\n"
            "\tsmooth_sigma_fact = 0.100000\n"
            "\tpyramid_sigma_fact = 0.900000\n"
            "\tnSkippedPixels = 0\n"
            "\tborderx = 24\n"
            "\tbordery = 24\n"
            "\tnPyramidLevels = 2\n"
            "\tsubsampling = 4\n"
            "\n\tpyramid_last = NULL\n"
            "\tpyramid_last_gradx = NULL\n"
            "\tpyramid_last_grady = NULL\n"
            "\n\n");
  // With one pointer set, its line changes while the gradient line after it still says NULL, so
  // each pointer is reported on its own.
  tc->pyramid_last = _KLTCreatePyramid(8, 8, 2, 1);
  EXPECT_NE(StderrOf([&] { PrintKLTTrackingContext(tc.get()); })
                .find("\tpyramid_last = points to old image\n\tpyramid_last_gradx = NULL\n"),
            std::string::npos);
}

// The ratio is the search range over half the window, and the rows sit on both sides of its limits
// 3, 5 and 9: 7 / 2.5 = 2.8 gives subsampling 2, 8 / 2.5 = 3.2 gives 4. Above 9 the subsampling
// stays at 8 and the number of levels grows instead.
TEST(KltContext, PyramidForSearchRange) {
  const struct {
    int window, range, levels, subsampling;
  } cases[] = {
      {7, 0, 1, 99},   // ratio below 1: one level, subsampling untouched
      {6, 9, 2, 2},    // window 6 becomes 7 first; ratio 9 / 3.5
      {5, 7, 2, 2},    // ratio 2.8
      {5, 8, 2, 4},    // 3.2
      {5, 12, 2, 4},   // 4.8
      {5, 13, 2, 8},   // 5.2
      {5, 22, 2, 8},   // 8.8
      {5, 23, 3, 8},   // 9.2: log8(7 x 9.2 + 1) = 2.01, rounded up
      {7, 100, 3, 8},  // log8(7 x 28.57 + 1) = 2.55, rounded up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << " range " << c.range);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->window_width = tc->window_height = c.window;
    // 99 is a marker that no ratio produces, so finding it afterwards proves the one-level case
    // left the field alone.
    tc->subsampling = 99;
    StderrOf([&] { KLTChangeTCPyramid(tc.get(), c.range); });
    EXPECT_EQ(tc->nPyramidLevels, c.levels);
    EXPECT_EQ(tc->subsampling, c.subsampling);
  }
}

TEST(KltContext, WindowCorrectionsWarnAndStay) {
  const struct {
    int width;
    int corrected;
    const char* warnings;
  } cases[] = {
      {7, 7, ""},
      {8, 9, "KLT Warning: (KLTUpdateTCBorder) Window width must be odd.  Changing to 9.\n\n"},
      {-4, 3,
       "KLT Warning: (KLTUpdateTCBorder) Window width must be odd.  Changing to -3.\n\n"
       "KLT Warning: (KLTUpdateTCBorder) Window width must be at least three.  \n"
       "Changing to 3.\n\n"},
      {-3, 3,
       "KLT Warning: (KLTUpdateTCBorder) Window width must be odd.  Changing to -2.\n\n"
       "KLT Warning: (KLTUpdateTCBorder) Window width must be at least three.  \n"
       "Changing to 3.\n\n"},
      {1, 3,
       "KLT Warning: (KLTUpdateTCBorder) Window width must be at least three.  \n"
       "Changing to 3.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->window_width = c.width;
    // Oddness is corrected before the minimum: -4 first becomes -3, which is still below three,
    // and so ends at 3 after two warnings. A width of 8 needs just the first step, a width of 1
    // just the second.
    EXPECT_EQ(StderrOf([&] { KLTUpdateTCBorder(tc.get()); }), c.warnings);
    EXPECT_EQ(tc->window_width, c.corrected);
    EXPECT_EQ(tc->window_height, 7);
  }
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  // The pyramid function makes the same correction under its own name. 2 becomes 3, which already
  // meets the minimum, so a single warning is expected.
  tc->window_height = 2;
  EXPECT_EQ(StderrOf([&] { KLTChangeTCPyramid(tc.get(), 15); }),
            "KLT Warning: (KLTChangeTCPyramid) Window height must be odd.  Changing to 3.\n\n");
}

TEST(KltContext, BordersFromWindowSigmasAndLevels) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->nPyramidLevels = 1;  // no pyramid term: Gaussian radius 2 of sigma 0.7 plus half window 3
  KLTUpdateTCBorder(tc.get());
  EXPECT_EQ(tc->borderx, 5);
  EXPECT_EQ(tc->bordery, 5);
  // Three levels of subsampling 8, window 9 (smoothing sigma 0.9, width 5; pyramid sigma 7.2,
  // width 43): n = 2 -> int((2 + 21) / 8 + 0.99) = 3 -> int((3 + 21) / 8 + 0.99) = 3;
  // border (3 + 4) x 64.
  tc->window_width = tc->window_height = 9;
  // Three levels mean two reductions by 8, hence the factor 8 x 8 = 64 and a border of 7 x 64 =
  // 448.
  tc->nPyramidLevels = 3;
  tc->subsampling = 8;
  KLTUpdateTCBorder(tc.get());
  EXPECT_EQ(tc->borderx, 448);
}

TEST(KltContext, SequentialModeEndsAndFreesStoredPyramids) {
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->sequentialMode = 1;
  // No pyramids are stored yet, so ending the mode has to cope with three null pointers.
  EndKLTSequentialMode(tc.get());
  EXPECT_FALSE(tc->sequentialMode);
  tc->sequentialMode = 1;
  tc->pyramid_last = _KLTCreatePyramid(16, 16, 2, 2);
  tc->pyramid_last_gradx = _KLTCreatePyramid(16, 16, 2, 2);
  tc->pyramid_last_grady = _KLTCreatePyramid(16, 16, 2, 2);
  EndKLTSequentialMode(tc.get());  // the sanitizer run checks nothing leaks
  // The pointers must be cleared as well as freed, or the context would keep pointing at released
  // pyramids.
  EXPECT_EQ(tc->pyramid_last, nullptr);
  EXPECT_EQ(tc->pyramid_last_gradx, nullptr);
  EXPECT_EQ(tc->pyramid_last_grady, nullptr);
}

TEST(KltFeatureRecords, ListsStartLostAndCountLiveFeatures) {
  tirn::KltFeatureListPtr empty(CreateKLTFeatureList(0));
  EXPECT_EQ(CountLiveKLTFeatures(empty.get()), 0);
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(4));
  for (int i = 0; i < 4; ++i) {
    const KLTFeature* f = fl->features[i];
    // The records start right behind the four pointers in the same allocation, which is why the
    // address just past the pointer array is the first record.
    EXPECT_EQ(f, reinterpret_cast<const KLTFeature*>(fl->features + 4) + i);  // one block
    EXPECT_EQ(f->val, kltNotFound);
    EXPECT_EQ(f->patch_img, nullptr);
    EXPECT_EQ(f->warp_xx, 1.0f);
  }
  EXPECT_EQ(CountLiveKLTFeatures(fl.get()), 0);
  fl->features[1]->val = 0;
  fl->features[3]->val = 1234;
  fl->features[2]->val = kltOutOfBounds;
  // Zero and positive values count as live, the negative codes do not: 0 and 1234 are counted,
  // kltOutOfBounds and the untouched slot 0 are not.
  EXPECT_EQ(CountLiveKLTFeatures(fl.get()), 2);
  // Patches belong to the feature and go with the list.
  fl->features[0]->patch_img = _KLTCreateFloatImage(17, 17);
}

TEST(KltFeatureRecords, TableEntriesAreFeatureMajor) {
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(3, 2));
  const KLTFeature* records = ft->features[0][0];
  // The first index is the feature, the second the frame. With 3 frames, feature 1 at frame 2 is
  // record 3 x 1 + 2 = 5.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ft->features[j][i], records + 3 * j + i);
  void** array = createArray2D(5, 3, 8);
  auto* data = reinterpret_cast<char*>(array + 3);
  // Row pointers come first, then the data: row 2 begins 2 x 5 x 8 = 80 bytes into it.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(array[r], data + r * 5 * 8);
  std::free(array);
  // A table without frames is valid and still remembers its feature count.
  tirn::KltFeatureTablePtr none(CreateKLTFeatureTable(0, 4));
  EXPECT_EQ(none->nFeatures, 4);
}

// A negative count ends in the same error text as a failed allocation.
TEST(KltFeatureRecords, NegativeCountsAreRefused) {
  klt_test::ExpectKltError([] { CreateKLTFeatureList(-1); }, "(CreateKLTFeatureList) Out of memory");
  klt_test::ExpectKltError([] { CreateKLTFeatureTable(2, -5); },
                           "(CreateKLTFeatureTable) Out of memory");
}
