// Trackability bounds from box sums: never below the value the selection computes, in any vector
// build, and close enough to it to pass over the points that cannot be held; and a refill that
// starts above everything a frame holds still places what the full sort places.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "base/vector_build.h"
#include "klt_test_util.h"
#include "tracking/klt/klt.h"
#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_trackability_bounds.h"
#include "tracking/klt/klt_track.h"

namespace {

// The selection's value of one point: the window's products summed in order, rows outer, in
// single precision, and the smaller eigenvalue truncated.
int ValueAt(const KLTFloatImage* gx, const KLTFloatImage* gy, int x, int y, int hw, int hh) {
  float xx = 0, xy = 0, yy = 0;
  for (int i = -hh; i <= hh; ++i)
    for (int j = -hw; j <= hw; ++j) {
      const float a = gx->data[(y + i) * gx->cols + x + j], b = gy->data[(y + i) * gy->cols + x + j];
      xx += a * a;
      xy += a * b;
      yy += b * b;
    }
  return static_cast<int>(_minEigenvalue2x2(xx, xy, yy));
}

// Grey pictures whose windows are hard to bound: smooth texture, a step of full contrast beside a
// flat field (windows of no gradient next to the largest sums), noise, and fine stripes (one
// strong direction, a smaller eigenvalue near zero).
std::vector<std::vector<unsigned char>> Pictures(int cols, int rows) {
  std::vector<std::vector<unsigned char>> out;
  out.push_back(klt_test::RichTexture(15).Render(cols, rows));
  std::vector<unsigned char> step(static_cast<size_t>(cols) * rows), noise(step.size()),
      stripes(step.size());
  std::mt19937 rng(7);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      step[i] = (x > cols / 2 && y > rows / 3) ? 255 : 0;
      noise[i] = static_cast<unsigned char>(rng() & 0xFF);
      stripes[i] = (x / 2) % 2 ? 255 : 0;
    }
  out.push_back(step);
  out.push_back(noise);
  out.push_back(stripes);
  return out;
}

struct Window {
  int width, height;
};

TEST(KltTrackabilityBounds, NeverBelowTheValueAndCloseAboveItInEveryBuild) {
  const int cols = 96, rows = 72;
  const Window windows[] = {{7, 7}, {13, 11}, {3, 3}};
  const tirn::VectorBuild builds[] = {tirn::VectorBuild::kPlain, tirn::VectorBuild::kAvx2,
                                      tirn::VectorBuild::kAvx512};
  int checked = 0;
  for (const std::vector<unsigned char>& bytes : Pictures(cols, rows)) {
    tirn::KltImagePtr raw(_KLTCreateFloatImage(cols, rows)), img(_KLTCreateFloatImage(cols, rows)),
        gx(_KLTCreateFloatImage(cols, rows)), gy(_KLTCreateFloatImage(cols, rows));
    CopyBytesToFloatImage(bytes.data(), cols, rows, raw.get());
    _smoothImage(raw.get(), 0.7f, img.get());
    _gradientImages(img.get(), 1.0f, gx.get(), gy.get());
    for (const Window& w : windows) {
      tirn::KltContextPtr tc(CreateKLTTrackingContext());
      tc->window_width = w.width;
      tc->window_height = w.height;
      const tirn::KltSelectionGrid grid = tirn::KltSelectionGridOf(*tc, cols, rows);
      for (tirn::VectorBuild build : builds) {
        SCOPED_TRACE(::testing::Message() << "picture " << checked / 9 << ", window " << w.width
                                          << "x" << w.height << ", build " << int(build));
        tirn::LimitVectorBuild(build);
        std::vector<int> bounds;
        ASSERT_TRUE(tirn::KltBoundTrackabilities(grid, gx.get(), gy.get(), bounds));
        ASSERT_EQ(bounds.size(), static_cast<size_t>(grid.per_row) * grid.grid_rows);
        for (int r = 0; r < grid.grid_rows; ++r)
          for (int k = 0; k < grid.per_row; ++k) {
            const int x = grid.bx + k, y = grid.by + r;
            const int value = ValueAt(gx.get(), gy.get(), x, y, grid.hw, grid.hh);
            const int bound = bounds[static_cast<size_t>(r) * grid.per_row + k];
            ASSERT_GE(bound, value) << "at " << x << ", " << y;
            // Close enough to pass over weak points: within a thousandth of the trace.
            float trace = 0;
            for (int i = -grid.hh; i <= grid.hh; ++i)
              for (int j = -grid.hw; j <= grid.hw; ++j) {
                const float a = gx->data[(y + i) * cols + x + j], b = gy->data[(y + i) * cols + x + j];
                trace += a * a + b * b;
              }
            ASSERT_LE(bound, value + 1e-3 * trace + 8) << "at " << x << ", " << y;
          }
        ++checked;
      }
    }
  }
  tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512);
  EXPECT_EQ(checked, 36);
}

