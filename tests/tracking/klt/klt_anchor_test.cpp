// Anchor windows of the KLT sequence tracker: a frame-to-frame track that slides slowly off its
// point is held at the window where it began, or ended once it has slid about a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/tracking/klt/klt_test_util.h"
#include "tracking/klt/klt_anchor.h"
#include "tracking/vector_lanes.h"

namespace {

constexpr int kSide = 96;

// The rich texture seen by a camera that moves it by `shift`, turns it by `turn_deg` and scales it
// by `scale` about the point that sat at (cx, cy) in the first picture.
tirn::KltImagePtr View(const klt_test::WaveTexture& texture, double cx, double cy, double shift_x,
                       double shift_y, double turn_deg, double scale) {
  tirn::KltImagePtr image(_KLTCreateFloatImage(kSide, kSide));
  const double c = std::cos(turn_deg * M_PI / 180.0) / scale;
  const double s = std::sin(turn_deg * M_PI / 180.0) / scale;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double u = x - cx - shift_x, v = y - cy - shift_y;
      image->data[y * kSide + x] =
          static_cast<float>(texture.At(cx + c * u + s * v, cy - s * u + c * v));
    }
  return image;
}

struct SlideCase {
  const char* name;
  double shift_x, shift_y;  // true motion of the point per frame, px
  double turn_deg, scale;   // change of the view per frame
  double slide_px;          // what the frame-to-frame track adds to it per frame, along x
};

class KltAnchorSlide : public testing::TestWithParam<SlideCase> {};

