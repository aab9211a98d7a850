// Scenes for the single-frame solver steps.
#include "support/solve_scenes.h"

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"

namespace tirn::kit {

namespace {

// True only if the point projects into the image of each camera; an empty camera list accepts any
// point.
bool SeenByEveryCamera(const std::vector<Camera>& cameras, const Eigen::Vector3d& point) {
  for (const Camera& camera : cameras) {
    Eigen::Vector2d pixel;
    // Project has to come first, because it fills the pixel that InsideImage tests.
    if (!camera.Project(point, &pixel) || !camera.InsideImage(pixel)) return false;
  }
  return true;
}

}  // namespace

// Sets only these five values; everything else, including the seed and the box size, keeps the
// defaults of PointCloudSetup.
PointCloudSetup OrbitPointCloud(int points, int frames, double sweep_deg, double noise_px,
                               double outliers) {
  PointCloudSetup setup;
  setup.points = points;
  setup.path.frames = frames;
  setup.path.sweep_deg = sweep_deg;
  setup.tracks.noise_px = noise_px;
  setup.tracks.outlier_fraction = outliers;
  return setup;
}

void MakePointCloudSequence(const PointCloudSetup& setup, SyntheticSequence* sequence,
                            std::vector<SyntheticTrack>* tracks) {
  SyntheticSequence result;
  result.name = "point cloud";
  result.cameras = MakeCameraPath(setup.path, setup.intrinsics);
  result.rotation_only = setup.path.kind == PathKind::kPanTilt;
  // The points depend on the track seed, so the same setup gives the same cloud again.
  KitRandom random(HashInts(setup.tracks.seed, 17, 0));
  // Rejection sampling; a box that the cameras cannot see at all ends after a bounded search.
  for (int attempt = 0; static_cast<int>(result.scene.points.size()) < setup.points &&
                        attempt < 1000 * setup.points;
       ++attempt) {
    const Eigen::Vector3d offset(random.Uniform(-1.0, 1.0), random.Uniform(-1.0, 1.0),
                                 random.Uniform(-1.0, 1.0));
    // The offset scales each axis separately: 0.5 with a half size of 2 lands 1 unit from the
    // target.
    const Eigen::Vector3d point = setup.path.target + offset.cwiseProduct(setup.half_size);
    if (!SeenByEveryCamera(result.cameras, point)) continue;
    ScenePoint p;
    p.position = point;
    result.scene.points.push_back(p);
  }
  // The full diagonal of the box, whichever points were kept: half sizes 1, 2, 2 have norm 3 and
  // give 6.
  result.scene.size = 2.0 * setup.half_size.norm();
  // Free points hide nothing, so the kit's tracker sees each in every frame.
  *tracks = MakeTracks(result.scene, result.cameras, setup.tracks);
  *sequence = std::move(result);
}

// The sequence and tracks are locals that end with this call, so the model and truth must not
// point into them.
void LoadPointCloudScene(const PointCloudSetup& setup, const ModelOptions& options,
                         CameraMotion* model, ModelTruth* truth) {
  SyntheticSequence sequence;
  std::vector<SyntheticTrack> tracks;
  MakePointCloudSequence(setup, &sequence, &tracks);
  PopulateModel(sequence, tracks, options, model, truth);
}

PointCloudModel::PointCloudModel(const PointCloudSetup& setup, const ModelOptions& options)
    : model(std::make_unique<CameraMotion>()) {
  LoadPointCloudScene(setup, options, model.get(), &truth);
}

// Defined here, where CameraMotion is a complete type, as deleting the owned model requires.
PointCloudModel::~PointCloudModel() = default;

VideoFrame* PointCloudModel::frame(int index) const { return model->GetFrame(index); }

// Hands out the linker's own list, so changes made through it reach the model even though the
// method is const.
std::vector<MatchSet*>& PointCloudModel::tracks() const { return model->linker->all_tracks; }

// The track's index leads through track_points to its true point, so both indices must be in
// range. An error of 0.06 in a scene of size 6 gives 0.01.
double PointErrorRelative(const MatchSet& track, const ModelTruth& truth) {
  const Eigen::Vector3d& expected = truth.points[truth.track_points[track.index]];
  return (track.GetPoint() - expected).norm() / truth.scene_size;
}

}  // namespace tirn::kit
