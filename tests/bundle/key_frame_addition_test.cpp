// Adding a key frame: neighbours and the order of triangulation, the key list, the scheduler's
// variable key, the direct variants, a failing resection, and growing a reconstruction.
#include "bundle/key_frame_addition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjustment_output.h"
#include "bundle/bundle_tunables.h"
#include "bundle/global_adjustment.h"
#include "estimation/insufficient_points.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "tiny_scene.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::TinyScene;

// Frames 0..60 a little apart; key frames 10, 30 and 50 and the frames 5, 40 and 60 see 40
// reconstructed points. New tracks without points: 7 seen by 40 and 50, 4 by 30 and 40, 3 by 50
// and 60, 2 by 5 and 10.
struct NewKeyScene {
  TinyScene scene{61, 0.05};
  std::vector<int32_t> keys{10, 30, 50};
  NewKeyScene() {
    for (int i = 0; i < 40; ++i)
      scene.AddTrack({5, 10, 30, 40, 50, 60}, scene.NextPoint(), 1, 0.3);
    const struct {
      std::vector<int> frames;
      int count;
    } fresh[] = {{{40, 50}, 7}, {{30, 40}, 4}, {{50, 60}, 3}, {{5, 10}, 2}};
    for (const auto& group : fresh)
      for (int i = 0; i < group.count; ++i)
        scene.AddTrack(group.frames, scene.NextPoint(), -1, 0.3);
    scene.Finish();
  }
};

// The counts of the "new 3dpoints" lines, in order.
std::vector<int> NewPointCounts(const std::string& printed) {
  std::vector<int> counts;
  const std::string tag = "new 3dpoints count=";
  for (size_t at = printed.find(tag); at != std::string::npos; at = printed.find(tag, at + 1))
    counts.push_back(std::stoi(printed.substr(at + tag.size())));
  return counts;
}

TEST(AddKeyFrame, TriangulatesWithTheNextKeyFrameFirstThenThePreviousOne) {
  const struct {
    int32_t frame;
    std::vector<int> counts;
  } cases[] = {{40, {7, 4}}, {60, {3}}, {5, {2}}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.frame);
    NewKeyScene s;
    const std::string printed = CaptureStdout(
        [&] { AddKeyFrameFocalKnown(&s.scene.model, &s.keys, row.frame, 20); });
    EXPECT_EQ(NewPointCounts(printed), row.counts) << printed;
    EXPECT_EQ(s.keys, (std::vector<int32_t>{10, 30, 50, row.frame}));
    // The scheduler starts from the new key frame alone.
    EXPECT_NE(printed.find("var frames:" + std::to_string(row.frame) + "\t\n"), std::string::npos)
        << printed;
  }
}

TEST(AddKeyFrame, NewFrameTakesTheModelIntrinsics) {
  NewKeyScene s;
  VideoFrame* frame = s.scene.model.GetFrame(40);
  frame->focal_scale = 1.7;
  CaptureStdout([&] { AddKeyFrameFocalConstant(&s.scene.model, &s.keys, 40, 20); });
  EXPECT_EQ(frame->focal_scale, 1.0);
  EXPECT_EQ(frame->K(0, 0), s.scene.model.fx);
}

TEST(AddKeyFrame, DirectVariantsRunOneGlobalOrLocalAdjustment) {
  const struct {
    double (*add)(StructureMotion*, std::vector<int32_t>*, int32_t, int32_t, int32_t);
    int32_t local;
    const char* title;
  } cases[] = {{AddKeyFrameFocalKnownDirect, 0, "BA:focal known!\n"},
               {AddKeyFrameFocalKnownDirect, 1, "Local BA:focal known!\n"},
               {AddKeyFrameFocalConstantDirect, 0, "BA:focal constant!\n"},
               {AddKeyFrameFocalConstantDirect, 7, "Local BA: focal constant!\n"},
               {AddKeyFrameFocalVariableDirect, 0, "Global Bundle Adjust:focal variable!\n"},
               {AddKeyFrameFocalVariableDirect, 1, "Local Bundle Adjust:focal variable!\n"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.title);
    NewKeyScene s;
    double result = 0.0;
    const std::string printed =
        CaptureStdout([&] { result = row.add(&s.scene.model, &s.keys, 40, 20, row.local); });
    EXPECT_NE(printed.find(row.title), std::string::npos) << printed;
    EXPECT_EQ(printed.find("LBA_focal known!"), std::string::npos);  // no scheduler
    // The global adjustment restores outliers; the local one does not.
    EXPECT_EQ(printed.find("Make ") != std::string::npos, row.local == 0);
    EXPECT_LT(result, 1.0);
    EXPECT_EQ(s.keys.back(), 40);
  }
}

