// KLT feature tracking: accuracy on known shifts, statuses, predictions, sequential mode and the
// consistency check.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "klt_test_util.h"
#include "tracking/klt/klt_consistency.h"
#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_track.h"

using klt_test::ExpectKltError;
using klt_test::QuietKlt;
using klt_test::StderrOf;

namespace {

// Tracking writes its results into the feature list itself, so a test that measures movement has
// to copy the starting values before the call.
struct Snapshot {
  float x, y;
  int val;
};

std::vector<Snapshot> Snap(const KLTFeatureList* fl) {
  std::vector<Snapshot> s;
  for (int i = 0; i < fl->nFeatures; ++i)
    s.push_back({fl->features[i]->x, fl->features[i]->y, fl->features[i]->val});
  return s;
}

// Compares with plain equality, without a tolerance, so it suits only lists that went through the
// same arithmetic from the same start. A length mismatch ends this helper alone; the calling test
// goes on.
void ExpectSameFeatures(const KLTFeatureList* a, const KLTFeatureList* b) {
  ASSERT_EQ(a->nFeatures, b->nFeatures);
  for (int i = 0; i < a->nFeatures; ++i) {
    EXPECT_EQ(a->features[i]->x, b->features[i]->x) << i;
    EXPECT_EQ(a->features[i]->y, b->features[i]->y) << i;
    EXPECT_EQ(a->features[i]->val, b->features[i]->val) << i;
  }
}

// The caller owns the returned list and wraps it in a KltFeatureListPtr. A val of 0 marks the
// entry as live, since lost entries carry negative values and are skipped by the tracker.
KLTFeatureList* ListAt(const std::vector<std::pair<float, float>>& points) {
  KLTFeatureList* fl = CreateKLTFeatureList(static_cast<int>(points.size()));
  for (size_t i = 0; i < points.size(); ++i) {
    fl->features[i]->x = points[i].first;
    fl->features[i]->y = points[i].second;
    fl->features[i]->val = 0;
  }
  return fl;
}

// Texture rotated by `angle` about (cx, cy) and then moved by (dx, dy).
std::vector<unsigned char> RotatedRender(const klt_test::WaveTexture& tex, int cols, int rows,
                                         double angle, double cx, double cy, double dx,
                                         double dy) {
  std::vector<unsigned char> img(static_cast<size_t>(cols) * rows);
  const double c = std::cos(angle), s = std::sin(angle);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Works backwards from each output pixel: undo the move, then turn by -angle about the
      // centre to find where the texture is read. With angle 0.1, centre (100, 100) and move (0.4,
      // 0.2), pixel (110, 100) gives u = 9.6, v = -0.2 and reads the texture near (109.53, 98.84).
      const double u = x - dx - cx, v = y - dy - cy;
      const double sx = c * u + s * v + cx, sy = -s * u + c * v + cy;
      // The waves can swing past 0 and 255 around their mean of 128, and converting an
      // out-of-range double to unsigned char is undefined, so the clamp comes before the cast.
      img[static_cast<size_t>(y) * cols + x] = static_cast<unsigned char>(
          std::min(255.0, std::max(0.0, std::round(tex.At(sx, sy)))));
    }
  return img;
}

}  // namespace

// Equal windows differ by zero at every sample, so the solved step is exactly zero and the
// positions can be compared without a tolerance.
TEST(KltTracking, IdenticalImagesKeepEveryFeatureInPlace) {
  const int cols = 160, rows = 120;
  const auto img = klt_test::RichTexture(3).Render(cols, rows);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(30));
  QuietKlt quiet;
  SelectGoodFeatures(tc.get(), img.data(), cols, rows, fl.get());
  const auto before = Snap(fl.get());
  KLTTrackFeatures(tc.get(), img.data(), img.data(), cols, rows, fl.get());
  for (int i = 0; i < 30; ++i) {
    // Entries that selection could not fill have a negative val and no position to follow.
    if (before[i].val < 0) continue;
    EXPECT_EQ(fl->features[i]->val, kltTracked);
    EXPECT_EQ(fl->features[i]->x, before[i].x);
    EXPECT_EQ(fl->features[i]->y, before[i].y);
  }
}

