// Scores an estimated camera path against ground truth: similarity alignment (Umeyama, or
// rotation only for a rotating camera), per-frame centre, rotation and focal errors, frames posed,
// reprojection RMSE and the precision and recall of outlier marking.
#pragma once

#include <Eigen/Geometry>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/pinhole_camera.h"

namespace tirn::kit {

// x -> scale * rotation * x + translation
struct Similarity {
  double scale = 1.0;
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  Eigen::Vector3d Apply(const Eigen::Vector3d& x) const { return scale * rotation * x + translation; }
};

// The similarity minimising sum |to_i - S(from_i)|^2 (Umeyama 1991). False, with `out` unchanged,
// when the sets differ in size, are empty, or either is collinear (rotation about the line free).
bool UmeyamaSimilarity(const std::vector<Eigen::Vector3d>& from,
                       const std::vector<Eigen::Vector3d>& to, Similarity* out);

// The rotation Q minimising sum |truth_i - estimated_i Q^T|_F: Q maps the estimate's world into
// the truth's when both hold world-to-camera rotations of the same frames.
Eigen::Matrix3d AlignOrientations(const std::vector<Eigen::Matrix3d>& estimated,
                                  const std::vector<Eigen::Matrix3d>& truth);

// Moves a camera from the estimate's world into the truth's: X_truth = S(X_estimate).
Camera TransformCamera(const Camera& camera, const Similarity& similarity);

enum class Alignment {
  kSimilarity,                  // Umeyama on the camera centres
  kSimilarityFromOrientations,  // centres collinear: rotation from the orientations, then scale
  kRotationOnly,                // rotating camera: rotation from the orientations, no scale
};
const char* AlignmentName(Alignment alignment);

struct FrameEvaluation {
  std::string name;
  bool posed = false;
  double centre_error = 0.0;        // distance between centres / scene size
  double rotation_error_deg = 0.0;  // geodesic angle between the rotations
  double focal_error = 0.0;         // |fx - fx_true| / fx_true
};

struct ErrorSummary {
  int count = 0;
  double mean = 0.0;
  double median = 0.0;
  double max = 0.0;
};
ErrorSummary Summarise(std::vector<double> values);

struct OutlierScore {
  int planted = 0;
  int marked = 0;
  int both = 0;
  double precision = 1.0;  // both / marked (1 when nothing is marked)
  double recall = 1.0;     // both / planted (1 when nothing is planted)
};
// One entry per track in both vectors; false when their sizes differ.
bool ScoreOutliers(const std::vector<bool>& planted, const std::vector<bool>& marked,
                   OutlierScore* score);

struct PointObservation {
  int camera = 0;
  int point = 0;
  double x = 0.0;
  double y = 0.0;
};
// RMS pixel distance between observations and projected points; observations of a point behind
// its camera or with an index out of range are skipped. Empty when nothing was measured.
std::optional<double> ReprojectionRmse(const std::vector<Camera>& cameras,
                                       const std::vector<Eigen::Vector3d>& points,
                                       const std::vector<PointObservation>& observations);

struct EvaluationOptions {
  bool rotation_only = false;
  double scene_size = 0.0;  // > 0: given; otherwise the diagonal of the true camera centres' box
  // For a camera that keeps its viewing direction (a truck, a push) solved at a focal length the
  // pictures leave open: the depth stretch that focal length brings, and for focal lengths open
  // along a push the respacing of its line that they bring, are undone before aligning.
  bool undo_focal_stretch = false;
};

struct CameraEvaluation {
  Alignment alignment = Alignment::kSimilarity;
  Similarity similarity;          // estimate world -> truth world
  double scene_size = 1.0;
  std::string scene_size_source;  // "given", "camera path" or "unit: the cameras share one centre"
  std::vector<FrameEvaluation> frames;  // in ground-truth order
  int frames_total = 0;
  int frames_posed = 0;
  ErrorSummary centre;
  ErrorSummary rotation;
  ErrorSummary focal;
  std::optional<double> reprojection_rmse_px;  // filled by callers that have points
  std::optional<OutlierScore> outliers;        // filled by callers that planted outliers
};

// Estimated frames are matched to true ones by name; a true frame without an estimate counts as
// not posed. Fails on an estimated frame that is not in the truth, on a picture size that
// differs, or when no frame is posed.
bool EvaluateCameras(const std::vector<Camera>& truth, const std::vector<Camera>& estimate,
                     const EvaluationOptions& options, CameraEvaluation* evaluation,
                     std::string* error);

void PrintEvaluation(const CameraEvaluation& evaluation, bool per_frame, std::FILE* out);

}  // namespace tirn::kit
