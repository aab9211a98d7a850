// A kit scene in a model with a disturbed start, and the figures bundle-adjustment tests judge by.
#include "support/perturbed_scene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/triangulation_new_points.h"
#include "support/kit_random.h"
#include "support/scene_kit.h"
#include "support/scene_tracks.h"

namespace tirn::kit {

namespace {

// Builds a model whose true answer is known, disturbs its start by seeded random amounts and
// measures how near an adjustment comes to the truth. MakePerturbedScene goes from preset to
// tracks to model, then moves cameras, points and focal length while the returned truth serves as
// the reference. One generator serves the track choice, the planted outliers and the disturbance
// in turn, so an added or reordered draw changes what is drawn later for the same seed.
constexpr double kPerturbPi = 3.14159265358979323846;

Eigen::Vector3d GaussianVector(KitRandom& random, double sigma) {
  return {sigma * random.Normal(), sigma * random.Normal(), sigma * random.Normal()};
}

// Keeps `count` tracks drawn at random, in their original order.
std::vector<SyntheticTrack> KeepRandomTracks(std::vector<SyntheticTrack> tracks, int count,
                                             KitRandom& random) {
  if (count <= 0 || count >= static_cast<int>(tracks.size())) return tracks;
  std::vector<int> order(tracks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // A Fisher-Yates shuffle of the indices. Cutting the list to its first entries then gives a
  // random choice without repeats, so no track is moved from twice.
  for (int i = static_cast<int>(order.size()) - 1; i > 0; --i)
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(random.Index(i + 1))]);
  order.resize(static_cast<size_t>(count));
  std::sort(order.begin(), order.end());
  std::vector<SyntheticTrack> kept;
  for (int i : order) kept.push_back(std::move(tracks[static_cast<size_t>(i)]));
  return kept;
}

void PlantOutlierObservations(std::vector<SyntheticTrack>& tracks,
                              const PerturbedSceneOptions& options, KitRandom& random) {
  // Returning here draws nothing, so the later disturbance follows straight on from the track
  // choice.
  if (options.outlier_fraction <= 0.0) return;
  for (SyntheticTrack& track : tracks) {
    for (SyntheticObservation& o : track.observations) {
      if (random.Uniform() >= options.outlier_fraction) continue;
      const double angle = random.Uniform(0.0, 2.0 * kPerturbPi);
      const double distance = random.Uniform(options.outlier_min_px, options.outlier_max_px);
      o.x += distance * std::cos(angle);
      o.y += distance * std::sin(angle);
      track.outlier = true;
    }
  }
}

}  // namespace

// Pixel noise keeps its default. So does focal_error, without effect, because focal is still kTrue
// and MakePerturbedScene then skips the focal step.
PerturbedSceneOptions TrueStartOptions() {
  PerturbedSceneOptions options;
  options.angle_sigma_deg = 0.0;
  options.translation_fraction = 0.0;
  options.point_fraction = 0.0;
  return options;
}