// Bilinear interpolation and the tracker's half steps (both images' gradients summed) limit the
// accuracy: with the default 7 x 7 window and step threshold of 0.1 px features land within about
// 0.15 px; a 21 x 21 window and a 0.005 px threshold bring every feature within 0.03 px.
TEST(KltTracking, SubPixelShiftsAreRecovered) {
  QuietKlt quiet;
  const int cols = 320, rows = 240;
  const klt_test::WaveTexture tex(7, 32, 16.0, 32.0, 200.0);
  const auto first = tex.Render(cols, rows);
  const double shifts[][2] = {{0.3, -0.45}, {1.6, 0.25}, {-2.75, 1.4}, {0.0, 3.7}};
  for (bool refined : {false, true}) {
    for (const auto& shift : shifts) {
      SCOPED_TRACE(testing::Message() << (refined ? "refined " : "default ") << shift[0] << ","
                                      << shift[1]);
      const auto second = tex.Render(cols, rows, shift[0], shift[1]);
      tirn::KltContextPtr tc(CreateKLTTrackingContext());
      // Spreads the features over the picture, so that the accuracy is judged on many different
      // pieces of texture rather than on one cluster.
      tc->mindist = 20;
      if (refined) {
        tc->window_width = tc->window_height = 21;
        tc->min_displacement = 0.005f;
        // The pyramid layout follows from the window size, and the border from both, so the window
        // has to be set first and the border updated last. Otherwise features would be accepted
        // where the 21-pixel window does not fit.
        KLTChangeTCPyramid(tc.get(), 15);
        KLTUpdateTCBorder(tc.get());
      }
      tirn::KltFeatureListPtr fl(CreateKLTFeatureList(25));
      SelectGoodFeatures(tc.get(), first.data(), cols, rows, fl.get());
      const auto before = Snap(fl.get());
      KLTTrackFeatures(tc.get(), first.data(), second.data(), cols, rows, fl.get());
      int tracked = 0;
      for (int i = 0; i < 25; ++i) {
        const KLTFeature* f = fl->features[i];
        if (f->val != kltTracked) continue;
        ++tracked;
        // Length of the difference between measured and true movement. For a shift of 1.6, a
        // feature going from x = 50 to 51.55 contributes -0.05 horizontally.
        const double error = std::hypot(f->x - before[i].x - shift[0], f->y - before[i].y - shift[1]);
        EXPECT_LT(error, refined ? 0.03 : 0.2) << "feature " << i;
      }
      // Lost features are skipped above, so without this minimum the test would also pass if
      // nothing had been tracked.
      EXPECT_GE(tracked, 18);  // a few leave the (wider) borders
    }
  }
}

