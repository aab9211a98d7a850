// Project model: defaults, status word, intrinsics, manual features, keywords and project title.
#include "model/structure_motion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>

#include "model/camera_frame.h"
#include "model/global_model.h"
#include "model_fixture.h"

namespace {

using model_test::ModelWithFrames;

TEST(StructureMotion, NewModelIsAnEmptyFreeMoveProjectWithDefaultCameraAndHelpers) {
  CameraMotion m;
  EXPECT_EQ(m.motion_type, FREE_MOVE);
  // One hex digit per property, from the lowest: focal 2 is constant, while principal point (third
  // digit) and skew (fourth digit) 1 are known. WriteModelKeywords puts these into words.
  EXPECT_EQ(m.camera_model, 0x1112);
  EXPECT_EQ(m.focal_estimated, 1);
  EXPECT_FALSE(m.full_adjustment);
  EXPECT_TRUE(m.optimize_initial_frames);
  EXPECT_FALSE(m.smoothness_constraint);
  EXPECT_EQ(m.smoothness_weight, 0.1);
  EXPECT_EQ(m.manual_track_weight, 10.0);
  EXPECT_EQ(m.full_adjust_iterations, 2);
  // Run state 1 has bit zero set, which is why the new model is not busy.
  EXPECT_EQ(m.GetStatus(), 1);
  EXPECT_EQ(m.fx, 1000.0);
  EXPECT_EQ(m.fy, 1000.0);
  EXPECT_EQ(m.skew_ratio, 0.0);
  EXPECT_EQ(m.focal_scale, 1.0);
  EXPECT_EQ(m.aspect_ratio, 1.0);
  EXPECT_EQ(m.min_track_length, 15);
  EXPECT_TRUE(m.save_descriptors);
  EXPECT_TRUE(m.project_path.empty());
  EXPECT_TRUE(m.project_title.empty());
  EXPECT_EQ(m.GetFrameCount(), 0);
  ASSERT_NE(m.linker, nullptr);
  // The linker and the camera tracker each point back to the model that holds them.
  EXPECT_EQ(m.linker->owner, &m);
  ASSERT_NE(m.camera_tracker, nullptr);
  EXPECT_EQ(m.camera_tracker->model, &m);
  EXPECT_NE(m.progress, nullptr);
  EXPECT_FALSE(m.IsBusy());
}

// The low four bits hold the run state: Stop stores 1, SetRunning 2 and SetRunState4 4. The bits
// in 0xfff0 pass through, so 0xf0f2 becomes 0xf0f1 on Stop.
TEST(StructureMotion, RunStateOperationsRewriteOnlyTheLowNibble) {
  struct Case {
    int32_t before;
    bool (StructureMotion::*op)();
    int32_t after;
  };
  const Case cases[] = {
      {0x111, &StructureMotion::SetRunning, 0x112},
      {0x112, &StructureMotion::Stop, 0x111},
      {0x111, &StructureMotion::SetRunState4, 0x114},
      {0xf0f2, &StructureMotion::Stop, 0xf0f1},
      {0x7fff1231, &StructureMotion::SetRunning, 0x1232},  // bits above 0xffff are cleared
      {0x10003, &StructureMotion::SetRunState4, 0x4},
  };
  CameraMotion m;
  for (const Case& c : cases) {
    m.SetStatus(c.before);
    EXPECT_TRUE((m.*c.op)());
    EXPECT_EQ(m.GetStatus(), c.after) << std::hex << c.before;
  }
}

TEST(StructureMotion, BusyWhileBitZeroIsClear) {
  CameraMotion m;
  // Bit zero decides, not the whole run state: 0x113 has it set and is idle, while 0x110, with no
  // run state at all, counts as busy.
  const std::pair<int32_t, bool> cases[] = {{0x111, false}, {0x112, true}, {0x114, true},
                                            {0x110, true},  {0x113, false}};
  for (const auto& [status, busy] : cases) {
    m.SetStatus(status);
    EXPECT_EQ(m.IsBusy(), busy) << std::hex << status;
  }
  // Bit 0x10 marks tracked features and bit 0x100 a solved camera track; each is read
  // independently of the other.
  m.SetStatus(0x10);
  EXPECT_TRUE(m.IsFeatureTracked());
  EXPECT_FALSE(m.IsCameraTracked());
  m.SetStatus(0x100);
  EXPECT_FALSE(m.IsFeatureTracked());
  EXPECT_TRUE(m.IsCameraTracked());
}

// A worker flipping stage bits while another thread stops and restarts must never lose a bit.
TEST(StructureMotion, StatusTransitionsFromTwoThreadsKeepTheStageBits) {
  CameraMotion m;
  m.SetStatus(0x1111);
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done.load()) {
      m.Stop();
      m.SetRunning();
    }
  });
  for (int k = 0; k < 20000; ++k) {
    m.SetRunState4();
    const int32_t s = m.GetStatus();
    ASSERT_EQ(s & 0xfff0, 0x1110);
    const int32_t run = s & 0xf;
    // The other thread may act between the set and the read, so any of the three states is valid.
    // A 0 would mean a half-finished change was visible, and a 6 that states 2 and 4 were mixed.
    ASSERT_TRUE(run == 1 || run == 2 || run == 4) << run;
  }
  // The other thread loops until this flag is set, so setting it has to come before the join.
  done = true;
  other.join();
}

