// A kit scene placed in a project model with a disturbed start for bundle-adjustment tests and
// benchmarks: true cameras and points moved by known amounts, pixel noise, observation outliers,
// and the error figure a perfect adjustment reaches on that noise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "support/scene_model.h"

namespace tirn::kit {

enum class StartFocal {
  kTrue,       // every frame keeps its true focal length (focal known)
  kShared,     // one focal length for all frames: frame 0's, times the focal error
  kPerFrame,   // each frame's own true focal length times the focal error, as focal scales
};

struct PerturbedSceneOptions {
  std::string preset = "orbit";  // a kit preset of a freely moving camera
  int frames = 20;
  int tracks = 300;   // tracks kept, drawn at random (without lifetimes one per scene point)
  double noise_px = 1.0;
  int min_lifetime = 0;  // > 0: tracks end after a random number of frames in [min, max]
  int max_lifetime = 0;
  // Whole tracks made gross outliers by the kit (every observation moved 10 to 40 px).
  double outlier_track_fraction = 0.0;
  // Observations moved by a random distance in [outlier_min_px, outlier_max_px] in a random
  // direction; the tracks holding one count as planted outliers.
  double outlier_fraction = 0.0;
  double outlier_min_px = 60.0;
  double outlier_max_px = 100.0;
  // The disturbance of the start: every camera but frame 0's turned by a random axis and a
  // Gaussian angle, its centre and every point moved by a Gaussian of the given fraction of the
  // scene size per axis; the focal length multiplied by focal_error.
  double angle_sigma_deg = 1.5;
  double translation_fraction = 0.03;
  double point_fraction = 0.03;
  double focal_error = 1.10;
  StartFocal focal = StartFocal::kTrue;
  uint64_t seed = 7;
};

// The options with no disturbance: every camera and point at the truth, the noise aside.
PerturbedSceneOptions TrueStartOptions();

struct PerturbedScene {
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  ModelTruth truth;
  std::vector<int32_t> keys;  // every frame, in order
};

// Every track with a point gets status 2 (triangulated). Frame 0 keeps its true pose exactly,
// which fixes the position and orientation of the reconstruction.
PerturbedScene MakePerturbedScene(const PerturbedSceneOptions& options);

// `count` frame numbers spread evenly over 0 .. frames - 1, both ends included.
std::vector<int32_t> SpreadKeyFrames(int frames, int count);

// Grows a reconstruction as a solve does: forgets every camera but those of the first three keys
// and every point, triangulates the points of those three from their cameras, adjusts them with
// `adjust_start` (restoring outliers, 20 iterations), then adds the other keys one at a time with
// `add_key` (20 iterations). Returns the keys in the order they were added.
using AddKeyFunction = double (*)(StructureMotion* model, std::vector<int32_t>* keys,
                                  int32_t frame, int32_t iterations);
using GlobalAdjustFunction = double (*)(StructureMotion* model, const std::vector<int32_t>& keys,
                                        bool restore, int32_t iterations);
std::vector<int32_t> GrowFromFirstThreeKeys(CameraMotion& model, const std::vector<int32_t>& keys,
                                            GlobalAdjustFunction adjust_start,
                                            AddKeyFunction add_key);

// The root mean square reprojection distance that a least-squares fit of p parameters to N
// observations (2N coordinates) with Gaussian noise of deviation sigma leaves on average:
// sigma sqrt(2) sqrt(1 - p / 2N).
double NoiseFloorRmse(double sigma_px, int parameters, int observations);

// N and p of a global adjustment over the key list: tracks with a point seen in two or more
// keys, their observations in the keys, and 6 (n - 1) + 3 P + focal_parameters.
struct ProblemSize {
  int observations = 0;
  int tracks = 0;
  int parameters = 0;
};
ProblemSize GlobalProblemSize(const StructureMotion& model, const std::vector<int32_t>& keys,
                              int focal_parameters);

// The RMS pixel distance over the observations that GlobalProblemSize counts, from the model's
// cameras and points.
double KeyReprojectionRmse(const StructureMotion& model, const std::vector<int32_t>& keys);

// Errors of the listed frames against the truth, in the world of the reconstruction: the first
// key's pose is exact, so only the scale is free; it is fitted to the camera centres.
struct KeyErrors {
  double max_rotation_deg = 0.0;
  double max_centre_error = 0.0;    // relative to the length of the true camera path
  double max_centre_error_scene = 0.0;  // relative to the scene size
  double max_focal_error = 0.0;     // relative
  double scale = 1.0;               // reconstruction to truth
};
KeyErrors MeasureKeyErrors(const CameraMotion& model, const ModelTruth& truth,
                           const std::vector<int32_t>& keys);

// Planted outlier tracks marked as outliers (status 3), and clean tracks marked all the same.
struct OutlierFlags {
  int planted = 0;
  int planted_marked = 0;
  int clean = 0;
  int clean_marked = 0;
};
OutlierFlags CountOutlierFlags(const CameraMotion& model, const ModelTruth& truth);

}  // namespace tirn::kit