// Each case tracks an image against itself, so the texture does not move and the status depends
// only on the position, the border and the presence of texture.
TEST(KltTracking, BorderAndWindowStatuses) {
  QuietKlt quiet;
  const int cols = 200, rows = 200;
  const auto textured = klt_test::RichTexture(5).Render(cols, rows);
  // A constant image has zero gradients everywhere, which makes the determinant of the 2 x 2
  // system zero.
  const std::vector<unsigned char> flat(cols * rows, 128);
  // The positions are chosen to the pixel. At 35 the window fits on both levels and tracking
  // converges, but 35 < 40 fails the final border test, while 45 passes it. The flat centre case
  // also hangs on its position: on the 50-pixel coarse level a border of 24 leaves only x from 24
  // to 50 - 1 - 24 = 25, and 100 / 4 = 25 is just inside.
  const struct {
    const char* name;
    const std::vector<unsigned char>* image;
    float x, y;
    int borderx;
    int status;
  } cases[] = {
      // Window reaches the edge at the coarse level: (10, 100) / 4 = (2.5, 25).
      {"window off the coarse level", &textured, 10.0f, 100.0f, 24, kltOutOfBounds},
      {"tracked inside the border", &textured, 35.0f, 100.0f, 40, kltOutOfBounds},
      {"tracked clear of the border", &textured, 45.0f, 100.0f, 40, kltTracked},
      // Singular at the coarse level, where descent stops: (25, 25) lies inside the borders...
      {"flat, centre", &flat, 100.0f, 100.0f, 24, kltSmallDeterminant},
      // ... but (15, 15) lies in the 24-pixel border, which is tested first.
      {"flat, near the corner", &flat, 60.0f, 60.0f, 24, kltOutOfBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->borderx = c.borderx;
    tirn::KltFeatureListPtr fl(ListAt({{c.x, c.y}}));
    KLTTrackFeatures(tc.get(), c.image->data(), c.image->data(), cols, rows, fl.get());
    EXPECT_EQ(fl->features[0]->val, c.status);
    // A feature that is lost during the call also loses its position; both coordinates become -1.
    if (c.status != kltTracked) {
      EXPECT_EQ(fl->features[0]->x, -1.0f);
      EXPECT_EQ(fl->features[0]->y, -1.0f);
    }
  }
}

TEST(KltTracking, LostFeaturesAreSkippedAndResidueIsChecked) {
  QuietKlt quiet;
  const int cols = 200, rows = 200;
  const auto first = klt_test::RichTexture(5).Render(cols, rows);
  const auto second = klt_test::RichTexture(5).Render(cols, rows, 0.5, 0.0);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->max_residue = 0.0f;  // any difference left after the shift is too much
  tirn::KltFeatureListPtr fl(ListAt({{100.0f, 100.0f}, {120.0f, 90.0f}}));
  // This entry is lost before the call. At x = 5.5 its window would leave the coarse level, so
  // tracking it would change the status to kltOutOfBounds; the old status and position below show
  // that it was not touched.
  fl->features[1]->val = kltMaxIterations;
  fl->features[1]->x = 5.5f;
  KLTTrackFeatures(tc.get(), first.data(), second.data(), cols, rows, fl.get());
  EXPECT_EQ(fl->features[0]->val, kltLargeResidue);
  EXPECT_EQ(fl->features[1]->val, kltMaxIterations);
  EXPECT_EQ(fl->features[1]->x, 5.5f);
  EXPECT_EQ(fl->features[1]->y, 90.0f);
}

// Does not silence the library, since the messages themselves are compared. The first count covers
// entries live at the start, so the kltNotFound one is left out; of the other two, (3, 3) is lost
// because its window leaves the image.
TEST(KltTracking, ProgressMessages) {
  const int cols = 100, rows = 80;
  const auto img = klt_test::RichTexture(5).Render(cols, rows);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr fl(ListAt({{50.0f, 40.0f}, {3.0f, 3.0f}, {60.0f, 40.0f}}));
  fl->features[2]->val = kltNotFound;
  EXPECT_EQ(StderrOf([&] {
              KLTTrackFeatures(tc.get(), img.data(), img.data(), cols, rows, fl.get());
            }),
            "(KLT) Tracking 2 features in a 100 by 80 image...  \n\t1 features successfully "
            "tracked.\n");
}

TEST(KltTranslation, StatusAtOneLevel) {
  // Only the x limits are probed, so 24 rows are enough: at y = 12 a 7 x 7 window covers rows 9 to
  // 15.
  const int cols = 1280, rows = 24;
  const auto bytes = klt_test::RichTexture(6).Render(cols, rows);
  tirn::KltImagePtr img(_KLTCreateFloatImage(cols, rows)), gx(_KLTCreateFloatImage(cols, rows)),
      gy(_KLTCreateFloatImage(cols, rows));
  CopyBytesToFloatImage(bytes.data(), cols, rows, img.get());
  _gradientImages(img.get(), 1.0f, gx.get(), gy.get());
  // Both images are the same, so the right answer is x2 = x1. x2 is taken by value, which gives
  // the tracker a start position it may overwrite without affecting the caller.
  auto track = [&](float x1, float x2, int max_iterations) {
    float y2 = 12.0f;
    return _trackFeatureTranslation(x1, 12.0f, &x2, &y2, img.get(), gx.get(), gy.get(),
                                    img.get(), gx.get(), gy.get(), 7, 7, max_iterations, 0.01f,
                                    0.1f, 10.0f);
  };
  EXPECT_EQ(track(600.0f, 600.0f, 10), kltTracked);
  // The only iteration allowed converged, yet the limit was reached.
  EXPECT_EQ(track(600.0f, 600.0f, 1), kltMaxIterations);
  // The last sample must keep a right-hand neighbour: x + 3 = 1279 = cols - 1 is out.
  EXPECT_EQ(track(1276.0f, 1276.0f, 10), kltOutOfBounds);
  // Here the last sample lies at 1278.5, between columns 1278 and 1279, which both exist.
  EXPECT_EQ(track(1275.5f, 1275.5f, 10), kltTracked);
  // The start in the second image is fine, but the window in the first begins at 2 - 3 = -1: both
  // positions are tested.
  EXPECT_EQ(track(2.0f, 600.0f, 10), kltOutOfBounds);
  // Comparisons with NaN are false, so a test that only asks whether x is below or above a limit
  // would let it through, and converting NaN to an integer index is undefined.
  EXPECT_EQ(track(std::nanf(""), 600.0f, 10), kltOutOfBounds);
}

// The translational step against a plain double-precision Lucas-Kanade iteration (both images'
// gradients summed, bilinear samples): every window width, including those that end inside a
// block of vector lanes, reaches the same position and status.
TEST(KltTranslation, FollowsADoublePrecisionReferenceForEveryWindowShape) {
  const int cols = 160, rows = 140;
  const klt_test::WaveTexture tex = klt_test::RichTexture(9);
  const double shift_x = 1.3, shift_y = -0.6;
  // Returns the picture as floats at index 0, its x gradient at 1 and its y gradient at 2. The
  // reference and the tracker read these same arrays, so differences between them come from the
  // iteration alone.
  auto float_images = [&](double dx, double dy) {
    const auto bytes = tex.Render(cols, rows, dx, dy);
    std::array<tirn::KltImagePtr, 3> images;
    for (auto& image : images) image.reset(_KLTCreateFloatImage(cols, rows));
    CopyBytesToFloatImage(bytes.data(), cols, rows, images[0].get());
    _gradientImages(images[0].get(), 1.0f, images[1].get(), images[2].get());
    return images;
  };
  const auto first = float_images(0.0, 0.0);
  const auto second = float_images(shift_x, shift_y);
  // Blends the four pixels around (x, y) by the fractions ax and ay; x = 70.3 takes 0.7 of column
  // 70 and 0.3 of column 71. It tests no bounds, needs a neighbour to the right and below, and
  // uses the captured cols as row stride, so it fits only images of that width.
  auto sample = [&](const KLTFloatImage* img, double x, double y) {
    const int xt = static_cast<int>(std::floor(x)), yt = static_cast<int>(std::floor(y));
    const double ax = x - xt, ay = y - yt;
    const float* p = img->data + static_cast<size_t>(yt) * cols + xt;
    return (1 - ax) * (1 - ay) * p[0] + ax * (1 - ay) * p[1] + (1 - ax) * ay * p[cols] +
           ax * ay * p[cols + 1];
  };
  struct Outcome {
    int status;
    double x, y;
  };
  // The windows stay well inside both images, so no bounds test is needed here.
  auto reference = [&](double x1, double y1, int width, int height, int max_iterations,
                       double threshold, double max_residue) {
    double x2 = x1, y2 = y1, dx = 0, dy = 0;
    int iteration = 0;
    // The gradients of both images are added, not averaged, which doubles gx and gy. The
    // right-hand side thus grows twofold and the matrix fourfold, and each step covers about half
    // the remaining distance. From 1.3 px the steps fall below 1e-4 after roughly 14 rounds, well
    // under the limit of 30.
    do {
      double gxx = 0, gxy = 0, gyy = 0, ex = 0, ey = 0;
      // Negation comes before the division, which truncates towards zero: a height of 7 gives -3
      // to 3, seven rows. This relies on odd sizes; 8 would give -4 to 4, nine rows, and the mean
      // residue below would divide by the wrong count.
      for (int i = -height / 2; i <= height / 2; ++i)
        for (int j = -width / 2; j <= width / 2; ++j) {
          const double diff = sample(first[0].get(), x1 + j, y1 + i) -
                              sample(second[0].get(), x2 + j, y2 + i);
          const double gx = sample(first[1].get(), x1 + j, y1 + i) +
                            sample(second[1].get(), x2 + j, y2 + i);
          const double gy = sample(first[2].get(), x1 + j, y1 + i) +
                            sample(second[2].get(), x2 + j, y2 + i);
          gxx += gx * gx, gxy += gx * gy, gyy += gy * gy, ex += diff * gx, ey += diff * gy;
        }
      const double det = gxx * gyy - gxy * gxy;
      // Leaves before the step is applied, so the reported position is the one reached by the
      // previous rounds.
      if (det < 0.01) return Outcome{kltSmallDeterminant, x2, y2};
      // Cramer's rule for the symmetric system with rows (gxx, gxy) and (gxy, gyy) and right-hand
      // side (ex, ey).
      dx = (gyy * ex - gxy * ey) / det;
      dy = (gxx * ey - gxy * ex) / det;
      x2 += dx, y2 += dy;
      ++iteration;
    } while ((std::fabs(dx) >= threshold || std::fabs(dy) >= threshold) &&
             iteration < max_iterations);
    // Sampled again at the final position, because the differences summed in the loop belong to
    // the position before the last step.
    double residue = 0;
    for (int i = -height / 2; i <= height / 2; ++i)
      for (int j = -width / 2; j <= width / 2; ++j)
        residue += std::fabs(sample(first[0].get(), x1 + j, y1 + i) -
                             sample(second[0].get(), x2 + j, y2 + i));
    // The residue is judged before the iteration count, so a feature that fails both is reported
    // as kltLargeResidue.
    if (residue / (width * height) > max_residue) return Outcome{kltLargeResidue, x2, y2};
    // Reaching the limit counts as kltMaxIterations even if the last allowed step was already
    // below the threshold.
    return Outcome{iteration >= max_iterations ? kltMaxIterations : kltTracked, x2, y2};
  };
  // The last two entries exercise the exits after the loop: one allows a single step, the other a
  // residue of 0, which any remaining difference exceeds.
  const struct {
    int width, height, max_iterations;
    double max_residue;
  } shapes[] = {{3, 3, 30, 10}, {5, 9, 30, 10}, {7, 7, 30, 10}, {9, 9, 30, 10},
                {11, 5, 30, 10}, {15, 15, 30, 10}, {17, 17, 30, 10}, {21, 21, 30, 10},
                {7, 7, 1, 10},   {7, 7, 30, 0}};
  // Fractional and whole-pixel starts, all far from the edges: the widest window reaches 10 px to
  // each side, so in the first image it spans x from 48.6 to 101 and y from 54.7 to 90 of 160 x
  // 140.
  const float starts[][2] = {{70.3f, 64.7f}, {91.0f, 80.0f}, {58.6f, 75.2f}};
  for (const auto& s : shapes) {
    for (const auto& start : starts) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " at " << start[0] << ","
                                      << start[1] << ", " << s.max_iterations << " iterations");
      const Outcome want =
          reference(start[0], start[1], s.width, s.height, s.max_iterations, 1e-4, s.max_residue);
      float x2 = start[0], y2 = start[1];
      const int status = _trackFeatureTranslation(
          start[0], start[1], &x2, &y2, first[0].get(), first[1].get(), first[2].get(),
          second[0].get(), second[1].get(), second[2].get(), s.width, s.height,
          s.max_iterations, 0.01f, 1e-4f, static_cast<float>(s.max_residue));
      EXPECT_EQ(status, want.status);
      // Float sums differ slightly from the double ones and may stop the loop a round earlier or
      // later; near convergence such a round moves the position by only about 1e-4, well within
      // this tolerance.
      EXPECT_NEAR(x2, want.x, 2e-3);
      EXPECT_NEAR(y2, want.y, 2e-3);
      // The unsmoothed 8-bit pictures leave small windows a bias of a few tenths of a pixel;
      // what matters here is that the iteration moved the window most of the way.
      if (want.status == kltTracked) {
        EXPECT_NEAR(x2 - start[0], shift_x, 0.25);
        EXPECT_NEAR(y2 - start[1], shift_y, 0.25);
      }
    }
  }
}

