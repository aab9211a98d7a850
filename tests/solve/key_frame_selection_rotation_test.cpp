// Key-frame selection for a rotating camera: the robust disparity of matched features, the
// window-then-triple choice, and the key order it stores, on hand-made feature motions.
#include "solve/key_frame_selection_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "support/capture_output.h"
#include "support/geometry_fixtures.h"
#include "support/scene_model.h"

namespace {

using tirn::test::CaptureStdout;

// Pairs whose L1 displacements |dx| + |dy| are the given values, split unevenly between x and y.
std::vector<FeatureCorrespondence> PairsWithDisplacements(tirn::testing::FeatureStore& store,
                                                          const std::vector<double>& d) {
  std::vector<FeatureCorrespondence> pairs;
  for (size_t i = 0; i < d.size(); ++i) {
    const tirn::Vec2 first(100.0 + i, 50.0 + 2.0 * i);
    const double dx = (i % 2 == 0) ? 0.25 * d[i] : -0.75 * d[i];
    const double dy = (i % 2 == 0) ? -0.75 * d[i] : 0.25 * d[i];
    pairs.push_back(store.AddMatch(first, first + tirn::Vec2(dx, dy)));
  }
  return pairs;
}

TEST(ComputeRobustDisparity, TrimmedMeanOfDisplacements) {
  const std::vector<double> ten_tens(10, 10.0);
  auto with = [&](double extra) {
    std::vector<double> d = ten_tens;
    d.push_back(extra);
    return d;
  };
  struct Case {
    const char* name;
    std::vector<double> d;
    double expected;
  };
  const Case cases[] = {
      // No cut below three pairs: count = int((n - 1) 0.9) is 0.
      {"one pair", {7.0}, 7.0},
      {"two pairs", {3.0, 9.0}, 6.0},
      {"equal displacements are all kept", {4.0, 4.0, 4.0, 4.0, 4.0}, 4.0},
      // count 9, cut 3 (20 + 90) / 9 = 36.7: the trimmed sum starting at 20 keeps 33 ...
      {"the sum starts at 20 pixels", with(33.0), 133.0 / 11.0},
      // ... while 40 lies beyond the cut and leaves the mean.
      {"a far displacement is left out", with(40.0), 10.0},
      {"no pairs", {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::testing::FeatureStore store;
    EXPECT_NEAR(ComputeRobustDisparity(PairsWithDisplacements(store, c.d), 0.9), c.expected,
                1e-12);
  }
}

// A sequence whose every track is seen in every frame and moves by gaps[i] pixels (along x)
// between frames i and i + 1, so the triple at position i scores sqrt(n) 2 (gaps[i] + gaps[i+1]).
// With `tracked_frames` below the frame count the tracks end there and later frames see nothing.
void MakeGapSequence(const std::vector<double>& gaps, CameraMotion* model,
                     int tracked_frames = -1) {
  const int frames = static_cast<int>(gaps.size()) + 1;
  const int last = tracked_frames < 0 ? frames : tracked_frames;
  tirn::kit::PopulateModelFromPositions(
      frames, 12,
      [&](int t, int f) -> std::optional<Eigen::Vector2d> {
        if (f >= last) return std::nullopt;
        double x = 20.0 + 10.0 * t;
        for (int i = 0; i < f; ++i) x += gaps[i];
        return Eigen::Vector2d(x, 30.0 + 7.0 * t);
      },
      model);
}

std::vector<int32_t> AllFrames(const CameraMotion& model) {
  std::vector<int32_t> keys;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) keys.push_back(f);
  return keys;
}

TEST(SelectKeyFramesRotation, ChoosesTheBestTripleOfTheBestWindow) {
  struct Case {
    const char* name;
    std::vector<double> gaps;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      // Four triples scoring 4, 4, 8, 54 times sqrt(12): no window fits, so the choice is
      // among the first three and the far better fourth is never taken.
      {"four triples", {1, 1, 1, 3, 24}, {2, 3, 4, 1, 5, 0}},
      // Seven triples scoring 16, 4, 4, 8, 12, 12, 12 times sqrt(12): the window around triple 4 (2 .. 6) sums to
      // 48, more than the 44 around triple 2, so triple 4 wins over the single best triple 0;
      // inside the window the first of the equal best is taken.
      {"window before triple", {7, 1, 1, 1, 3, 3, 3, 3}, {4, 5, 6, 3, 7, 2, 8, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraMotion model;
    MakeGapSequence(c.gaps, &model);
    std::vector<int32_t> keys = AllFrames(model);
    bool selected = false;
    const std::string out = CaptureStdout([&] { selected = SelectKeyFramesRotation(&model, keys); });
    ASSERT_TRUE(selected) << out;
    EXPECT_EQ(keys, c.order);
    EXPECT_EQ(model.solve_key_frames, c.order);
    std::string expected_list = "keylist:\t";
    for (int32_t k : c.order) expected_list += std::to_string(k) + "\t";
    EXPECT_NE(out.find(expected_list + "\n"), std::string::npos) << out;
  }
}

TEST(SelectKeyFramesRotation, EqualScoresKeepTheEarlierTriple) {
  CameraMotion model;
  MakeGapSequence({2, 2, 2, 2, 2, 2, 2}, &model);
  std::vector<int32_t> keys = AllFrames(model);
  CaptureStdout([&] { SelectKeyFramesRotation(&model, keys); });
  // Both windows (around triples 2 and 3) sum alike, so the first stays; inside it every triple
  // scores alike and triple 0 is taken. The later window would have led to triple 1.
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(EvaluateTripleRotation, APairWithoutSharedFeaturesAddsNothing) {
  CameraMotion model;
  // The tracks end at frame 1: the pairs (2, 3) and (1, 3) of the triple share no feature.
  MakeGapSequence({5, 5}, &model, 2);
  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(0));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(1));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(2));
  double score = 0.0;
  const std::string out = CaptureStdout([&] { score = EvaluateTripleRotation(&model, triple); });
  EXPECT_NEAR(score, std::sqrt(12.0) * 5.0, 1e-12);
  EXPECT_EQ(triple.score, score);
  EXPECT_EQ(out, "17.320508\t");
}

TEST(SelectKeyFramesRotation, FewerThanThreeCandidatesLeaveTheListsAlone) {
  CameraMotion model;
  MakeGapSequence({5, 5}, &model);
  model.solve_key_frames = {9};
  std::vector<int32_t> keys = {0, 2};
  bool selected = true;
  const std::string out = CaptureStdout([&] { selected = SelectKeyFramesRotation(&model, keys); });
  EXPECT_FALSE(selected);
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(model.solve_key_frames, (std::vector<int32_t>{9}));
  EXPECT_NE(out.find("three candidate key frames"), std::string::npos) << out;
}

}  // namespace
