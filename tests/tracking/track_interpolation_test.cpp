// Track interpolation with the KLT tracker that the tracking start-up installs: a sequence
// imported every fourth frame becomes the full sequence with its tracks followed through the
// inserted frames.
#include <gtest/gtest.h>

#include <cstdio>

#include "manual_track_fixtures.h"
#include "model/feature_match.h"
#include "model/track_linker.h"
#include "support/scratch_dir.h"
#include "tracking/tracking_services.h"

namespace {

constexpr double kDx = 0.9;
constexpr double kDy = -0.6;

TEST(TrackInterpolation, FollowsTheTracksThroughTheInsertedFrames) {
  tirn::InstallTrackingServices();
  tirn::test::ScratchDir folder;
  const std::vector<tirn::Picture> pictures = manual_test::MovingSequence(9, 128, 96, kDx, kDy);
  for (int f = 0; f < 9; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.png", f);
    ASSERT_TRUE(pictures[f].Save(folder.File(name)));
  }

  // The import of img0000, img0004 and img0008, with two tracks seen in all three.
  CameraMotion model;
  model.CreateFrames(3);
  model.first_frame = 0;
  model.last_frame = 8;
  model.frame_step = 4;
  model.image_width = 128;
  model.image_height = 96;
  const double starts[][2] = {{40.0, 50.0}, {80.0, 36.0}, {60.0, 60.0}, {90.0, 70.0}};
  std::vector<SIFTMatchSet*> tracks;
  for (const auto& start : starts) {
    auto* track = new SIFTMatchSet(&model);
    for (int k = 0; k < 3; ++k) {
      VideoFrame& frame = *model.GetFrame(k);
      FeaturePoint feature(start[0] + 4 * k * kDx, start[1] + 4 * k * kDy);
      feature.track = track;
      frame.AddFeature(feature);
      track->AddFeatureObservation(frame, static_cast<int32_t>(frame.features.size()) - 1);
    }
    model.linker->all_tracks.push_back(track);
    tracks.push_back(track);
  }
  for (int k = 0; k < 3; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.png", 4 * k);
    model.GetFrame(k)->image_file_name = folder.File(name);
  }

  manual_test::CaptureStdout([&] { model.InterpolateTracks(); });

  ASSERT_EQ(model.GetFrameCount(), 9);
  EXPECT_EQ(model.linked_key_frames, (std::vector<int32_t>{0, 4, 8}));
  for (size_t t = 0; t < tracks.size(); ++t) {
    SCOPED_TRACE(t);
    // Frames 1-3 follow frame 0 and frames 5-7 follow frame 4; 8 keeps its imported feature.
    for (int32_t f : {1, 2, 3, 5, 6, 7}) {
      const TrackObservation* o = tracks[t]->FindObservation(f);
      ASSERT_NE(o, nullptr) << f;
      EXPECT_NEAR(o->x, starts[t][0] + f * kDx, 0.25) << f;
      EXPECT_NEAR(o->y, starts[t][1] + f * kDy, 0.25) << f;
      EXPECT_EQ(model.GetFrame(f)->features[o->feature_index].track, tracks[t]);
    }
    EXPECT_EQ(tracks[t]->GetObservationCount(), 9);
  }
}

}  // namespace