TEST(KltTranslation, SolveAndBorderRules) {
  // The 9s are markers: a singular system must leave the outputs as they were.
  float dx = 9, dy = 9;
  EXPECT_EQ(_solve2x2(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, &dx, &dy, 0.01f), kltSmallDeterminant);
  EXPECT_EQ(dx, 9.0f);
  // The determinant is 2 * 3 - 1 * 1 = 5, so the solution is (1.4, 1.2); put back, 2 * 1.4 + 1.2 =
  // 4 and 1.4 + 3 * 1.2 = 5.
  EXPECT_EQ(_solve2x2(2.0f, 1.0f, 3.0f, 4.0f, 5.0f, &dx, &dy, 0.01f), kltTracked);
  EXPECT_FLOAT_EQ(dx, (3 * 4 - 1 * 5) / 5.0f);
  EXPECT_FLOAT_EQ(dy, (2 * 5 - 1 * 4) / 5.0f);
  // With a border of 24 in 200 pixels, valid positions run from 24 to 200 - 1 - 24 = 175, both
  // ends included.
  EXPECT_FALSE(_outsideBorder(24.0f, 175.0f, 200, 200, 24, 24));  // limits are inside
  EXPECT_TRUE(_outsideBorder(23.99f, 100.0f, 200, 200, 24, 24));
  EXPECT_TRUE(_outsideBorder(100.0f, 175.01f, 200, 200, 24, 24));
}