TEST(StructureMotion, GetFrameAnswersNullOutsideTheFrames) {
  auto m = ModelWithFrames(3);
  for (int32_t i : {-1, 3, 100}) {
    EXPECT_EQ(m->GetFrame(i), nullptr) << i;
    EXPECT_FALSE(m->IsValidFrameIndex(i));
  }
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_NE(m->GetFrame(i), nullptr);
    EXPECT_EQ(m->GetFrame(i)->frame_number, i);
    // Inside the range both accessors return the same frame object.
    EXPECT_EQ(m->GetFrameOrNull(i), m->GetFrame(i));
    EXPECT_NE(dynamic_cast<CameraFrame*>(m->GetFrame(i)), nullptr);
  }
}

TEST(StructureMotion, SetMinTrackLengthClampsToTheFrameCount) {
  struct Case {
    int32_t frames, requested, stored;
  };
  // The stored value is the smaller of the request and the frame count: 20 with 12 frames gives
  // 12, and any positive request with no frames gives 0. There is no lower bound, so -3 is kept.
  const Case cases[] = {{12, 20, 12}, {12, 12, 12}, {12, 11, 11}, {0, 20, 0},
                        {0, 0, 0},    {12, -3, -3}, {0, -3, -3}};
  for (const Case& c : cases) {
    auto m = ModelWithFrames(c.frames);
    m->SetMinTrackLength(c.requested);
    EXPECT_EQ(m->min_track_length, c.stored) << c.frames << " frames, " << c.requested;
  }
}

TEST(StructureMotion, IntrinsicMatrixFoldsScaleIntoFocalAndSkew) {
  CameraMotion m;
  m.fx = 800;
  m.fy = 820;
  m.cx = 319.5;
  m.cy = 239.5;
  m.skew_ratio = 0.01;
  m.focal_scale = 1.5;
  m.aspect_ratio = 3;  // not part of K
  Eigen::Matrix3d expected;
  // The focal entries are 800 * 1.5 = 1200 and 820 * 1.5 = 1230. The skew entry is the ratio times
  // the scaled x focal length, about 12. The comparison is exact, and 0.01 has no exact binary
  // form, so the entry is spelled as a product.
  expected << 1200, 0.01 * 800 * 1.5, 319.5, 0, 1230, 239.5, 0, 0, 1;
  EXPECT_EQ(m.GetIntrinsicMatrix(), expected);

  Eigen::Matrix3d K;
  K << 500, 10, 100, 0, 400, 50, 0, 0, 1;
  m.SetIntrinsicMatrix(K);
  EXPECT_EQ(m.fx, 500);
  EXPECT_EQ(m.fy, 400);
  EXPECT_EQ(m.cx, 100);
  EXPECT_EQ(m.cy, 50);
  // The skew is stored relative to the x focal length: 10 / 500 = 0.02.
  EXPECT_EQ(m.skew_ratio, 0.02);
  // The scale is not reset to 1, so reading the matrix back now would give 500 * 1.5 = 750 for the
  // x focal length, not the 500 just set.
  EXPECT_EQ(m.focal_scale, 1.5);  // unchanged
}

