// Problem building of the metric adjustments: parameter layout, records, entering tracks, term
// classes and observations per intrinsic model; write-back of points.
#include "bundle/bundle_problem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle/global_adjustment.h"
#include "bundle/residuals_reprojection.h"
#include "support/capture_output.h"
#include "tiny_scene.h"

namespace {

using tirn::FocalModel;
using tirn::MetricBundleProblem;
using tirn::test::CaptureStdout;
using tirn::test::TinyScene;

// What one intrinsic model is expected to produce. The vector is laid out as the leading
// variables, then one camera block per listed frame after the first, then three coordinates per
// entered track.
struct LayoutCase {
  FocalModel focal;
  const char* name;
  int leading;      // variables before the first camera block
  int block;        // variables per camera block
  // Expected weight of the manual track's terms, which depends on the model: 10 when the focal
  // length is known or shared, 1 when it varies per frame.
  double manual_weight;
};

// Frame list 0, 2, 1, 3 (frame 4 unlisted). Frame 1 has focal scale 1.25, so normalised and
// base-normalised coordinates differ there.
struct LayoutScene {
  TinyScene scene{5};
  MatchSet* seen_everywhere;
  // Frame 4 is not in the list, so this track has a single listed view and must stay out of the
  // problem.
  MatchSet* seen_once_listed;
  // Both of its frames are listed, as are those of seen_twice, which does enter. So it is the
  // status argument 3, not a lack of views, that keeps this track out.
  MatchSet* outlier;
  MatchSet* seen_twice;
  MatchSet* manual;
  const std::vector<int32_t> frames{0, 2, 1, 3};