TEST(KltTranslation, BilinearSampleReportsAndStaysInsideTheImage) {
  const std::vector<float> values = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  // Each value is 10 * row + column, a plane that bilinear blending reproduces exactly: at (1.25,
  // 0.5) it gives 5 + 1.25 = 6.25.
  auto img = klt_test::FloatImageFrom(values, 4, 3);
  EXPECT_FLOAT_EQ(_bilinearSample(img.get(), 1.25f, 0.5f), 6.25f);
  float last = 0;
  // Column 3 is the last one and has no right-hand neighbour, so the call prints a report, yet it
  // still returns the pixel itself, whose neighbours have zero weight.
  const std::string out = StderrOf([&] { last = _bilinearSample(img.get(), 3.0f, 1.0f); });
  EXPECT_EQ(out,
            "(xt,yt)=(3,1)  imgsize=(4,3)\n(x,y)=(3.000000,1.000000)  "
            "(ax,ay)=(0.000000,0.000000)\n");
  EXPECT_EQ(last, 13.0f);
}

TEST(KltTracking, PredictionsPlaceTheWindowInBothImages) {
  QuietKlt quiet;
  const int cols = 240, rows = 180;
  const klt_test::WaveTexture tex = klt_test::RichTexture(9);
  const auto first = tex.Render(cols, rows);
  const auto second = tex.Render(cols, rows, 1.5, -0.8);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr plain(CreateKLTFeatureList(30));
  SelectGoodFeatures(tc.get(), first.data(), cols, rows, plain.get());
  tirn::KltFeatureListPtr predicted(CreateKLTFeatureList(30));
  // The copy has to be made before the plain list is tracked, as that overwrites the start
  // positions. The x and y of 500 lie outside the image, so any use of them in place of the
  // prediction would lose the feature.
  for (int i = 0; i < 30; ++i) {
    *predicted->features[i] = *plain->features[i];
    predicted->features[i]->pred_x = plain->features[i]->x;
    predicted->features[i]->pred_y = plain->features[i]->y;
    predicted->features[i]->x = predicted->features[i]->y = 500.0f;  // ignored
  }
  KLTTrackFeatures(tc.get(), first.data(), second.data(), cols, rows, plain.get());
  KLTTrackFeaturesFromPredictions(tc.get(), first.data(), second.data(), cols, rows,
                                  predicted.get());
  ExpectSameFeatures(plain.get(), predicted.get());

  // A prediction elsewhere follows the texture found there.
  tirn::KltFeatureListPtr moved(ListAt({{500.0f, 500.0f}}));
  moved->features[0]->pred_x = 100.0f;
  moved->features[0]->pred_y = 80.0f;
  KLTTrackFeaturesFromPredictions(tc.get(), first.data(), second.data(), cols, rows, moved.get());
  ASSERT_EQ(moved->features[0]->val, kltTracked);
  // The texture moves by (1.5, -0.8), so the feature predicted at (100, 80) should end at (101.5,
  // 79.2).
  EXPECT_NEAR(moved->features[0]->x, 101.5f, 0.2f);
  EXPECT_NEAR(moved->features[0]->y, 79.2f, 0.2f);
}