TEST(AddKeyFrame, FocalVariableStartsFromTheNextKeyFrameElseThePreviousOne) {
  // Frames 20 and 55 see no reconstructed point, so the resection gives up and the frame keeps
  // the start it was given.
  const struct {
    int32_t frame, source;
  } cases[] = {{20, 30}, {55, 50}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.frame);
    NewKeyScene s;
    s.scene.model.GetFrame(30)->focal_scale = 1.2;
    s.scene.model.GetFrame(50)->focal_scale = 1.4;
    bool thrown = false;
    CaptureStdout([&] {
      try {
        AddKeyFrameFocalVariable(&s.scene.model, &s.keys, row.frame, 20);
      } catch (const InsufficientPointsException&) {
        thrown = true;
      }
    });
    EXPECT_TRUE(thrown);
    const VideoFrame* frame = s.scene.model.GetFrame(row.frame);
    const VideoFrame* source = s.scene.model.GetFrame(row.source);
    EXPECT_EQ(frame->pose, source->pose);
    EXPECT_EQ(frame->inverse_pose, source->inverse_pose);
    EXPECT_EQ(frame->focal_scale, source->focal_scale);
    EXPECT_EQ(s.keys, (std::vector<int32_t>{10, 30, 50}));
  }
}

TEST(AddKeyFrame, FocalVariableWithoutKeyFramesStartsFromTheFrameItself) {
  NewKeyScene s;
  std::vector<int32_t> keys;
  VideoFrame* frame = s.scene.model.GetFrame(40);
  frame->focal_scale = 1.1;
  const std::string printed =
      CaptureStdout([&] { AddKeyFrameFocalVariable(&s.scene.model, &keys, 40, 20); });
  EXPECT_NE(printed.find("No key frame to start frame 40 from: it keeps its own pose and focal "
                         "scale.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("new 3dpoints"), std::string::npos);
  EXPECT_EQ(keys, (std::vector<int32_t>{40}));
  // The resection still placed it from the points it sees.
  EXPECT_NEAR(frame->focal_scale, 1.0, 0.02);
  EXPECT_LT(s.scene.model.GetFrame(40)->ComputeReprojectionRMSE(), 1.0);
}

TEST(AddKeyFrame, FailedResectionLeavesTheKeyListAlone) {
  NewKeyScene s;
  // Frame 20 sees no reconstructed point.
  bool thrown = false;
  CaptureStdout([&] {
    try {
      AddKeyFrameFocalKnown(&s.scene.model, &s.keys, 20, 20);
    } catch (const InsufficientPointsException&) {
      thrown = true;
    }
  });
  EXPECT_TRUE(thrown);
  EXPECT_EQ(s.keys, (std::vector<int32_t>{10, 30, 50}));
}

// 40 frames with 1 px noise: three key frames start from their true cameras and the points
// triangulated between them; nine more are added one at a time. With variable focal lengths the
// camera zooms by 60% and every focal length starts 10% off.
TEST(AddKeyFrame, GrowsAReconstructionToTheNoiseFloor) {
  const struct {
    const char* name;
    const char* preset;
    tirn::kit::StartFocal focal;
    tirn::kit::GlobalAdjustFunction start;
    tirn::kit::AddKeyFunction add;
    int focal_parameters;
  } cases[] = {
      {"known", "orbit", tirn::kit::StartFocal::kTrue, GlobalBundleAdjustFocalKnown,
       AddKeyFrameFocalKnown, 0},
      {"variable", "zoom-ramp", tirn::kit::StartFocal::kPerFrame, GlobalBundleAdjustFocalVariable,
       AddKeyFrameFocalVariable, 12},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
    options.preset = row.preset;
    options.frames = 40;
    options.focal = row.focal;
    tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
    CameraMotion& model = *scene.model;
    std::vector<int32_t> keys;
    CaptureStdout([&] {
      keys = tirn::kit::GrowFromFirstThreeKeys(model, tirn::kit::SpreadKeyFrames(40, 12),
                                               row.start, row.add);
    });
    ASSERT_EQ(keys.size(), 12u);
    const tirn::kit::ProblemSize size =
        tirn::kit::GlobalProblemSize(model, keys, row.focal_parameters);
    const double floor = tirn::kit::NoiseFloorRmse(1.0, size.parameters, size.observations);
    const double rmse = tirn::kit::KeyReprojectionRmse(model, keys);
    const tirn::kit::KeyErrors errors = tirn::kit::MeasureKeyErrors(model, scene.truth, keys);
    EXPECT_LT(std::fabs(rmse - floor), 0.05 * floor) << "rmse " << rmse << ", floor " << floor;
    EXPECT_LT(errors.max_rotation_deg, 0.3);
    EXPECT_LT(errors.max_centre_error, 0.01);
    EXPECT_LT(errors.max_focal_error, 0.02);
  }
}

}  // namespace