TEST_P(KltAnchorSlide, HoldKeepsTheTrackOnItsPointAndEndingStopsItAfterAboutAPixel) {
  const SlideCase& c = GetParam();
  const klt_test::WaveTexture texture = klt_test::RichTexture(7);
  const double x0 = 40.0, y0 = 44.0;
  constexpr int kFrames = 30;
  std::vector<tirn::KltImagePtr> views;  // frame t's picture at index t
  for (int t = 0; t <= kFrames; ++t)
    views.push_back(View(texture, x0, y0, t * c.shift_x, t * c.shift_y, t * c.turn_deg,
                         std::pow(c.scale, t)));
  struct Mode {
    bool hold;
    int every;
  };
  for (const Mode mode : {Mode{true, 1}, Mode{true, 2}, Mode{false, 1}}) {
    const bool hold = mode.hold;
    SCOPED_TRACE(testing::Message() << (hold ? "hold" : "end") << ", fitted every " << mode.every);
    tirn::KltAnchorSettings settings;
    settings.hold = hold;
    settings.check_every = mode.every;
    tirn::KltAnchorWindows anchors(settings);
    std::unique_ptr<KLTFeatureList, decltype(&FreeKLTFeatureList)> list(CreateKLTFeatureList(1),
                                                                        FreeKLTFeatureList);
    KLTFeature* f = list->features[0];
    f->x = static_cast<float>(x0);
    f->y = static_cast<float>(y0);
    f->val = 100;  // a new feature
    anchors.AnchorNew(list.get(), views[0].get());
    ASSERT_EQ(anchors.counts().anchored, 1);

    int ended_at = -1;
    for (int t = 1; t <= kFrames && ended_at < 0; ++t) {
      const double true_x = x0 + t * c.shift_x, true_y = y0 + t * c.shift_y;
      // The frame-to-frame result: last frame's position, the true motion, and the slide.
      f->x += static_cast<float>(c.shift_x + c.slide_px);
      f->y += static_cast<float>(c.shift_y);
      f->val = kltTracked;
      anchors.Check(list.get(), views[t].get());
      if (f->val != kltTracked) {
        ended_at = t;
        break;
      }
      const double off = std::hypot(f->x - true_x, f->y - true_y);
      if (hold) {
        // A slot waiting for its turn keeps one frame's slide.
        const bool fitted = (t - 1) % mode.every == 0;
        EXPECT_LT(off, fitted ? 0.05 : c.slide_px + 0.05) << "frame " << t;
      } else {
        EXPECT_NEAR(off, t * c.slide_px, 1e-3) << "frame " << t;  // the position is left alone
      }
    }
    if (hold) {
      EXPECT_EQ(ended_at, -1);
      EXPECT_EQ(anchors.counts().fitted, (kFrames + mode.every - 1) / mode.every);
    } else {
      // Ended in the first frame whose slide passes a pixel.
      ASSERT_GT(ended_at, 0);
      EXPECT_NEAR(ended_at * c.slide_px, 1.0 + c.slide_px / 2, c.slide_px / 2 + 0.03);
      EXPECT_EQ(f->val, kltLargeResidue);
      EXPECT_EQ(anchors.counts().parted, 1);
    }
    EXPECT_EQ(anchors.counts().unfitted, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, KltAnchorSlide,
    testing::Values(SlideCase{"still", 0.0, 0.0, 0.0, 1.0, 0.07},
                    SlideCase{"moving", 0.4, -0.25, 0.0, 1.0, 0.12},
                    SlideCase{"turning_and_growing", 0.3, 0.2, 0.3, 1.004, 0.06}),
    [](const testing::TestParamInfo<SlideCase>& info) { return std::string(info.param.name); });

TEST(KltAnchorWindows, SlotsNearTheBorderLostOrNewAreLeftAlone) {
  const klt_test::WaveTexture texture = klt_test::RichTexture(3);
  const tirn::KltImagePtr image = View(texture, 48, 48, 0, 0, 0, 1);
  tirn::KltAnchorSettings every_frame;
  every_frame.check_every = 1;
  tirn::KltAnchorWindows anchors(every_frame);
  std::unique_ptr<KLTFeatureList, decltype(&FreeKLTFeatureList)> list(CreateKLTFeatureList(3),
                                                                      FreeKLTFeatureList);
  const float xs[3] = {4.0f, 48.0f, 50.0f};
  const int vals[3] = {100, kltNotFound, 100};
  for (int i = 0; i < 3; ++i) {
    list->features[i]->x = xs[i];
    list->features[i]->y = 48.0f;
    list->features[i]->val = vals[i];
  }
  anchors.AnchorNew(list.get(), image.get());
  EXPECT_EQ(anchors.counts().anchored, 1);  // only the slot with room for a window

  // The slot near the border is tracked without a check, and gets its window once it has room.
  for (int i = 0; i < 3; ++i) list->features[i]->val = kltTracked;
  list->features[0]->x = 5.3f;
  list->features[2]->x = 50.4f;  // slid by 0.4 px on an unmoved picture: held at its window
  anchors.Check(list.get(), image.get());
  EXPECT_FLOAT_EQ(list->features[0]->x, 5.3f);
  EXPECT_NEAR(list->features[2]->x, 50.0f, 0.02);
  EXPECT_EQ(anchors.counts().fitted, 1);
  list->features[0]->x = 20.0f;
  anchors.AnchorNew(list.get(), image.get());
  EXPECT_EQ(anchors.counts().anchored, 3);  // slot 0 now, and slot 1 (live at last)
}

TEST(KltAnchorFit, EveryBuildGivesTheSameFitBitForBit) {
  // The fit interpolates a window row's samples side by side where the processor allows; each
  // lane must run the plain loop's operations in its order. Fits from turned, scaled and shifted
  // views, from sub-pixel starts, and from starts whose window leaves the picture.
  const klt_test::WaveTexture texture = klt_test::RichTexture(3);
  const tirn::KltImagePtr first = View(texture, 48.0, 48.0, 0.0, 0.0, 0.0, 1.0);
  const tirn::KltImagePtr second = View(texture, 48.0, 48.0, 0.4, -0.7, 3.0, 1.04);
  struct Start {
    float x, y;
  };
  const Start anchors_at[] = {{48.0f, 48.0f}, {30.25f, 61.5f}, {70.7f, 20.1f}, {9.0f, 9.0f}};
  const Start fits_from[] = {{0.4f, -0.7f}, {0.0f, 0.0f}, {1.3f, 0.45f}, {-2.0f, -2.0f}};
  int compared = 0;
  for (const Start& a : anchors_at) {
    tirn::KltAnchorWindows::Anchor taken;
    if (!tirn::TakeKltAnchor(first.get(), a.x, a.y, 7, &taken)) continue;
    for (const Start& d : fits_from) {
      SCOPED_TRACE(testing::Message() << "anchor " << a.x << "," << a.y << " from " << d.x << ","
                                      << d.y);
      tirn::KltAnchorWindows::Anchor plain_anchor = taken, best_anchor = taken;
      tirn::LimitVectorBuild(tirn::VectorBuild::kPlain);
      const tirn::KltAnchorFit plain =
          tirn::FitKltAnchor(second.get(), a.x + d.x, a.y + d.y, 7, 10, 0.01f, &plain_anchor);
      tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512);
      const tirn::KltAnchorFit best =
          tirn::FitKltAnchor(second.get(), a.x + d.x, a.y + d.y, 7, 10, 0.01f, &best_anchor);
      EXPECT_EQ(best.converged, plain.converged);
      EXPECT_EQ(std::memcmp(&best.x, &plain.x, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&best.y, &plain.y, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(best.warp, plain.warp, sizeof(best.warp)), 0);
      EXPECT_EQ(std::memcmp(&best.residue, &plain.residue, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(best_anchor.warp, plain_anchor.warp, sizeof(best_anchor.warp)), 0);
      EXPECT_EQ(std::memcmp(&best_anchor.offset, &plain_anchor.offset, sizeof(float)), 0);
      compared += plain.converged;
    }
  }
  EXPECT_GE(compared, 6);  // most starts converge, so the comparison covers whole fits
}

}  // namespace