TEST(KltTracking, SequentialModeReusesTheLastPyramids) {
  QuietKlt quiet;
  const int cols = 200, rows = 150;
  const klt_test::WaveTexture tex = klt_test::RichTexture(10);
  std::vector<std::vector<unsigned char>> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(tex.Render(cols, rows, 0.7 * k, -0.4 * k));

  // One context builds its pyramids from the pictures in every call, the other keeps the last one.
  // Both lists go through the same steps, so any difference comes from the reuse.
  tirn::KltContextPtr plain_tc(CreateKLTTrackingContext());
  tirn::KltContextPtr seq_tc(CreateKLTTrackingContext());
  seq_tc->sequentialMode = 1;
  tirn::KltFeatureListPtr plain(CreateKLTFeatureList(40)), seq(CreateKLTFeatureList(40));
  SelectGoodFeatures(plain_tc.get(), frames[0].data(), cols, rows, plain.get());
  SelectGoodFeatures(seq_tc.get(), frames[0].data(), cols, rows, seq.get());
  for (int k = 1; k < 3; ++k) {
    KLTTrackFeatures(plain_tc.get(), frames[k - 1].data(), frames[k].data(), cols, rows,
                     plain.get());
    // From the second call on, the first image comes from the context and is never read.
    const unsigned char* first = k == 1 ? frames[0].data() : nullptr;
    KLTTrackFeatures(seq_tc.get(), first, frames[k].data(), cols, rows, seq.get());
    ExpectSameFeatures(plain.get(), seq.get());
    // Loses the same entries in both lists, so that the replacement below has places to fill.
    for (int i = 0; i < 40; i += 3) plain->features[i]->val = seq->features[i]->val = kltNotFound;
    // Replacement selects on the kept pyramid, which holds the same smoothed image.
    ReplaceLostFeatures(plain_tc.get(), frames[k].data(), cols, rows, plain.get());
    ReplaceLostFeatures(seq_tc.get(), nullptr, cols, rows, seq.get());
    ExpectSameFeatures(plain.get(), seq.get());
  }
  // The size check that follows compares against the kept pyramid, so it must still be there.
  ASSERT_NE(seq_tc->pyramid_last, nullptr);

  const auto small = tex.Render(100, 80);
  // The expected message already ends in a newline, and the helper adds the one that closes the
  // report.
  ExpectKltError(
      [&] { KLTTrackFeatures(seq_tc.get(), nullptr, small.data(), 100, 80, seq.get()); },
      "(KLTTrackFeatures) Size of incoming image (100 by 80) is different from size of previous "
      "image (200 by 150)\n");
}