  LayoutScene() {
    scene.model.GetFrame(1)->focal_scale = 1.25;
    seen_everywhere = scene.AddTrack({0, 1, 2, 3});
    seen_once_listed = scene.AddTrack({1, 4});
    outlier = scene.AddTrack({2, 3}, scene.NextPoint(), 3);
    seen_twice = scene.AddTrack({0, 3});
    manual = scene.AddManualTrack({1, 2}, scene.NextPoint());
    scene.Finish();
  }
};

// Builds the same scene under each model and checks the vector, its records and the terms against
// one index formula. The first listed frame is held fixed and gets no camera block, so four frames
// give three blocks.
TEST(BundleProblem, GlobalLayoutOfAFourFrameListPerModel) {
  const LayoutCase cases[] = {
      {FocalModel::kKnown, "known", 0, 6, 10.0},
      {FocalModel::kConstant, "constant", 1, 6, 10.0},
      {FocalModel::kVariable, "variable", 1, 7, 1.0},
  };
  for (const LayoutCase& row : cases) {
    SCOPED_TRACE(row.name);
    LayoutScene s;
    MetricBundleProblem problem(&s.scene.model, s.frames);
    CaptureStdout([&] { tirn::BuildGlobalProblem(&s.scene.model, row.focal, problem); });

    // Known: 0 + 3 * 6 = 18, with 27 values in all. Constant: 1 + 18 = 19, with 28. Variable: 1 +
    // 3 * 7 = 22, with 31.
    const int first_point = row.leading + 3 * row.block;
    ASSERT_EQ(problem.values.size(), static_cast<size_t>(first_point + 9));
    ASSERT_EQ(problem.variables.size(), problem.values.size());
    EXPECT_EQ(problem.entered_tracks, 3);
    // The single leading variable is a focal one, recorded under frame 0 with kind 0. The constant
    // model shares it between all cameras; in the variable model it belongs to the first frame
    // alone.
    if (row.leading == 1) {
      EXPECT_EQ(problem.variables[0].frame, 0);
      EXPECT_EQ(problem.variables[0].track, nullptr);
      EXPECT_EQ(problem.variables[0].kind, 0);
    }
    // Camera blocks of positions 1..3 hold frames 2, 1, 3 with their start values.
    const int32_t block_frames[3] = {2, 1, 3};
    for (int b = 0; b < 3; ++b) {
      double start[7];
      s.scene.model.GetFrame(block_frames[b])->GetPoseAndScaleParameters(start);
      for (int k = 0; k < row.block; ++k) {
        const size_t i = static_cast<size_t>(row.leading + row.block * b + k);
        EXPECT_EQ(problem.variables[i].frame, block_frames[b]);
        EXPECT_EQ(problem.variables[i].track, nullptr);
        // The kind equals the position in the seven start parameters. Entry 0 is the focal one, so
        // blocks of six skip it and begin at kind 1, while blocks of seven begin at kind 0.
        EXPECT_EQ(problem.variables[i].kind, k + (row.block == 6 ? 1 : 0));
        EXPECT_EQ(problem.values[i], start[k + (row.block == 6 ? 1 : 0)]);
      }
    }
    // Points in entering order: automatic tracks, then the manual one.
    const MatchSet* order[3] = {s.seen_everywhere, s.seen_twice, s.manual};
    for (int t = 0; t < 3; ++t) {
      for (int k = 0; k < 3; ++k) {
        const size_t i = static_cast<size_t>(first_point + 3 * t + k);
        EXPECT_EQ(problem.variables[i].track, order[t]);
        EXPECT_EQ(problem.variables[i].kind, 7 + k);
        EXPECT_EQ(problem.values[i], order[t]->GetPoint()[k]);
      }
    }

    // 4 + 2 + 2 observations, x term before y term.
    ASSERT_EQ(problem.terms.size(), 16u);
    // The track seen everywhere, at list position 0 (frame 0, fixed) and position 2 (frame 1).
    const int point = first_point;
    const VideoFrame* frame1 = s.scene.model.GetFrame(1);
    const FeaturePoint& feature1 = frame1->features[static_cast<size_t>(
        s.seen_everywhere->GetFeatureIndex(1))];
    // Each observation adds two terms, so terms 0 and 1 belong to frame 0 and term 4 is the x term
    // of list position 2. Its camera is the second block, at 6 to 11, because position 0 has none.
    if (row.focal == FocalModel::kKnown) {
      EXPECT_NE(dynamic_cast<ReprojectionFixCam_XSparseExpress*>(problem.terms[0]), nullptr);
      EXPECT_NE(dynamic_cast<ReprojectionFixCam_YSparseExpress*>(problem.terms[1]), nullptr);
      auto* term = dynamic_cast<Reprojection_XSparseExpress*>(problem.terms[4]);
      ASSERT_NE(term, nullptr);
      EXPECT_EQ(term->indices, (std::vector<int>{6, 7, 8, 9, 10, 11, point, point + 1, point + 2}));
      EXPECT_EQ(term->ox, feature1.normalized_x);
    } else {
      EXPECT_NE(dynamic_cast<ReprojectionFFixCam_XSparseExpress*>(problem.terms[0]), nullptr);
      auto* fixed = dynamic_cast<ReprojectionFFixCam_YSparseExpress*>(problem.terms[1]);
      ASSERT_NE(fixed, nullptr);
      // The pose of the first frame is fixed but its focal length is not, so even this term
      // depends on variable 0.
      EXPECT_EQ(fixed->indices[0], 0);
      auto* term = dynamic_cast<ReprojectionF_XSparseExpress*>(problem.terms[4]);
      ASSERT_NE(term, nullptr);
      const int camera = row.leading + row.block;  // block of position 2
      // Constant: the block starts at 7, giving indices 0, 7 to 12 and 19 to 21. Variable: it
      // starts at 8 with the frame's own focal variable, giving 8, 9 to 14 and 22 to 24.
      const int focal = row.focal == FocalModel::kConstant ? 0 : camera;
      const int ax = row.focal == FocalModel::kConstant ? camera : camera + 1;
      EXPECT_EQ(term->indices, (std::vector<int>{focal, ax, ax + 1, ax + 2, ax + 3, ax + 4,
                                                 ax + 5, point, point + 1, point + 2}));
      EXPECT_EQ(term->ox, row.focal == FocalModel::kVariable ? feature1.base_normalized_x
                                                             : feature1.normalized_x);
    }
    // The manual track's terms are the last four.
    for (size_t i = 12; i < 16; ++i) {
      auto* weighted = dynamic_cast<tirn::MetricReprojectionTerm<0, false, false>*>(problem.terms[i]);
      auto* weighted_f = dynamic_cast<tirn::MetricReprojectionTerm<0, true, false>*>(problem.terms[i]);
      if (weighted) EXPECT_EQ(weighted->weight, row.manual_weight);
      if (weighted_f) EXPECT_EQ(weighted_f->weight, row.manual_weight);
    }
    // The start vector reproduces the exact observations (manual ones to float rounding).
    const tirn::VecX x = problem.Parameters();
    for (CSparseFunction* term : problem.terms) EXPECT_NEAR(term->Value(x), 0.0, 1e-6);
  }
}

// The only frame is the fixed first one, so there is no camera block, and no track can have two
// listed views. What remains is the leading focal variable, present even though no term uses it.
TEST(BundleProblem, OneFrameListHoldsAtMostTheFocalVariable) {
  const std::pair<FocalModel, size_t> cases[] = {
      {FocalModel::kKnown, 0}, {FocalModel::kConstant, 1}, {FocalModel::kVariable, 1}};
  for (const auto& [focal, size] : cases) {
    LayoutScene s;
    MetricBundleProblem problem(&s.scene.model, {1});
    CaptureStdout([&] { tirn::BuildGlobalProblem(&s.scene.model, focal, problem); });
    EXPECT_EQ(problem.values.size(), size);
    EXPECT_TRUE(problem.terms.empty());
    EXPECT_EQ(problem.entered_tracks, 0);
  }
}

// The whole output is compared, so this also shows that the automatic tracks entering the same
// problem print nothing.
TEST(BundleProblem, ManualTrackPointIsPrintedOnlyWhenTheFocalIsKnown) {
  LayoutScene s;
  s.manual->X = 1.5;
  s.manual->Y = -0.25;
  s.manual->Z = 7.0;
  MetricBundleProblem known(&s.scene.model, s.frames);
  EXPECT_EQ(CaptureStdout([&] { tirn::BuildGlobalProblem(&s.scene.model, FocalModel::kKnown, known); }),
            "X:1.500000, Y:-0.250000, Z:7.000000\n");
  MetricBundleProblem variable(&s.scene.model, s.frames);
  EXPECT_EQ(CaptureStdout([&] {
              tirn::BuildGlobalProblem(&s.scene.model, FocalModel::kVariable, variable);
            }),
            "");
}

// Entry i of the vector belongs to record i, and kinds 7, 8 and 9 select X, Y and Z. The first
// record has no track, so its 99.0 must not reach a point.
TEST(WriteBackTrackPoints, StoresEachCoordinateWithStatusOneAndReportsRejectedTracks) {
  TinyScene scene(2);
  MatchSet* kept = scene.AddTrack({0, 1}, {1.0, 2.0, 3.0}, 2);
  MatchSet* rejected = scene.AddTrack({0, 1}, {4.0, 5.0, 6.0}, 2);
  // A negative state does not stop the write: the coordinate is still stored and the status set,
  // but each record of the track prints an error line.
  rejected->state = -1;
  const std::vector<BAVariable> records = {
      {0, nullptr, 3},  {0, kept, 7},     {0, kept, 8},     {0, kept, 9},
      {0, rejected, 9}, {0, rejected, 5},  // a kind outside 7..9 stores the point unchanged
  };
  tirn::VecX x(6);
  x << 99.0, 10.0, 20.0, 30.0, 60.0, 77.0;
  const std::string printed =
      CaptureStdout([&] { WriteBackTrackPoints(&scene.model, x, records); });
  EXPECT_EQ(kept->GetPoint(), tirn::Vec3(10.0, 20.0, 30.0));
  EXPECT_EQ(kept->status, 1);
  // Only Z changes, through the kind 9 record with 60.0. The 77.0 under kind 5 is dropped, yet
  // that record still counts as an update and accounts for the second error line.
  EXPECT_EQ(rejected->GetPoint(), tirn::Vec3(4.0, 5.0, 60.0));
  EXPECT_EQ(rejected->status, 1);
  EXPECT_EQ(printed, "update error!\nupdate error!\n");
}

}  // namespace
