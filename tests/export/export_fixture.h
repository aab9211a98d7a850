// Small solved projects the export tests share: a hand-made one whose every written value is
// known, and a kit scene with its true cameras and points.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"

namespace tirn::test {

// Sets frame i's camera from its camera-to-world rotation and centre.
inline void SetExportCamera(VideoFrame& frame, const Eigen::Matrix3d& camera_to_world,
                            const Eigen::Vector3d& centre) {
  frame.SetInversePose(camera_to_world, centre);
  frame.SetPose(camera_to_world.transpose(), -(camera_to_world.transpose() * centre));
}

// Gives a frame a camera that a solve could have placed, a quarter turn about its optical axis at
// the origin, so that the writers take a project whose last frame it is as solved. Points on the
// optical axis keep their depth.
inline void MarkFrameSolved(VideoFrame& frame) {
  Eigen::Matrix3d quarter;
  quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  SetExportCamera(frame, quarter, Eigen::Vector3d::Zero());
}

// Appends a selected automatic track with a point and a status, observed in the given frames.
inline SIFTMatchSet* AddExportTrack(CameraMotion& m, const Eigen::Vector3d& point, int32_t status,
                                    const std::vector<int32_t>& frames = {}) {
  auto* track = new SIFTMatchSet(&m);
  track->index = static_cast<int32_t>(m.linker->all_tracks.size());
  track->state = 0;
  track->X = point.x();
  track->Y = point.y();
  track->Z = point.z();
  track->status = status;
  for (int32_t f : frames) {
    VideoFrame* frame = m.GetFrame(f);
    FeaturePoint feature(10.0 + f, 20.5 + track->index);
    feature.track = track;
    frame->features.push_back(feature);
    track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
  }
  m.linker->all_tracks.push_back(track);
  m.linker->selected_tracks.push_back(track);
  return track;
}

// 5 frames of 640 x 480 with K = [1000 0 320; 0 1000 240; 0 0 1], no rotation and centres
// (0.1 i, 0, 0); eight selected tracks with points (j mod 4 - 1.5, floor(j / 4) - 0.5, 10),
// status 1, and a ninth selected track with status 3.
inline void BuildExportFixture(CameraMotion& m) {
  m.CreateFrames(5);
  m.sequence_pattern = "C:\\shots\\plate0000.png";
  m.image_width = 640;
  m.image_height = 480;
  Eigen::Matrix3d K;
  K << 1000, 0, 320, 0, 1000, 240, 0, 0, 1;
  for (int32_t i = 0; i < 5; ++i) {
    VideoFrame& frame = *m.GetFrame(i);
    frame.width = 640;
    frame.height = 480;
    frame.image_file_name = "plate000" + std::to_string(i) + ".png";
    frame.SetIntrinsicMatrix(K);
    SetExportCamera(frame, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1 * i, 0, 0));
  }
  for (int j = 0; j < 8; ++j) {
    AddExportTrack(m, Eigen::Vector3d(j % 4 - 1.5, j / 4 - 0.5, 10), 1, {0, 1, 2});
  }
  AddExportTrack(m, Eigen::Vector3d(7, 7, 70), 3, {1, 2});
}

// A kit scene of a few frames with its true intrinsics, poses and points in the model.
inline kit::ModelTruth BuildKitExportModel(CameraMotion& m, const std::string& preset, int frames) {
  kit::SyntheticSequence sequence;
  std::string error;
  kit::PresetOptions options;
  options.frames = frames;
  EXPECT_TRUE(kit::MakePreset(preset, options, &sequence, &error)) << error;
  kit::ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  kit::ModelTruth truth;
  kit::PopulateModel(sequence, kit::MakeTracks(sequence.scene, sequence.cameras, kit::TrackOptions()),
                     model_options, &m, &truth);
  return truth;
}

}  // namespace tirn::test