TEST(KltConsistency, TranslationCheckKeepsAPatchUntilItFails) {
  QuietKlt quiet;
  const int cols = 200, rows = 150;
  const klt_test::WaveTexture tex = klt_test::RichTexture(12);
  const auto f0 = tex.Render(cols, rows), f1 = tex.Render(cols, rows, 0.6, 0.3),
             f2 = tex.Render(cols, rows, 1.1, 0.5);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->consistency_mode = 0;
  tirn::KltFeatureListPtr fl(ListAt({{100.25f, 70.5f}}));
  KLTTrackFeatures(tc.get(), f0.data(), f1.data(), cols, rows, fl.get());
  KLTFeature* f = fl->features[0];
  ASSERT_EQ(f->val, kltTracked);
  ASSERT_NE(f->patch_img, nullptr);
  // The patch reaches 8 pixels to each side of the centre pixel: 2 * 8 + 1 = 17.
  EXPECT_EQ(f->patch_img->cols, 17);
  EXPECT_EQ(f->patch_img->rows, 17);
  // Once a patch is held, pred_x and pred_y give the feature's place inside it: the centre index 8
  // plus the fraction of the start position, 0.25 from 100.25 and 0.5 from 70.5.
  EXPECT_FLOAT_EQ(f->pred_x, 8.25f);
  EXPECT_FLOAT_EQ(f->pred_y, 8.5f);
  // The patch holds the first image's smoothed level-0 pixels around (100, 70).
  EXPECT_NEAR(f->patch_img->data[8 * 17 + 8], tex.At(100, 70), 6.0);

  KLTTrackFeatures(tc.get(), f1.data(), f2.data(), cols, rows, fl.get());
  ASSERT_EQ(f->val, kltTracked);
  // The shifts are measured from the first frame, so the expected x is 100.25 + 1.1 = 101.35.
  EXPECT_NEAR(f->x, 101.35f, 0.2f);
  // Shows that the patch still comes from the first frame. One taken again at the feature's place
  // in the second frame, near 100.85, would give about 8.85.
  EXPECT_FLOAT_EQ(f->pred_x, 8.25f);

  // Tracking f2 against itself leaves no difference between the frames, so the loss must come from
  // comparing with the patch of the first frame, where interpolation and rounding leave some
  // residue.
  tc->consistency_max_residue = 0.0f;
  KLTTrackFeatures(tc.get(), f2.data(), f2.data(), cols, rows, fl.get());
  EXPECT_EQ(f->val, kltLargeResidue);
  EXPECT_EQ(f->x, -1.0f);
  EXPECT_EQ(f->pred_x, -1.0f);
  EXPECT_EQ(f->patch_img, nullptr);
  EXPECT_EQ(f->patch_grady, nullptr);
}