TEST(KltTrackabilityBounds, AThinnedGridIsLeftToTheValuesThemselves) {
  const int cols = 40, rows = 30;
  tirn::KltImagePtr gx(_KLTCreateFloatImage(cols, rows)), gy(_KLTCreateFloatImage(cols, rows));
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->nSkippedPixels = 1;
  std::vector<int> bounds = {42};
  EXPECT_FALSE(tirn::KltBoundTrackabilities(tirn::KltSelectionGridOf(*tc, cols, rows), gx.get(),
                                            gy.get(), bounds));
  EXPECT_EQ(bounds, std::vector<int>{42});
}

// A refill starts near where the last one on the same thread ended. After a frame of strong
// texture, a frame of the same texture at a sixteenth of the gradient products holds no point
// that high: the refill must start again from the threshold and place what the selection on
// bytes places.
TEST(KltTrackabilityBounds, ARefillStartingAboveEveryPointOfItsFramePlacesTheSameFeatures) {
  const klt_test::QuietKlt quiet;
  const int cols = 320, rows = 240;
  const std::vector<unsigned char> strong = klt_test::RichTexture(3).Render(cols, rows);
  std::vector<unsigned char> faint = strong;
  for (unsigned char& v : faint) v = static_cast<unsigned char>(120 + v / 4);

  tirn::KltContextPtr on_bytes(CreateKLTTrackingContext());
  tirn::KltContextPtr shared(CreateKLTTrackingContext());
  // Low enough for the faint frame to offer features.
  on_bytes->min_eigenvalue = shared->min_eigenvalue = 10;
  ASSERT_TRUE(tirn::KltPyramidsShareable(shared.get()));
  const tirn::KltPyramidRecipe recipe = tirn::KltPyramidRecipeOf(shared.get());
  const tirn::KltSelectionGrid grid = tirn::KltSelectionGridOf(*shared, cols, rows);
  tirn::KltFeatureListPtr expected(CreateKLTFeatureList(40));
  tirn::KltFeatureListPtr actual(CreateKLTFeatureList(40));
  SelectGoodFeatures(on_bytes.get(), strong.data(), cols, rows, expected.get());
  SelectGoodFeatures(on_bytes.get(), strong.data(), cols, rows, actual.get());
  ASSERT_EQ(CountLiveKLTFeatures(expected.get()), 40);

  auto lose_every_third = [](KLTFeatureList* fl) {
    for (int i = 0; i < fl->nFeatures; i += 3) tirn::ResetKltFeature(fl->features[i], -1);
  };
  auto refill = [&](const std::vector<unsigned char>& bytes) {
    lose_every_third(expected.get());
    lose_every_third(actual.get());
    ReplaceLostFeatures(on_bytes.get(), bytes.data(), cols, rows, expected.get());
    const tirn::KltImagePyramids pyramids =
        tirn::BuildKltImagePyramids(recipe, bytes.data(), cols, rows, nullptr);
    tirn::KltTrackabilityBounds bounds;
    tirn::KltMakeTrackabilityBounds(grid, pyramids, &bounds);
    tirn::KltReplaceLostFeaturesOn(shared.get(), pyramids, actual.get(), &bounds);
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(actual->features[i]->x, expected->features[i]->x);
      EXPECT_EQ(actual->features[i]->y, expected->features[i]->y);
      EXPECT_EQ(actual->features[i]->val, expected->features[i]->val);
    }
  };
  refill(strong);
  refill(faint);
  int placed = 0;
  for (int i = 0; i < 40; i += 3) placed += expected->features[i]->val > 0;
  EXPECT_GT(placed, 8);
}

}  // namespace