PerturbedScene MakePerturbedScene(const PerturbedSceneOptions& options) {
  SyntheticSequence sequence;
  PresetOptions preset;
  preset.frames = options.frames;
  std::string error;
  if (!MakePreset(options.preset, preset, &sequence, &error)) throw std::invalid_argument(error);

  TrackOptions track_options;
  track_options.noise_px = options.noise_px;
  track_options.min_lifetime = options.min_lifetime;
  track_options.max_lifetime = options.max_lifetime;
  track_options.outlier_fraction = options.outlier_track_fraction;
  track_options.seed = options.seed;
  // The derived seed differs from the one given to MakeTracks: seed 7 gives 7 * 7919 + 17 = 55450.
  KitRandom random(options.seed * 7919 + 17);
  std::vector<SyntheticTrack> tracks = KeepRandomTracks(
      MakeTracks(sequence.scene, sequence.cameras, track_options), options.tracks, random);
  PlantOutlierObservations(tracks, options, random);

  PerturbedScene result;
  ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  PopulateModel(sequence, tracks, model_options, result.model.get(), &result.truth);
  CameraMotion& model = *result.model;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) result.keys.push_back(f);

  const double size = result.truth.scene_size;
  for (int32_t f = 1; f < model.GetFrameCount(); ++f) {
    VideoFrame* frame = model.GetFrame(f);
    const Eigen::Vector3d axis = GaussianVector(random, 1.0).normalized();
    const double angle = options.angle_sigma_deg * kPerturbPi / 180.0 * random.Normal();
    // The turn multiplies the world-to-camera rotation from the left, so its axis is in camera
    // coordinates. The centre is moved separately and is not swung by the turn.
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(angle, axis).toRotationMatrix() * frame->GetRotation();
    const Eigen::Vector3d centre =
        frame->GetCameraCenter() + GaussianVector(random, options.translation_fraction * size);
    // Pose and inverse pose are set separately and must describe the same camera: -r * centre is
    // the translation one way, the centre itself the other way.
    frame->SetPose(r, -r * centre);
    frame->SetInversePose(r.transpose(), centre);
  }
  for (MatchSet* track : model.linker->all_tracks)
    track->SetPoint(track->GetPoint() + GaussianVector(random, options.point_fraction * size), 2);

  if (options.focal != StartFocal::kTrue) {
    Eigen::Matrix3d shared = result.truth.cameras[0].K;
    // The entries that carry the focal length are scaled, the skew term among them; the principal
    // point keeps its true place.
    shared(0, 0) *= options.focal_error;
    shared(0, 1) *= options.focal_error;
    shared(1, 1) *= options.focal_error;
    model.SetIntrinsicMatrix(shared);
    model.focal_scale = 1.0;
    for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
      VideoFrame* frame = model.GetFrame(f);
      frame->SetIntrinsicMatrix(shared);
      if (options.focal == StartFocal::kPerFrame) {
        // The shared matrix already holds the focal error, so the scale is the true ratio alone.
        // With 1000 in frame 0, 1200 here and an error of 1.1, 1100 * 1.2 = 1320, which is 1.1
        // times 1200.
        frame->focal_scale = result.truth.cameras[static_cast<size_t>(f)].K(0, 0) /
                             result.truth.cameras[0].K(0, 0);
        frame->UpdateNormalizedCoordinates();
      }
    }
  }
  return result;
}

std::vector<int32_t> SpreadKeyFrames(int frames, int count) {
  std::vector<int32_t> keys;
  // Rounds to the nearest frame: 20 frames and 5 keys give 0, 4.75, 9.5, 14.25 and 19, hence 0, 5,
  // 10, 14 and 19. The max avoids a division by 0 for a single key, which is frame 0. A count
  // above the number of frames repeats some.
  for (int i = 0; i < count; ++i)
    keys.push_back(static_cast<int32_t>(std::lround(i * (frames - 1.0) / std::max(1, count - 1))));
  return keys;
}

std::vector<int32_t> GrowFromFirstThreeKeys(CameraMotion& model, const std::vector<int32_t>& keys,
                                            GlobalAdjustFunction adjust_start,
                                            AddKeyFunction add_key) {
  std::vector<int32_t> placed(keys.begin(), keys.begin() + std::min<size_t>(3, keys.size()));
  // Frames in no key list are reset too, so no pose outside the starting keys carries over.
  for (int32_t f = 0; f < model.GetFrameCount(); ++f)
    if (std::find(placed.begin(), placed.end(), f) == placed.end())
      model.GetFrame(f)->ResetTransforms();
  for (MatchSet* track : model.linker->all_tracks) track->ResetStatus();
  for (size_t i = 1; i < placed.size(); ++i)
    TriangulateNewPoints(&model, placed[i], placed[i - 1], model.GetFrame(placed[i])->pose,
                         model.GetFrame(placed[i - 1])->pose);
  adjust_start(&model, placed, true, 20);
  // This loop does not append to placed: add_key gets its address and has to extend it, and the
  // returned order relies on that.
  for (size_t i = placed.size(); i < keys.size(); ++i) add_key(&model, &placed, keys[i], 20);
  return placed;
}

// Needs at least one observation and no more parameters than 2N, or the root has no real value.
// With sigma 1, 1000 parameters and 4000 observations it is sqrt(2) * sqrt(1 - 1000 / 8000), about
// 1.32 px.
double NoiseFloorRmse(double sigma_px, int parameters, int observations) {
  return sigma_px * std::sqrt(2.0) *
         std::sqrt(1.0 - static_cast<double>(parameters) / (2.0 * observations));
}

