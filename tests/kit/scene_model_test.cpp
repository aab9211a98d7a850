// A populated model holds the synthetic tracks faithfully and agrees with the kit on projection;
// its evaluation reports reprojection and outlier figures.
#include <gtest/gtest.h>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scene_model.h"

namespace tirn::kit {
namespace {

// Overrides only the preset's frame count and leaves its other options at their defaults. A failed
// preset is reported, and the sequence is still returned.
SyntheticSequence Sequence(const std::string& preset, int frames) {
  SyntheticSequence sequence;
  std::string error;
  PresetOptions options;
  options.frames = frames;
  EXPECT_TRUE(MakePreset(preset, options, &sequence, &error)) << error;
  return sequence;
}

TEST(SceneModel, TracksFeaturesAndLinksMatchTheSyntheticTracks) {
  const SyntheticSequence sequence = Sequence("sample", 15);
  TrackOptions track_options;
  track_options.noise_px = 0.3;
  // Lifetimes of 3 to 8 frames in a 15-frame shot make tracks start and end inside it, so the
  // links are tested at ends that are not the shot's ends.
  track_options.max_lifetime = 8;
  track_options.min_lifetime = 3;
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, track_options);
  CameraMotion model;
  ModelTruth truth;
  ModelOptions options;
  options.picture_folder = "shots";
  PopulateModel(sequence, tracks, options, &model, &truth);

  // Checked with ASSERT because frames[3] is read just below.
  ASSERT_EQ(model.GetFrameCount(), 15);
  EXPECT_EQ(model.motion_type, FREE_MOVE);
  EXPECT_EQ(model.frames[3]->image_file_name, "shots/frame0003.png");
  EXPECT_EQ(model.image_width, 640);
  ASSERT_EQ(model.linker->all_tracks.size(), tracks.size());
  EXPECT_EQ(model.linker->selected_tracks.size(), tracks.size());
  EXPECT_EQ(truth.track_points.size(), tracks.size());
  // Features are counted per frame and observations per track. The two totals meet at the end,
  // which shows any feature that no track accounts for.
  size_t features = 0;
  for (const VideoFrame* frame : model.frames) features += frame->features.size();
  size_t observations = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const MatchSet* track = model.linker->all_tracks[t];
    // The index must equal the position in all_tracks, since it is also used to look up a track's
    // entry in the truth's lists.
    EXPECT_EQ(track->index, static_cast<int>(t));
    EXPECT_EQ(track->state, 0);
    EXPECT_EQ(track->status, -1);
    ASSERT_EQ(track->GetObservationCount(), static_cast<int>(tracks[t].observations.size()));
    observations += tracks[t].observations.size();
    for (int i = 0; i < track->GetObservationCount(); ++i) {
      const TrackObservation* o = track->GetObservation(i);
      // Follows the link from the track's observation to the feature in its frame; the next check
      // follows it back.
      const FeaturePoint& f = model.frames[o->frame]->features[o->feature_index];
      EXPECT_EQ(f.track, track);
      EXPECT_EQ(f.x, tracks[t].observations[i].x);
      // The feature keeps the coordinate unrounded, the observation keeps it as a float, so the
      // comparison rounds first.
      EXPECT_EQ(o->x, static_cast<float>(f.x));
      const bool first = i == 0, last = i + 1 == track->GetObservationCount();
      // The links are feature indices within the neighbouring observation's frame, with -1 at
      // either end. A track seen as features 4, 7 and 2 has previous -1, 4, 7 and next 7, 2, -1.
      EXPECT_EQ(f.previous, first ? -1 : track->GetObservation(i - 1)->feature_index);
      EXPECT_EQ(f.next, last ? -1 : track->GetObservation(i + 1)->feature_index);
    }
  }
  EXPECT_EQ(features, observations);  // every feature belongs to exactly one observation
}

TEST(SceneModel, ModelProjectsTheTruthOntoTheExactObservations) {
  // The model's own projection (effective K, pose) must reproduce the kit's to rounding: this
  // ties the kit's pixel and camera conventions to the model's.
  for (const char* preset : {"sample", "zoom-ramp", "pan"}) {
    SCOPED_TRACE(preset);
    const SyntheticSequence sequence = Sequence(preset, 10);
    const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, TrackOptions());
    CameraMotion model;
    ModelTruth truth;
    ModelOptions options;
    // With true poses and points in the model and noise-free tracks, any remaining error comes
    // from a difference in conventions or from rounding.
    options.true_poses = true;
    options.true_points = true;
    PopulateModel(sequence, tracks, options, &model, &truth);
    EXPECT_EQ(model.motion_type, sequence.rotation_only ? ROTATION_ONLY : FREE_MOVE);
    for (const VideoFrame* frame : model.frames) {
      EXPECT_LT(frame->ComputeReprojectionRMSE(), 1e-9) << frame->image_file_name;
      // The frame number picks the matching true camera, so this also catches frames stored under
      // the wrong number.
      EXPECT_LT((frame->GetCameraCenter() - sequence.cameras[frame->frame_number].Centre()).norm(), 1e-12);
    }
    CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(EvaluateModel(model, truth, nullptr, &evaluation, &error)) << error;
    EXPECT_LT(evaluation.centre.max, 1e-12);
    EXPECT_LT(evaluation.rotation.max, 1e-9);
    EXPECT_LT(evaluation.focal.max, 1e-15);
    ASSERT_TRUE(evaluation.reprojection_rmse_px.has_value());
    // Floats between 512 and 1024 are spaced 2^-14 apart, about 6e-5, so rounding moves a
    // coordinate by at most about 3e-5 px. The per-frame check above can be far tighter because
    // the features are not rounded.
    EXPECT_LT(*evaluation.reprojection_rmse_px, 1e-4);  // observations are stored as float
    EXPECT_FALSE(evaluation.outliers.has_value());
  }
}

