// A rotating camera's project model as the rotating-camera solve holds it after self-calibration.
#include "support/rotation_scene.h"

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn::kit {

bool MakeRotationModel(const RotationSceneOptions& options, CameraMotion* model,
                       RotationScene* scene, std::string* error) {
  SyntheticSequence sequence;
  PresetOptions preset;
  preset.frames = options.frames;
  preset.seed = options.seed;
  if (!MakePreset(options.preset, preset, &sequence, error)) return false;
  if (!sequence.rotation_only || sequence.cameras.empty()) {
    *error = "preset " + options.preset + " does not turn about a fixed centre";
    return false;
  }
  for (size_t f = 0; f < sequence.cameras.size(); ++f) {
    const double s = sequence.cameras.size() > 1
                         ? static_cast<double>(f) / static_cast<double>(sequence.cameras.size() - 1)
                         : 0.0;
    Eigen::Matrix3d& K = sequence.cameras[f].K;
    const double factor = 1.0 + options.focal_ramp * s;
    K(0, 0) *= factor;
    K(0, 1) *= factor;
    K(1, 1) *= factor;
  }
  TrackOptions tracks;
  tracks.noise_px = options.noise_px;
  tracks.outlier_fraction = options.outlier_fraction;
  tracks.seed = options.seed;
  ModelOptions model_options;
  model_options.true_points = true;
  RotationScene result;
  PopulateModel(sequence, MakeTracks(sequence.scene, sequence.cameras, tracks), model_options,
                model, &result.truth);

  const Camera& first = sequence.cameras[0];
  const Eigen::Vector3d centre = first.Centre();
  for (MatchSet* track : model->linker->all_tracks) {
    const Eigen::Vector3d ray = first.R * (track->GetPoint() - centre);
    if (!(ray.z() > 0.0)) {
      *error = "a tracked point lies behind the first frame";
      return false;
    }
    track->SetPoint(ray / ray.z(), 2);
  }
  for (size_t f = 0; f < sequence.cameras.size(); ++f) {
    const Eigen::Matrix3d R = sequence.cameras[f].R * first.R.transpose();
    VideoFrame* frame = model->frames[f];
    frame->SetPose(R, Eigen::Vector3d::Zero());
    frame->SetInversePose(R.transpose(), Eigen::Vector3d::Zero());
    result.rotations.push_back(R);
  }
  *scene = std::move(result);
  return true;
}

void ToHomographyForm(CameraMotion* model) {
  const Eigen::Matrix3d K0 = model->frames[0]->GetIntrinsicMatrix();
  const Eigen::Matrix3d K0_inverse = K0.inverse();
  for (VideoFrame* frame : model->frames)
    frame->accumulated_transform = frame->GetIntrinsicMatrix() * frame->GetRotation() * K0_inverse;
  // The reference frame's is the identity exactly, as the solve sets it.
  model->frames[0]->accumulated_transform.setIdentity();
  for (MatchSet* track : model->linker->all_tracks) {
    const Eigen::Vector3d pixel = K0 * track->GetPoint();
    track->SetPoint(pixel / pixel.z(), track->status);
  }
}

double RotationErrorDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return RotationAngleDeg(a.transpose() * b);
}

}  // namespace tirn::kit