TEST(StructureMotion, DefaultIntrinsicsComeFromTheImageSize) {
  CameraMotion m;
  m.image_width = 640;
  m.image_height = 480;
  m.skew_ratio = 0.3;
  m.focal_scale = 2;
  m.SetDefaultIntrinsics();
  // Both focal lengths come from the width, 1.586 * 640. The principal point is the centre of the
  // pixel grid, (640 - 1) / 2 = 319.5 and (480 - 1) / 2 = 239.5. An earlier skew or scale is
  // dropped.
  EXPECT_DOUBLE_EQ(m.fx, 1015.04);
  EXPECT_EQ(m.fx, 1.586 * 640);
  EXPECT_EQ(m.fy, m.fx);
  EXPECT_EQ(m.cx, 319.5);
  EXPECT_EQ(m.cy, 239.5);
  EXPECT_EQ(m.skew_ratio, 0.0);
  EXPECT_EQ(m.focal_scale, 1.0);
}

TEST(StructureMotion, DefaultIntrinsicsWithoutAPictureSizeKeepTheIntrinsics) {
  // A sequence whose first picture could not be read has size 0 x 0; a zero focal length would
  // make every normalised coordinate infinite.
  const int sizes[][2] = {{0, 0}, {640, 0}, {0, 480}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
    CameraMotion m;
    m.image_width = size[0];
    m.image_height = size[1];
    m.fx = 800;
    m.fy = 810;
    m.cx = 100;
    m.cy = 90;
    m.focal_scale = 1.5;
    testing::internal::CaptureStdout();
    m.SetDefaultIntrinsics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No picture size: the intrinsics keep their values.\n");
    EXPECT_EQ(m.fx, 800.0);
    EXPECT_EQ(m.fy, 810.0);
    EXPECT_EQ(m.cx, 100.0);
    EXPECT_EQ(m.cy, 90.0);
    EXPECT_EQ(m.focal_scale, 1.5);
  }
}

TEST(StructureMotion, ApplyIntrinsicsToAllFramesFoldsTheScale) {
  auto m = ModelWithFrames(3);
  m->fx = m->fy = 500;
  m->cx = 10;
  m->cy = 20;
  m->focal_scale = 2;
  VideoFrame* f = m->GetFrame(1);
  f->focal_scale = 7;
  f->AddFeature(FeaturePoint(1010, 20));
  m->ApplyIntrinsicsToAllFrames();
  EXPECT_EQ(m->fx, 1000);
  EXPECT_EQ(m->focal_scale, 1.0);
  EXPECT_EQ(f->K(0, 0), 1000);
  EXPECT_EQ(f->focal_scale, 1.0);
  // The scale is folded in first, 500 * 2 = 1000, and then the feature is normalised with the new
  // matrix: (1010 - 10) / 1000 = 1. The frame's own scale of 7 is replaced, not multiplied in.
  EXPECT_DOUBLE_EQ(f->features[0].normalized_x, 1.0);
}

