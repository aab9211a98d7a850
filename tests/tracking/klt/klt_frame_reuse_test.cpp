// Pyramids built once per frame and reused for both frame pairs and the selection on it, with the
// trackability bounds made from them ahead, give the same bits as the library's entries on bytes,
// which rebuild them for every call; and every vector build of the image loops gives the same
// bits as the plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/image_helpers.h"
#include "image/picture.h"
#include "klt_test_util.h"
#include "model/match_set.h"
#include "tests/tracking/rendered_sequences.h"
#include "tracking/klt/klt.h"
#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_track.h"
#include "tracking/vector_lanes.h"

namespace {

using tracking_test::Rendered;

struct GreyFrames {
  int cols = 0, rows = 0;
  std::vector<std::vector<unsigned char>> frames;
};

// The first `count` pictures of a rendered sequence as grey bytes.
const GreyFrames& GreyOf(const std::string& name, size_t count) {
  static std::map<std::string, GreyFrames> loaded;
  GreyFrames& out = loaded[name];
  if (out.frames.size() >= count) return out;
  out.frames.clear();
  const auto& rendered = Rendered(name);
  for (size_t k = 0; k < count; ++k) {
    tirn::Picture picture;
    EXPECT_TRUE(picture.Load(rendered.files[k])) << picture.LastError();
    out.cols = picture.Width();
    out.rows = picture.Height();
    out.frames.emplace_back(static_cast<size_t>(out.cols) * out.rows);
    ImageToGrayBuffer(picture, out.frames.back().data());
  }
  return out;
}

// Every field of every entry that selection and tracking write, compared bit for bit.
void ExpectSameLists(const KLTFeatureList& a, const KLTFeatureList& b, const std::string& where) {
  ASSERT_EQ(a.nFeatures, b.nFeatures);
  for (int i = 0; i < a.nFeatures; ++i) {
    const KLTFeature& p = *a.features[i];
    const KLTFeature& q = *b.features[i];
    const float pa[] = {p.x, p.y, p.pred_x, p.pred_y, p.warp_xx, p.warp_yx, p.warp_xy, p.warp_yy};
    const float qa[] = {q.x, q.y, q.pred_x, q.pred_y, q.warp_xx, q.warp_yx, q.warp_xy, q.warp_yy};
    ASSERT_EQ(std::memcmp(pa, qa, sizeof(pa)), 0) << where << ", entry " << i;
    ASSERT_EQ(p.val, q.val) << where << ", entry " << i;
    ASSERT_EQ(p.patch_img == nullptr, q.patch_img == nullptr) << where << ", entry " << i;
    if (p.patch_img != nullptr) {
      const size_t n = static_cast<size_t>(p.patch_img->cols) * p.patch_img->rows;
      ASSERT_EQ(std::memcmp(p.patch_img->data, q.patch_img->data, n * sizeof(float)), 0)
          << where << ", patch of entry " << i;
    }
  }
}

// Context settings that change what the shared pyramids must hold.
struct ContextCase {
  const char* name;
  int features;
  std::function<void(KLTTrackingContext*)> set;
};

const ContextCase kContextCases[] = {
    {"defaults", 600, [](KLTTrackingContext*) {}},
    {"three levels halving, affine consistency", 300,
     [](KLTTrackingContext* tc) {
       tc->nPyramidLevels = 3;
       tc->subsampling = 2;
       tc->consistency_mode = 2;
     }},
    {"wide search, 13x11 window", 300,
     [](KLTTrackingContext* tc) {
       KLTChangeTCPyramid(tc, 15);
       tc->window_width = 13;
       tc->window_height = 11;
     }},
    {"thinned grid, close spacing", 1500,
     [](KLTTrackingContext* tc) {
       tc->nSkippedPixels = 1;
       tc->mindist = 3;
     }},
};

// Select on frame 0, then track into each next frame and refill there, printing the list after
// every step through `check`.
void RunOnBytes(KLTTrackingContext* tc, const GreyFrames& g, KLTFeatureList* fl,
                const std::function<void(const std::string&)>& check) {
  SelectGoodFeatures(tc, g.frames[0].data(), g.cols, g.rows, fl);
  check("selection");
  for (size_t f = 1; f < g.frames.size(); ++f) {
    KLTTrackFeatures(tc, g.frames[f - 1].data(), g.frames[f].data(), g.cols, g.rows, fl);
    check("tracking into frame " + std::to_string(f));
    ReplaceLostFeatures(tc, g.frames[f].data(), g.cols, g.rows, fl);
    check("refill on frame " + std::to_string(f));
  }
}

TEST(KltFrameReuse, StepsOnPyramidsBuiltOncePerFrameEqualTheStepsOnBytes) {
  const klt_test::QuietKlt quiet;
  const GreyFrames& g = GreyOf("orbit", 4);
  for (const ContextCase& c : kContextCases) {
    SCOPED_TRACE(c.name);
    tirn::KltContextPtr on_bytes(CreateKLTTrackingContext());
    tirn::KltContextPtr shared(CreateKLTTrackingContext());
    c.set(on_bytes.get());
    c.set(shared.get());
    ASSERT_TRUE(tirn::KltPyramidsShareable(shared.get()));
    tirn::KltFeatureListPtr expected(CreateKLTFeatureList(c.features));
    tirn::KltFeatureListPtr actual(CreateKLTFeatureList(c.features));

    // The shared run's steps, taken one at a time as the byte run reaches each check.
    const tirn::KltPyramidRecipe recipe = tirn::KltPyramidRecipeOf(shared.get());
    tirn::KltPyramidShelf shelf;
    tirn::KltImagePyramids previous, current;
    // Trackability bounds made from each frame's pyramids before anything is selected on it, as
    // the frame workers make them. Frame 1's are made for a grid with a wider border, which the
    // refill must not take for its own.
    tirn::KltTrackabilityBounds ahead;
    auto made_ahead = [&](size_t f) {
      KLTTrackingContext settings = *shared;
      if (f == 1) settings.borderx += 8;
      tirn::KltMakeTrackabilityBounds(tirn::KltSelectionGridOf(settings, g.cols, g.rows), current,
                                      &ahead);
      return &ahead;
    };
    size_t frame = 0;
    bool tracked = false;
    int live_checks = 0;
    RunOnBytes(on_bytes.get(), g, expected.get(), [&](const std::string& step) {
      if (frame == 0) {
        current = tirn::BuildKltImagePyramids(recipe, g.frames[0].data(), g.cols, g.rows, &shelf);
        tirn::KltSelectGoodFeaturesOn(shared.get(), current, actual.get());
        frame = 1;
      } else if (!tracked) {
        shelf.Put(std::move(previous.image));
        shelf.Put(std::move(previous.gradx));
        shelf.Put(std::move(previous.grady));
        previous = std::move(current);
        current =
            tirn::BuildKltImagePyramids(recipe, g.frames[frame].data(), g.cols, g.rows, &shelf);
        tirn::KltTrackFeaturesOnPyramids(shared.get(), previous, current, actual.get());
        tracked = true;
      } else {
        tirn::KltReplaceLostFeaturesOn(shared.get(), current, actual.get(), made_ahead(frame));
        tracked = false;
        ++frame;
      }
      ExpectSameLists(*expected, *actual, step);
      live_checks += CountLiveKLTFeatures(expected.get()) > c.features / 2;
    });
    // The comparison saw mostly full lists, not lists that had lost everything.
    EXPECT_EQ(live_checks, 7);
  }
}

TEST(KltFrameReuse, BuiltPyramidsEqualThePyramidsTrackingBuildsFromBytes) {
  const GreyFrames& g = GreyOf("orbit", 1);
  for (const ContextCase& c : kContextCases) {
    SCOPED_TRACE(c.name);
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    c.set(tc.get());
    const tirn::KltImagePyramids built =
        tirn::BuildKltImagePyramids(tirn::KltPyramidRecipeOf(tc.get()), g.frames[0].data(),
                                    g.cols, g.rows);

    // What tracking computes from the bytes through the kernel cache.
    tirn::KltImagePtr raw(_KLTCreateFloatImage(g.cols, g.rows));
    tirn::KltImagePtr smoothed(_KLTCreateFloatImage(g.cols, g.rows));
    CopyBytesToFloatImage(g.frames[0].data(), g.cols, g.rows, raw.get());
    _smoothImage(raw.get(), _smoothingSigma(tc.get()), smoothed.get());
    tirn::KltPyramidPtr image(
        _KLTCreatePyramid(g.cols, g.rows, tc->subsampling, tc->nPyramidLevels));
    _KLTComputePyramid(smoothed.get(), image.get(), tc->pyramid_sigma_fact);
    for (int level = 0; level < tc->nPyramidLevels; ++level) {
      const KLTFloatImage* expected = image->images[level];
      tirn::KltImagePtr gx(_KLTCreateFloatImage(expected->cols, expected->rows));
      tirn::KltImagePtr gy(_KLTCreateFloatImage(expected->cols, expected->rows));
      _gradientImages(expected, tc->grad_sigma, gx.get(), gy.get());
      const size_t bytes = static_cast<size_t>(expected->cols) * expected->rows * sizeof(float);
      const std::pair<const KLTFloatImage*, const KLTFloatImage*> pairs[] = {
          {expected, built.image->images[level]},
          {gx.get(), built.gradx->images[level]},
          {gy.get(), built.grady->images[level]}};
      for (const auto& [want, got] : pairs) {
        ASSERT_EQ(got->cols, want->cols);
        ASSERT_EQ(got->rows, want->rows);
        EXPECT_EQ(std::memcmp(got->data, want->data, bytes), 0) << "level " << level;
      }
    }
  }
}

TEST(KltFrameReuse, OnlyContextsWhoseKernelRequestsCannotMixShareTheirPyramids) {
  const struct {
    const char* name;
    std::function<void(KLTTrackingContext*)> set;
  } refused[] = {
      {"sequential mode keeps its own pyramids", [](auto* tc) { tc->sequentialMode = 1; }},
      {"selection without smoothing", [](auto* tc) { tc->smoothBeforeSelecting = 0; }},
      {"internal images are written", [](auto* tc) { tc->writeInternalImages = 1; }},
      {"gradient sigma within 0.05 of the smoothing sigma",
       [](auto* tc) { tc->grad_sigma = _smoothingSigma(tc) + 0.04f; }},
      {"even window, corrected by the tracker", [](auto* tc) { tc->window_width = 8; }},
  };
  tirn::KltContextPtr defaults(CreateKLTTrackingContext());
  EXPECT_TRUE(tirn::KltPyramidsShareable(defaults.get()));
  for (const auto& r : refused) {
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    r.set(tc.get());
    EXPECT_FALSE(tirn::KltPyramidsShareable(tc.get())) << r.name;
  }
}

// The bits of every field selection and tracking write, entry after entry.
std::vector<uint32_t> ListBits(const KLTFeatureList& list) {
  std::vector<uint32_t> bits;
  auto add = [&](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof(u));
    bits.push_back(u);
  };
  for (int i = 0; i < list.nFeatures; ++i) {
    const KLTFeature& f = *list.features[i];
    for (float v : {f.x, f.y, f.pred_x, f.pred_y, f.warp_xx, f.warp_yx, f.warp_xy, f.warp_yy})
      add(v);
    bits.push_back(static_cast<uint32_t>(f.val));
    if (f.patch_img != nullptr)
      for (int k = 0; k < f.patch_img->cols * f.patch_img->rows; ++k) add(f.patch_img->data[k]);
  }
  return bits;
}

TEST(KltVectorBuilds, EveryBuildSelectsAndTracksAsThePlainOne) {
  const klt_test::QuietKlt quiet;
  const GreyFrames& g = GreyOf("orbit", 2);
  for (const ContextCase& c : kContextCases) {
    SCOPED_TRACE(c.name);
    // The list after every step, for each build.
    std::vector<std::vector<std::vector<uint32_t>>> runs;
    for (tirn::VectorBuild build :
         {tirn::VectorBuild::kPlain, tirn::VectorBuild::kAvx2, tirn::VectorBuild::kAvx512}) {
      tirn::LimitVectorBuild(build);
      tirn::KltContextPtr tc(CreateKLTTrackingContext());
      c.set(tc.get());
      tirn::KltFeatureListPtr list(CreateKLTFeatureList(c.features));
      runs.emplace_back();
      RunOnBytes(tc.get(), g, list.get(),
                 [&](const std::string&) { runs.back().push_back(ListBits(*list)); });
    }
    tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512);
    EXPECT_TRUE(runs[1] == runs[0]) << "AVX2 build";
    EXPECT_TRUE(runs[2] == runs[0]) << "AVX-512 build";
  }
}

}  // namespace