TEST(KltConsistency, AffineAndSimilarityWarpsFollowARotation) {
  QuietKlt quiet;
  const int cols = 200, rows = 200;
  const klt_test::WaveTexture tex(13, 32, 14.0, 30.0, 200.0);
  const double angle = 0.1;
  const auto f0 = tex.Render(cols, rows);
  const auto f1 = tex.Render(cols, rows, 0.4, 0.2);
  // Rotates about the tracked point and applies the same shift as f1, so between f1 and f2 the
  // feature stays near (100.4, 100.2) and only its surroundings turn. The translational step
  // should find almost no motion, leaving the rotation to the warp.
  const auto f2 = RotatedRender(tex, cols, rows, angle, 100, 100, 0.4, 0.2);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    tc->consistency_mode = mode;
    tc->consistency_max_residue = 20.0f;
    tirn::KltFeatureListPtr fl(ListAt({{100.0f, 100.0f}}));
    KLTTrackFeatures(tc.get(), f0.data(), f1.data(), cols, rows, fl.get());
    ASSERT_EQ(fl->features[0]->val, kltTracked);
    KLTTrackFeatures(tc.get(), f1.data(), f2.data(), cols, rows, fl.get());
    const KLTFeature* f = fl->features[0];
    ASSERT_EQ(f->val, kltTracked);
    // A window offset (u, v) of the patch appears at R (u, v) in the rotated image.
    EXPECT_NEAR(f->warp_xx, std::cos(angle), 0.02);
    EXPECT_NEAR(f->warp_yy, std::cos(angle), 0.02);
    // The off-diagonal terms decide the test: sin(0.1) is about 0.0998, so an unchanged identity
    // warp fails here, although its diagonal of 1 is within 0.02 of cos(0.1), about 0.995.
    EXPECT_NEAR(f->warp_yx, std::sin(angle), 0.02);
    EXPECT_NEAR(f->warp_xy, -std::sin(angle), 0.02);
  }
}

TEST(KltConsistency, GaussJordanMatchesEigenAndDetectsSingularSystems) {
  std::mt19937 rng(14);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n : {4, 6}) {
    SCOPED_TRACE(n);
    Eigen::MatrixXf m(n, n);
    Eigen::VectorXf b(n);
    for (int r = 0; r < n; ++r) {
      b(r) = dist(rng);
      // Adding 3 puts the diagonal between 2 and 4 while the other entries stay within 1 of zero,
      // which makes a nearly singular draw unlikely and supports the tight tolerance below.
      for (int c = 0; c < n; ++c) m(r, c) = dist(rng) + (r == c ? 3.0f : 0.0f);
    }
    const Eigen::VectorXf expected = m.fullPivLu().solve(b);
    std::vector<float> a(n * n), rhs(n);
    // The solver takes matrices as arrays of row pointers and writes the solution over the
    // right-hand side. The pointers refer into a and rhs, so those vectors must not be resized
    // before the call.
    std::vector<float*> rows(n), rhs_rows(n);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) a[r * n + c] = m(r, c);
      rhs[r] = b(r);
      rows[r] = &a[r * n];
      rhs_rows[r] = &rhs[r];
    }
    ASSERT_EQ(_gaussJordanSolve(rows.data(), n, rhs_rows.data(), 1), kltTracked);
    for (int r = 0; r < n; ++r) EXPECT_NEAR(rhs[r], expected(r), 1e-5);
  }
  // The second row is twice the first, so elimination leaves a zero pivot. The right-hand side
  // fits both rows, so solutions exist, but no unique one, and the system is still refused.
  float singular[2][2] = {{1.0f, 2.0f}, {2.0f, 4.0f}};
  float rhs[2][1] = {{1.0f}, {2.0f}};
  float* rows[2] = {singular[0], singular[1]};
  float* rhs_rows[2] = {rhs[0], rhs[1]};
  EXPECT_EQ(_gaussJordanSolve(rows, 2, rhs_rows, 1), kltSmallDeterminant);
}

TEST(KltConsistency, ModesAboveAffineAreRefused) {
  const int cols = 64, rows = 64;
  const std::vector<unsigned char> img(cols * rows, 9);
  tirn::KltContextPtr tc(CreateKLTTrackingContext());
  tc->consistency_mode = 3;
  tirn::KltFeatureListPtr fl(ListAt({{30.0f, 30.0f}}));
  ExpectKltError([&] { KLTTrackFeatures(tc.get(), img.data(), img.data(), cols, rows, fl.get()); },
                 "(KLTTrackFeatures) Consistency mode must be -1, 0, 1 or 2, not 3");
  // The mode is refused before any feature is touched; tracking on this constant image would have
  // lost the feature and set its position to -1.
  EXPECT_EQ(fl->features[0]->x, 30.0f);
}