TEST(StructureMotion, ApplyIntrinsicsToFramesDiscardsTheScaleAndTouchesListedFramesOnly) {
  auto m = ModelWithFrames(3);
  m->fx = m->fy = 500;
  m->focal_scale = 3;  // discarded, not folded in
  // The second argument multiplies the focal length, 500 * 2 = 1000; folding in the old scale as
  // well would give 3000. Index 9 lies outside the three frames and is skipped.
  m->ApplyIntrinsicsToFrames({0, 2, 9}, 2.0);
  EXPECT_EQ(m->fx, 1000);
  EXPECT_EQ(m->focal_scale, 1.0);
  EXPECT_EQ(m->GetFrame(0)->K(0, 0), 1000);
  // A frame that is not listed keeps the identity matrix it was created with.
  EXPECT_EQ(m->GetFrame(1)->K, Eigen::Matrix3d::Identity());
  EXPECT_EQ(m->GetFrame(2)->K(1, 1), 1000);
}

TEST(StructureMotion, UpdateFrameIntrinsicsKeepsPerFrameKForVariableModels) {
  for (int32_t flags : {0x1114 | 0x40, 0x1514, 0x5114, 0x1112}) {
    auto m = ModelWithFrames(1);
    m->camera_model = flags;
    VideoFrame* f = m->GetFrame(0);
    f->K(0, 0) = 2;
    f->AddFeature(FeaturePoint(4, 0));
    m->UpdateFrameIntrinsics();
    // The mask 0x4440 holds the "variable" bit of the aspect, principal point and skew digits.
    // 0x1154, 0x1514 and 0x5114 each hit one of them; 0x1112 hits none and takes the model's
    // matrix. A variable focal length alone is not in the mask.
    const bool per_frame = (flags & 0x4440) != 0;
    EXPECT_EQ(f->K(0, 0), per_frame ? 2.0 : 1000.0) << std::hex << flags;
    // Features are normalised again in both cases: 4 / 2 = 2 with the frame's own matrix, and 4 /
    // 1000 = 0.004 with the shared one.
    EXPECT_DOUBLE_EQ(f->features[0].normalized_x, per_frame ? 2.0 : 0.004) << std::hex << flags;
  }
}