ProblemSize GlobalProblemSize(const StructureMotion& model, const std::vector<int32_t>& keys,
                              int focal_parameters) {
  ProblemSize size;
  auto count = [&](const MatchSet* track) {
    if (!track->HasPoint()) return;
    const int seen = track->CountObservedFrames(keys);
    // One view gives two measurements for a point's three coordinates, so such a track adds
    // neither observations nor parameters.
    if (seen < 2) return;
    ++size.tracks;
    size.observations += seen;
  };
  for (const MatchSet* track : model.linker->selected_tracks) count(track);
  for (const MatchSet* track : model.manual_tracks) count(track);
  // One camera is held fixed, hence one key fewer: 20 keys, 300 tracks and one focal parameter
  // give 6 * 19 + 3 * 300 + 1 = 1015.
  size.parameters =
      6 * (static_cast<int>(keys.size()) - 1) + 3 * size.tracks + focal_parameters;
  return size;
}

double KeyReprojectionRmse(const StructureMotion& model, const std::vector<int32_t>& keys) {
  double sum = 0.0;
  int count = 0;
  for (const MatchSet* track : model.linker->selected_tracks) {
    if (!track->HasPoint() || track->CountObservedFrames(keys) < 2) continue;
    for (int32_t key : keys) {
      const int32_t index = track->GetFeatureIndex(key);
      if (index < 0) continue;
      const VideoFrame* frame = model.GetFrame(key);
      const double e = frame->ComputeReprojectionError(frame->features[static_cast<size_t>(index)]);
      sum += e * e;
      ++count;
    }
  }
  // Needs at least one counted observation, because the mean divides by their number.
  return std::sqrt(sum / count);
}

KeyErrors MeasureKeyErrors(const CameraMotion& model, const ModelTruth& truth,
                           const std::vector<int32_t>& keys) {
  KeyErrors errors;
  // Keys may come in the order they were added; sorted, they make the path length follow the
  // frames and the earliest one the origin. The list must not be empty.
  std::vector<int32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  const Eigen::Vector3d origin_true = truth.cameras[static_cast<size_t>(sorted[0])].Centre();
  const Eigen::Vector3d origin_est = model.GetFrame(sorted[0])->GetCameraCenter();
  double dot = 0.0, norm = 0.0, path = 0.0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Eigen::Vector3d dt = truth.cameras[static_cast<size_t>(sorted[i])].Centre() - origin_true;
    const Eigen::Vector3d de = model.GetFrame(sorted[i])->GetCameraCenter() - origin_est;
    dot += dt.dot(de);
    norm += de.squaredNorm();
    if (i > 0)
      path += (truth.cameras[static_cast<size_t>(sorted[i])].Centre() -
               truth.cameras[static_cast<size_t>(sorted[i - 1])].Centre())
                  .norm();
  }
  // The least-squares scale: the s that minimises the sum of |dt - s de|^2 is sum(dt.de) /
  // sum(de.de). A reconstruction twice the true size gives 2 / 4 = 0.5. If no estimated centre
  // differs from the origin, the scale stays 1.
  errors.scale = norm > 0.0 ? dot / norm : 1.0;
  for (int32_t f : sorted) {
    const Camera& camera = truth.cameras[static_cast<size_t>(f)];
    const VideoFrame* frame = model.GetFrame(f);
    errors.max_rotation_deg = std::max(
        errors.max_rotation_deg, RotationAngleDeg(frame->GetRotation() * camera.R.transpose()));
    const Eigen::Vector3d centre =
        origin_true + errors.scale * (frame->GetCameraCenter() - origin_est);
    const double distance = (centre - camera.Centre()).norm();
    errors.max_centre_error = std::max(errors.max_centre_error, distance / path);
    errors.max_centre_error_scene =
        std::max(errors.max_centre_error_scene, distance / truth.scene_size);
    errors.max_focal_error =
        std::max(errors.max_focal_error,
                 std::fabs(frame->GetIntrinsicMatrix()(0, 0) - camera.K(0, 0)) / camera.K(0, 0));
  }
  return errors;
}

OutlierFlags CountOutlierFlags(const CameraMotion& model, const ModelTruth& truth) {
  OutlierFlags flags;
  for (const MatchSet* track : model.linker->all_tracks) {
    // The truth is looked up by the track's own index, not by its position in all_tracks.
    const bool planted = truth.track_outliers[static_cast<size_t>(track->index)];
    const bool marked = track->status == 3;
    (planted ? flags.planted : flags.clean) += 1;
    (planted ? flags.planted_marked : flags.clean_marked) += marked ? 1 : 0;
  }
  return flags;
}

}  // namespace tirn::kit
