// Fills a project model from a synthetic sequence and scores a model against the truth.
#include "support/scene_model.h"

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn::kit {

// Works in a fixed order: frames, then tracks with their features, then intrinsics and poses. Each
// track's `point` must be a valid index into sequence.scene.points when true points are requested.
// The truth is gathered locally and moved out at the end.
void PopulateModel(const SyntheticSequence& sequence, const std::vector<SyntheticTrack>& tracks,
                   const ModelOptions& options, CameraMotion* model, ModelTruth* truth) {
  const std::vector<Camera>& cameras = sequence.cameras;
  const int count = static_cast<int>(cameras.size());
  model->CreateFrames(count);  // also clears the automatic tracks
  model->motion_type = sequence.rotation_only ? ROTATION_ONLY : FREE_MOVE;
  model->sequence_pattern = count > 0 ? cameras[0].name : std::string();
  model->first_frame = 0;
  // An empty sequence gives -1, so the range from first_frame to last_frame is empty.
  model->last_frame = count - 1;
  model->frame_step = 1;
  model->image_width = count > 0 ? cameras[0].width : 0;
  model->image_height = count > 0 ? cameras[0].height : 0;

  ModelTruth result;
  result.cameras = cameras;
  result.scene_size = sequence.scene.size;
  result.rotation_only = sequence.rotation_only;
  for (const ScenePoint& p : sequence.scene.points) result.points.push_back(p.position);

  for (const SyntheticTrack& synthetic : tracks) {
    auto* track = new SIFTMatchSet(model);
    // The index is the track's place in all_tracks and, as that list starts empty, also in the
    // truth's track_points and track_outliers. EvaluateModel uses it to look up planted outliers.
    track->index = static_cast<int32_t>(model->linker->all_tracks.size());
    track->state = 0;
    if (options.true_points) track->SetPoint(sequence.scene.points[synthetic.point].position, 2);
    // -2 rather than -1, because an observation in frame 0 compares against -1 and would otherwise
    // be linked to a feature that does not exist.
    int32_t previous_index = -1, previous_frame = -2;
    for (const SyntheticObservation& o : synthetic.observations) {
      VideoFrame* frame = model->frames[o.frame];
      // Read before AddFeature, so it is the slot the new feature will take.
      const int32_t index = static_cast<int32_t>(frame->features.size());
      FeaturePoint feature(o.x, o.y);
      feature.track = track;
      // Observations in frames 3, 4 and 6 link 3 with 4, and 6 starts a new chain. This needs them
      // in ascending frame order.
      if (previous_frame == o.frame - 1) {  // links join consecutive frames only
        feature.previous = previous_index;
        model->frames[o.frame - 1]->features[previous_index].next = index;
      }
      frame->AddFeature(feature);
      TrackObservation observation;
      observation.frame = o.frame;
      observation.feature_index = index;
      observation.x = static_cast<float>(o.x);
      observation.y = static_cast<float>(o.y);
      track->AddObservation(observation);
      previous_index = index;
      previous_frame = o.frame;
    }
    model->linker->all_tracks.push_back(track);
    model->linker->selected_tracks.push_back(track);
    result.track_points.push_back(synthetic.point);
    result.track_outliers.push_back(synthetic.outlier);
  }

  if (options.true_intrinsics && count > 0) {
    model->SetIntrinsicMatrix(cameras[0].K);
    model->focal_scale = 1.0;
  } else {
    model->SetDefaultIntrinsics();
  }
  // Read after the branch above, so it holds whichever intrinsics were chosen.
  const Eigen::Matrix3d shared = model->GetIntrinsicMatrix();
  for (int f = 0; f < count; ++f) {
    VideoFrame* frame = model->frames[f];
    frame->image_file_name =
        options.picture_folder.empty() ? cameras[f].name : (options.picture_folder / cameras[f].name).string();
    frame->width = cameras[f].width;
    frame->height = cameras[f].height;
    // Must follow the loop that adds the features, or there would be none to refresh. True
    // intrinsics are set per frame, so a zoom keeps its changing focal length.
    frame->SetIntrinsicMatrix(options.true_intrinsics ? cameras[f].K : shared);  // refreshes features
    if (options.true_poses) {
      frame->SetPose(cameras[f].R, cameras[f].t);
      frame->SetInversePose(cameras[f].R.transpose(), cameras[f].Centre());
    }
  }
  *truth = std::move(result);
}

// Wraps the positions in a stand-alone rotation-only sequence and passes it to PopulateModel. A
// frame without a position leaves a gap, which also breaks the feature links there.
void PopulateModelFromPositions(
    int frames, int tracks,
    const std::function<std::optional<Eigen::Vector2d>(int track, int frame)>& position,
    CameraMotion* model) {
  SyntheticSequence sequence;
  sequence.rotation_only = true;
  for (int f = 0; f < frames; ++f) {
    Camera camera;
    camera.name = "frame" + std::to_string(f) + ".png";
    camera.width = 640;
    camera.height = 360;
    sequence.cameras.push_back(camera);
  }
  std::vector<SyntheticTrack> list;
  for (int t = 0; t < tracks; ++t) {
    SyntheticTrack track;
    track.point = t;
    for (int f = 0; f < frames; ++f) {
      const std::optional<Eigen::Vector2d> p = position(t, f);
      if (!p) continue;
      SyntheticObservation o;
      o.frame = f;
      o.x = p->x();
      o.y = p->y();
      track.observations.push_back(o);
    }
    list.push_back(track);
    // A placeholder at the origin for each track, so that track.point = t is a valid index.
    sequence.scene.points.push_back({});
  }
  ModelOptions options;
  options.true_intrinsics = false;
  ModelTruth truth;
  PopulateModel(sequence, list, options, model, &truth);
}

std::vector<Camera> ModelCameras(const CameraMotion& model) {
  std::vector<Camera> cameras;
  for (const VideoFrame* frame : model.frames) {
    Camera camera;
    // Drops the folder that PopulateModel may have put in front, giving back the bare name the
    // truth cameras carry.
    camera.name = std::filesystem::path(frame->image_file_name).filename().string();
    camera.width = frame->width;
    camera.height = frame->height;
    camera.K = frame->GetIntrinsicMatrix();
    camera.R = frame->GetRotation();
    camera.t = frame->GetTranslation();
    cameras.push_back(camera);
  }
  return cameras;
}

// A null posed_frames scores every frame; otherwise indices outside the model are ignored.
// *evaluation is written only on success.
bool EvaluateModel(const CameraMotion& model, const ModelTruth& truth,
                   const std::vector<int>* posed_frames, CameraEvaluation* evaluation,
                   std::string* error) {
  const std::vector<Camera> all = ModelCameras(model);
  std::vector<Camera> estimate;
  if (posed_frames) {
    for (int f : *posed_frames) {
      if (f >= 0 && f < static_cast<int>(all.size())) estimate.push_back(all[f]);
    }
  } else {
    estimate = all;
  }
  EvaluationOptions options;
  options.rotation_only = truth.rotation_only;
  options.scene_size = truth.scene_size;
  CameraEvaluation result;
  if (!EvaluateCameras(truth.cameras, estimate, options, &result, error)) return false;

  std::vector<Eigen::Vector3d> points;
  std::vector<PointObservation> observations;
  std::vector<bool> planted, marked;
  for (const MatchSet* track : model.linker->all_tracks) {
    if (track->index < 0 || track->index >= static_cast<int>(truth.track_outliers.size())) continue;
    planted.push_back(truth.track_outliers[track->index]);
    // Recorded before the point test, so an outlier track that has no point still counts in the
    // outlier score.
    marked.push_back(track->status == 3);
    if (!track->HasPoint()) continue;
    // Tracks without a point are skipped, so observations refer to this dense index and not to
    // track->index.
    const int point = static_cast<int>(points.size());
    points.push_back(track->GetPoint());
    for (int32_t i = 0; i < track->GetObservationCount(); ++i) {
      const TrackObservation* o = track->GetObservation(i);
      observations.push_back({o->frame, point, o->x, o->y});
    }
  }
  // Takes all cameras, not the posed subset, because observations carry frame numbers that index
  // the full list.
  result.reprojection_rmse_px = ReprojectionRmse(all, points, observations);
  bool any_planted = false;
  for (bool p : planted) any_planted = any_planted || p;
  // Without planted outliers there is nothing to score, and result.outliers keeps its initial
  // state.
  if (any_planted) {
    OutlierScore score;
    ScoreOutliers(planted, marked, &score);
    result.outliers = score;
  }
  *evaluation = std::move(result);
  return true;
}

}  // namespace tirn::kit
