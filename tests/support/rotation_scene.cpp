// A rotating camera's project model as the rotating-camera solve holds it after self-calibration.
#include "support/rotation_scene.h"

#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"

namespace tirn::kit {

// Builds models of a camera turning about a fixed centre, disturbs them, and measures their fit in
// pixels. MakeRotationModel leaves exact rotations with points on the plane z = 1 of the first
// camera. ToHomographyForm rewrites that state as homographies from the first frame's pixels, so
// it must run while the points are still such rays. The Disturb functions then move the later keys
// and the points off the truth; each has a Measure function for its form.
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
  // The ramp multiplies the preset's own focal lengths and must come before MakeTracks, which gets
  // these cameras. With focal_ramp 0.5 and 5 frames, frame 2 has s = 0.5 and factor 1.25.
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
    // Subtracting the shared centre leaves only a direction: a camera that just turns cannot see
    // depth.
    const Eigen::Vector3d ray = first.R * (track->GetPoint() - centre);
    // Written as a negated test so that NaN fails too; the division below needs z > 0.
    if (!(ray.z() > 0.0)) {
      *error = "a tracked point lies behind the first frame";
      return false;
    }
    // A ray (2, 1, 4) is stored as (0.5, 0.25, 1).
    track->SetPoint(ray / ray.z(), 2);
  }
  for (size_t f = 0; f < sequence.cameras.size(); ++f) {
    // Rotations are taken relative to the first camera, matching the points, which are now in its
    // frame.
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
  for (VideoFrame* frame : model->frames) {
    const Eigen::Matrix3d H = frame->GetIntrinsicMatrix() * frame->GetRotation() * K0_inverse;
    // Fixes the free scale, leaving eight entries that vary; DisturbHomographies and
    // MeasureHomographyFit count on it.
    frame->accumulated_transform = H / H(2, 2);
  }
  // The reference frame's is the identity exactly, as the solve sets it.
  model->frames[0]->accumulated_transform.setIdentity();
  for (MatchSet* track : model->linker->all_tracks) {
    // K0 turns the ray into the first frame's pixel, the input the homographies expect.
    const Eigen::Vector3d pixel = K0 * track->GetPoint();
    track->SetPoint(pixel / pixel.z(), track->status);
  }
}

namespace {

void DisturbPlanePoints(CameraMotion* model, double sigma, KitRandom& random) {
  for (MatchSet* track : model->linker->all_tracks) {
    if (!track->HasPoint()) continue;
    // Sigma is in the units of the current form: focal lengths for rays, pixels after
    // ToHomographyForm. The third coordinate stays 1.
    const Eigen::Vector3d moved(track->X + sigma * random.Normal(), track->Y + sigma * random.Normal(),
                                1.0);
    track->SetPoint(moved, track->status);
  }
}

// Visits every observation in the keys of a track with a point seen in two or more keys.
template <class Visit>
KeyFit MeasureKeyFit(const CameraMotion& model, const std::vector<int32_t>& keys, Visit error_of) {
  KeyFit fit;
  double sum = 0.0;
  for (const MatchSet* track : model.linker->selected_tracks) {
    if (!track->HasPoint() || track->CountObservedFrames(keys) < 2) continue;
    ++fit.tracks;
    for (int32_t key : keys) {
      const int32_t index = track->GetFeatureIndex(key);
      if (index < 0) continue;
      const VideoFrame& frame = *model.frames[static_cast<size_t>(key)];
      const double e = error_of(frame, frame.features[static_cast<size_t>(index)], *track);
      sum += e * e;
      ++fit.observations;
    }
  }
  // Root mean square of distances, not of single coordinates: errors 3 and 4 give sqrt(25 / 2) =
  // 3.54. Zero observations also give 0, so check the count before trusting a low figure.
  fit.rmse_px = fit.observations > 0 ? std::sqrt(sum / fit.observations) : 0.0;
  return fit;
}

}  // namespace

void DisturbRotations(CameraMotion* model, const std::vector<int32_t>& keys, double angle_deg,
                      double point_sigma, uint64_t seed) {
  KitRandom random(seed);
  // The first key stays untouched as the reference.
  for (size_t k = 1; k < keys.size(); ++k) {
    VideoFrame* frame = model->frames[static_cast<size_t>(keys[k])];
    // Three normal draws favour no direction; the angle is the same for every key.
    const Eigen::Vector3d axis(random.Normal(), random.Normal(), random.Normal());
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(angle_deg * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    frame->SetRotation(turn * frame->GetRotation());
  }
  DisturbPlanePoints(model, point_sigma, random);
}

void DisturbHomographies(CameraMotion* model, const std::vector<int32_t>& keys, double relative,
                         double point_sigma, uint64_t seed) {
  KitRandom random(seed);
  for (size_t k = 1; k < keys.size(); ++k) {
    Eigen::Matrix3d& H = model->frames[static_cast<size_t>(keys[k])]->accumulated_transform;
    // Row by row, i = 5 is H(1, 2); stopping at 7 spares H(2, 2). Noise is relative, so zero
    // entries stay zero.
    for (int i = 0; i < 8; ++i) H(i / 3, i % 3) *= 1.0 + relative * random.Normal();
  }
  DisturbPlanePoints(model, point_sigma, random);
}

KeyFit MeasureRotationFit(const CameraMotion& model, const std::vector<int32_t>& keys) {
  return MeasureKeyFit(model, keys, [](const VideoFrame& frame, const FeaturePoint& feature,
                                       const MatchSet&) {
    return frame.ComputeReprojectionError(feature);
  });
}

KeyFit MeasureHomographyFit(const CameraMotion& model, const std::vector<int32_t>& keys) {
  return MeasureKeyFit(model, keys, [](const VideoFrame& frame, const FeaturePoint& feature,
                                       const MatchSet& track) {
    Eigen::Matrix3d H = frame.accumulated_transform;
    // Pins the scale on a copy; the model is left unchanged.
    H(2, 2) = 1.0;
    const Eigen::Vector3d q = H * Eigen::Vector3d(track.X, track.Y, 1.0);
    return (q.hnormalized() - Eigen::Vector2d(feature.x, feature.y)).norm();
  });
}

double RotationErrorDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  // Equal rotations give the identity here, hence no angle.
  return RotationAngleDeg(a.transpose() * b);
}

}  // namespace tirn::kit