// With true_intrinsics off the model starts from a default focal length, 1.586 * 640 = 1015.04 px,
// the same in every frame, and from identity poses. The truth must still hold the growing focal
// length of the zoom, or later evaluations would compare the guess with itself.
TEST(SceneModel, DefaultIntrinsicsLeaveTheTruthAside) {
  const SyntheticSequence sequence = Sequence("zoom-ramp", 6);
  CameraMotion model;
  ModelTruth truth;
  ModelOptions options;
  options.true_intrinsics = false;
  PopulateModel(sequence, MakeTracks(sequence.scene, sequence.cameras, TrackOptions()), options, &model, &truth);
  for (const VideoFrame* frame : model.frames) {
    EXPECT_DOUBLE_EQ(frame->GetIntrinsicMatrix()(0, 0), 1.586 * 640);
    EXPECT_DOUBLE_EQ(frame->GetIntrinsicMatrix()(1, 2), 179.5);
    EXPECT_EQ(frame->pose, Eigen::Matrix4d::Identity());
  }
  EXPECT_GT(truth.cameras.back().K(0, 0), truth.cameras.front().K(0, 0));
  // Only the listed frames count as posed.
  CameraEvaluation evaluation;
  std::string error;
  // The poses are still the identity, so the checks cover the count and the flags, not the errors.
  const std::vector<int> posed = {0, 2};
  ASSERT_TRUE(EvaluateModel(model, truth, &posed, &evaluation, &error)) << error;
  EXPECT_EQ(evaluation.frames_posed, 2);
  EXPECT_TRUE(evaluation.frames[2].posed);
  EXPECT_FALSE(evaluation.frames[1].posed);
}

TEST(SceneModel, EvaluationScoresNoiseAndOutlierMarking) {
  const SyntheticSequence sequence = Sequence("sample", 12);
  TrackOptions track_options;
  track_options.noise_px = 0.5;
  track_options.outlier_fraction = 0.1;
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, track_options);
  CameraMotion model;
  ModelTruth truth;
  ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  PopulateModel(sequence, tracks, options, &model, &truth);
  // Mark every planted outlier, plus as many inlier tracks again.
  int planted = 0, extra = 0;
  // Needs its own pass: the second loop marks as many inliers as there are planted outliers, so
  // the planted count must be final before it starts.
  for (MatchSet* track : model.linker->all_tracks) {
    if (truth.track_outliers[track->index]) {
      // Status 3 is what the scoring must read as marked; a freshly populated track has -1.
      track->status = 3;
      ++planted;
    }
  }
  for (MatchSet* track : model.linker->all_tracks) {
    if (!truth.track_outliers[track->index] && extra < planted) {
      track->status = 3;
      ++extra;
    }
  }
  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(EvaluateModel(model, truth, nullptr, &evaluation, &error)) << error;
  // The score is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(evaluation.outliers.has_value());
  EXPECT_EQ(evaluation.outliers->planted, planted);
  EXPECT_DOUBLE_EQ(evaluation.outliers->recall, 1.0);
  // Half of the marked tracks are planted: with n planted and n extra, precision is n / (n + n) =
  // 0.5, while recall stays 1 because no planted track was missed.
  EXPECT_DOUBLE_EQ(evaluation.outliers->precision, 0.5);
  // Only the inlier tracks still have points: their error is the noise, sigma sqrt(2) in 2D.
  ASSERT_TRUE(evaluation.reprojection_rmse_px.has_value());
  // The mean squared distance is 0.25 in x plus 0.25 in y, so the expected figure is the root of
  // 0.5, about 0.707 px. The tolerance leaves room for the random sample; gross outliers in the
  // sum would push the figure past it.
  EXPECT_NEAR(*evaluation.reprojection_rmse_px, 0.5 * std::sqrt(2.0), 0.05);
}

}  // namespace
}  // namespace tirn::kit