TEST(StructureMotion, ApplyIntrinsicsByModelActsOnlyForTheFocalModels) {
  // 0x1112 folds the scale into every frame; 0x1114 goes through UpdateFrameIntrinsics, which
  // without a variable aspect, principal point or skew does the same; other words do nothing.
  const struct {
    int32_t flags;
    bool applied;
  } cases[] = {{0x1112, true}, {0x1114, true}, {0x1111, false}, {0x1514, false}, {0x1113, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto m = ModelWithFrames(2);
    m->camera_model = c.flags;
    m->fx = m->fy = 400;
    m->focal_scale = 2;
    VideoFrame* f = m->GetFrame(1);
    f->AddFeature(FeaturePoint(800, 0));
    m->ApplyIntrinsicsByModel();
    EXPECT_EQ(m->fx, c.applied ? 800.0 : 400.0);
    EXPECT_EQ(m->focal_scale, c.applied ? 1.0 : 2.0);
    EXPECT_EQ(f->K(0, 0), c.applied ? 800.0 : 1.0);
    // Adding a feature does not normalise it, so it stays at 0 for the models that are left alone.
    // Otherwise 800 / 800 = 1.
    EXPECT_DOUBLE_EQ(f->features[0].normalized_x, c.applied ? 1.0 : 0.0);
  }
}

TEST(StructureMotion, SetFocalScaleIsFoldedIntoTheFocalOfEveryFrame) {
  auto m = ModelWithFrames(2);
  m->fx = 400;
  m->fy = 300;
  m->skew_ratio = 0.5;
  m->SetFocalScale(1.5);
  EXPECT_EQ(m->fx, 600.0);
  EXPECT_EQ(m->fy, 450.0);
  EXPECT_EQ(m->focal_scale, 1.0);
  for (int32_t i = 0; i < 2; ++i) {
    const Eigen::Matrix3d K = m->GetFrame(i)->GetIntrinsicMatrix();
    EXPECT_EQ(K(0, 0), 600.0);
    // The skew ratio itself is unchanged, and its matrix entry follows the new focal length: 0.5 *
    // 600 = 300.
    EXPECT_EQ(K(0, 1), 300.0);
    EXPECT_EQ(K(1, 1), 450.0);
  }
}

TEST(StructureMotion, RebuildManualFeaturesNumbersFeaturesPerFrame) {
  auto m = ModelWithFrames(3);
  auto* a = new ManualMatchSet(m.get());
  auto* b = new ManualMatchSet(m.get());
  // The second value is the feature index. The 9 is a placeholder that RebuildManualFeatures
  // overwrites.
  a->AddObservation({0, 9, 1, 2, 1});
  a->AddObservation({2, 9, 3, 4, 0});
  b->AddObservation({2, 9, 5, 6, 0});
  m->manual_tracks = {a, b};
  m->GetFrame(2)->manual_features.push_back(FeaturePoint(0, 0));  // stale entry
  m->RebuildManualFeatures();

  EXPECT_TRUE(m->GetFrame(1)->manual_features.empty());
  const auto& f2 = m->GetFrame(2)->manual_features;
  ASSERT_EQ(f2.size(), 2u);
  // Features are appended in the order of manual_tracks, so in frame 2 track a gets place 0 and
  // track b place 1. The stale entry is gone; otherwise these places would be shifted by one.
  EXPECT_EQ(f2[0].track, a);
  EXPECT_EQ(f2[1].track, b);
  EXPECT_EQ(f2[1].x, 5.0);
  EXPECT_EQ(f2[1].previous, -1);
  // GetObservation takes the place within the track, not a frame number: place 1 of track a is its
  // sighting in frame 2.
  EXPECT_EQ(a->GetObservation(1)->feature_index, 0);
  EXPECT_EQ(b->GetObservation(0)->feature_index, 1);
  EXPECT_EQ(a->GetObservation(0)->feature_index, 0);
}

// The manual tracks go with the project's frames (kept, a later save would write them into the
// next project); what the user set for solving stays.
TEST(CameraMotion, ClearEmptiesManualTracksAndKeepsSolveKeysAndOptions) {
  auto m = ModelWithFrames(4);
  m->manual_tracks = {new ManualMatchSet(m.get())};
  model_test::AddLinkedTrack(*m, {{0, 1, 1}, {1, 2, 2}});
  m->linked_key_frames = {0, 3};
  m->solve_key_frames = {0, 2};
  m->track_colors.resize(1);
  m->fx = 123;
  m->SetStatus(0x111);
  EXPECT_TRUE(m->Clear());
  EXPECT_EQ(m->GetFrameCount(), 0);
  EXPECT_TRUE(m->linker->all_tracks.empty());
  EXPECT_TRUE(m->linked_key_frames.empty());
  EXPECT_TRUE(m->track_colors.empty());
  EXPECT_TRUE(m->manual_tracks.empty());
  // These keys survive although the frames they name are gone, whereas linked_key_frames is
  // emptied with the tracks. The status word also keeps its stage bits.
  EXPECT_EQ(m->solve_key_frames, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(m->fx, 123);
  EXPECT_EQ(m->GetStatus(), 0x111);
}

TEST(CameraMotion, CreateFramesReplacesTheFrames) {
  auto m = ModelWithFrames(5);
  m->linked_key_frames = {1};
  m->CreateFrames(2);
  ASSERT_EQ(m->GetFrameCount(), 2);
  EXPECT_EQ(m->GetFrame(1)->frame_number, 1);
  EXPECT_EQ(m->GetFrame(1)->owner, m.get());
  // The linked keys are dropped even where the index would still be valid, as frame 1 is here.
  EXPECT_TRUE(m->linked_key_frames.empty());
  m->CreateFrames(0);
  EXPECT_EQ(m->GetFrameCount(), 0);
}

TEST(CameraMotion, UpdateProjectTitleTakesTheNameBeforeTheLastDot) {
  // The path is cut at its last dot, wherever that is, and the title is what follows the last
  // slash or backslash before the cut. "/work/old.shots/scene" is cut to "/work/old", which gives
  // "old". A path without a dot gives an empty title.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a/shots/scene.tir", "scene"},
      {"C:\\work\\old.shots\\scene.txt", "scene"},
      {"/work/old.shots/scene.txt", "scene"},
      {"/work/old.shots/scene", "old"},  // the only dot is in a directory name
      {"/work/shots/scene", ""},         // no dot at all
      {"scene.tirb", "scene"},
      {"C:\\a\\b.c.tir", "b.c"},
  };
  CameraMotion m;
  for (const auto& [path, title] : cases) {
    m.project_path = path;
    // The old title makes sure that an empty result is really written and not skipped.
    m.project_title = "stale";
    m.UpdateProjectTitle();
    EXPECT_EQ(m.project_title, title) << path;
  }
  EXPECT_TRUE(m.HasProjectPath());
}

TEST(CameraMotion, WriteModelKeywordsNamesTheLowestBitOfEachNibble) {
  struct Case {
    int32_t motion, flags;
    const char* text;
  };
  // The digits, from the lowest, are focal, aspect, principal point and skew; the aspect gets no
  // line. In 0x0306 the focal digit 6 has lowest bit 2, so it is constant, the principal digit 3
  // has lowest bit 1, so it is known, and the skew digit 0 prints nothing. Motion type 7 is
  // written like 0, as rotation only.
  const Case cases[] = {
      {1, 0x1112, "FREE_MOVE\nFOCAL_CONSTANT\nPRINCIPAL_KNOWN\nSKEW_KNOWN\n"},
      {0, 0x1111, "ROTATION_ONLY\nFOCAL_KNOWN\nPRINCIPAL_KNOWN\nSKEW_KNOWN\n"},
      {1, 0x4424, "FREE_MOVE\nFOCAL_VARIABLE\nPRINCIPAL_VARIABLE\nSKEW_VARIABLE\n"},
      {7, 0x0306, "ROTATION_ONLY\nFOCAL_CONSTANT\nPRINCIPAL_KNOWN\n"},  // no skew line
      {1, 0x2000, "FREE_MOVE\nSKEW_CONSTANT\n"},
  };
  for (const Case& c : cases) {
    CameraMotion m;
    m.motion_type = c.motion;
    m.camera_model = c.flags;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    m.WriteModelKeywords(file);
    // C streams opened for update need a repositioning call between writing and reading.
    std::rewind(file);
    std::string written;
    for (int ch; (ch = std::fgetc(file)) != EOF;) written.push_back(static_cast<char>(ch));
    std::fclose(file);
    EXPECT_EQ(written, c.text) << std::hex << c.flags;
  }
}

TEST(CameraMotion, CameraIsSolvedWhenTheLastFrameLeftTheIdentity) {
  CameraMotion empty;
  EXPECT_FALSE(empty.IsCameraSolved());
  auto m = ModelWithFrames(3);
  m->GetFrame(0)->pose(0, 3) = 1;  // an earlier frame does not count
  EXPECT_FALSE(m->IsCameraSolved());
  // The comparison with the identity has no tolerance, so even 1e-300 in one entry of the last
  // pose counts as solved.
  m->GetFrame(2)->pose(1, 2) = 1e-300;
  EXPECT_TRUE(m->IsCameraSolved());
}

TEST(GlobalModel, HoldsThePointerItWasGiven) {
  EXPECT_EQ(tirn::GlobalModel(), nullptr);
  CameraMotion m;
  tirn::SetGlobalModel(&m);
  EXPECT_EQ(tirn::GlobalModel(), &m);
  // Setting null drops the pointer without deleting the model, which matters here because the
  // model lives on the stack.
  tirn::SetGlobalModel(nullptr);
  EXPECT_EQ(tirn::GlobalModel(), nullptr);
}

}  // namespace
