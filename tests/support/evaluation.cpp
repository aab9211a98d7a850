// Scores an estimated camera path against ground truth.
#include "support/evaluation.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace tirn::kit {

namespace {

// Nearest rotation to M in the Frobenius sense (reflection removed).
Eigen::Matrix3d NearestRotation(const Eigen::Matrix3d& m) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
  d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  return svd.matrixU() * d * svd.matrixV().transpose();
}

Eigen::Vector3d Mean(const std::vector<Eigen::Vector3d>& points) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const auto& p : points) sum += p;
  return sum / static_cast<double>(points.size());
}

// Centres that spread across their main direction by less than a tenth of their spread along it
// (a hundredth in variance) fix the turn about that direction only as well as their small
// sideways offsets are solved: a hand-held walk's sway would turn centre errors of 0.03% of the
// path into rotation errors of 0.2 degrees.
constexpr double kMinCrossSpreadRatio = 1e-2;

// True when the points spread in at least two directions.
bool SpreadsInPlane(const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < 3) return false;
  const Eigen::Vector3d mean = Mean(points);
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const auto& p : points) scatter += (p - mean) * (p - mean).transpose();
  const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(scatter).singularValues();
  return s(0) > 0.0 && s(1) > kMinCrossSpreadRatio * s(0);
}

}  // namespace

bool UmeyamaSimilarity(const std::vector<Eigen::Vector3d>& from,
                       const std::vector<Eigen::Vector3d>& to, Similarity* out) {
  if (from.empty() || from.size() != to.size() || !SpreadsInPlane(from) || !SpreadsInPlane(to))
    return false;
  const Eigen::Vector3d mean_from = Mean(from), mean_to = Mean(to);
  const double n = static_cast<double>(from.size());
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  double variance_from = 0.0;
  for (size_t i = 0; i < from.size(); ++i) {
    covariance += (to[i] - mean_to) * (from[i] - mean_from).transpose();
    variance_from += (from[i] - mean_from).squaredNorm();
  }
  covariance /= n;
  variance_from /= n;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
  if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0) d(2, 2) = -1.0;
  Similarity result;
  result.rotation = svd.matrixU() * d * svd.matrixV().transpose();
  result.scale = (svd.singularValues().asDiagonal() * d).trace() / variance_from;
  result.translation = mean_to - result.scale * result.rotation * mean_from;
  *out = result;
  return true;
}

Eigen::Matrix3d AlignOrientations(const std::vector<Eigen::Matrix3d>& estimated,
                                  const std::vector<Eigen::Matrix3d>& truth) {
  // Maximise sum tr(P^T R_e^T R_t) over rotations P = Q^T.
  Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
  for (size_t i = 0; i < estimated.size() && i < truth.size(); ++i) m += estimated[i].transpose() * truth[i];
  return NearestRotation(m).transpose();
}

Camera TransformCamera(const Camera& camera, const Similarity& similarity) {
  // Camera coordinates scale with the world, which leaves every projection unchanged.
  Camera moved = camera;
  moved.R = camera.R * similarity.rotation.transpose();
  moved.t = similarity.scale * camera.t - moved.R * similarity.translation;
  return moved;
}

const char* AlignmentName(Alignment alignment) {
  switch (alignment) {
    case Alignment::kSimilarity: return "similarity (Umeyama on camera centres)";
    case Alignment::kSimilarityFromOrientations:
      return "similarity (centres collinear: rotation from orientations)";
    case Alignment::kRotationOnly: return "rotation only";
  }
  return "";
}

ErrorSummary Summarise(std::vector<double> values) {
  ErrorSummary summary;
  summary.count = static_cast<int>(values.size());
  if (values.empty()) return summary;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (double v : values) sum += v;
  summary.mean = sum / values.size();
  const size_t mid = values.size() / 2;
  summary.median = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
  summary.max = values.back();
  return summary;
}

bool ScoreOutliers(const std::vector<bool>& planted, const std::vector<bool>& marked,
                   OutlierScore* score) {
  if (planted.size() != marked.size()) return false;
  OutlierScore result;
  for (size_t i = 0; i < planted.size(); ++i) {
    result.planted += planted[i];
    result.marked += marked[i];
    result.both += planted[i] && marked[i];
  }
  if (result.marked > 0) result.precision = static_cast<double>(result.both) / result.marked;
  if (result.planted > 0) result.recall = static_cast<double>(result.both) / result.planted;
  *score = result;
  return true;
}

std::optional<double> ReprojectionRmse(const std::vector<Camera>& cameras,
                                       const std::vector<Eigen::Vector3d>& points,
                                       const std::vector<PointObservation>& observations) {
  double sum = 0.0;
  int count = 0;
  for (const PointObservation& o : observations) {
    if (o.camera < 0 || o.camera >= static_cast<int>(cameras.size()) || o.point < 0 ||
        o.point >= static_cast<int>(points.size()))
      continue;
    Eigen::Vector2d pixel;
    if (!cameras[o.camera].Project(points[o.point], &pixel)) continue;
    sum += (pixel - Eigen::Vector2d(o.x, o.y)).squaredNorm();
    ++count;
  }
  if (count == 0) return std::nullopt;
  return std::sqrt(sum / count);
}

namespace {

// Pairs each true frame with its estimate (-1 when there is none).
bool MatchFrames(const std::vector<Camera>& truth, const std::vector<Camera>& estimate,
                 std::vector<int>* estimate_of, std::string* error) {
  std::map<std::string, int> truth_index;
  for (int i = 0; i < static_cast<int>(truth.size()); ++i) truth_index[truth[i].name] = i;
  estimate_of->assign(truth.size(), -1);
  for (int e = 0; e < static_cast<int>(estimate.size()); ++e) {
    const auto found = truth_index.find(estimate[e].name);
    if (found == truth_index.end()) {
      *error = "estimated frame " + estimate[e].name + " is not in the ground truth";
      return false;
    }
    const Camera& t = truth[found->second];
    if (t.width != estimate[e].width || t.height != estimate[e].height) {
      *error = "frame " + t.name + ": the estimate's picture size differs from the ground truth's";
      return false;
    }
    (*estimate_of)[found->second] = e;
  }
  return true;
}

// The similarity taking the estimate's world to the truth's, from the posed frames.
void Align(const std::vector<Camera>& truth, const std::vector<Camera>& estimate,
           const std::vector<int>& estimate_of, bool rotation_only, CameraEvaluation* result) {
  std::vector<Eigen::Vector3d> centres_e, centres_t;
  std::vector<Eigen::Matrix3d> rotations_e, rotations_t;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (estimate_of[i] < 0) continue;
    centres_e.push_back(estimate[estimate_of[i]].Centre());
    centres_t.push_back(truth[i].Centre());
    rotations_e.push_back(estimate[estimate_of[i]].R);
    rotations_t.push_back(truth[i].R);
  }
  Similarity& s = result->similarity;
  s = Similarity();
  if (rotation_only) {
    result->alignment = Alignment::kRotationOnly;
    s.rotation = AlignOrientations(rotations_e, rotations_t);
    s.translation = Mean(centres_t) - s.rotation * Mean(centres_e);
    return;
  }
  if (UmeyamaSimilarity(centres_e, centres_t, &s)) {
    result->alignment = Alignment::kSimilarity;
    return;
  }
  // A straight path leaves the rotation about it free: take it from the orientations.
  result->alignment = Alignment::kSimilarityFromOrientations;
  s.rotation = AlignOrientations(rotations_e, rotations_t);
  const Eigen::Vector3d mean_e = Mean(centres_e), mean_t = Mean(centres_t);
  double dot = 0.0, norm = 0.0;
  for (size_t i = 0; i < centres_e.size(); ++i) {
    const Eigen::Vector3d a = s.rotation * (centres_e[i] - mean_e);
    dot += a.dot(centres_t[i] - mean_t);
    norm += a.squaredNorm();
  }
  s.scale = norm > 0.0 && dot > 0.0 ? dot / norm : 1.0;
  s.translation = mean_t - s.scale * s.rotation * mean_e;
}

// Centres that travel along their view by less than this share of their extent fix no trend of
// the focal ratio along it (a truck): there the ratio is taken as one.
constexpr double kLeastTravelAlongView = 0.1;

// A camera that keeps its viewing direction sees the same pictures of a world whose depths along
// that direction are stretched by k, when its focal length is k times the truth: each centre's
// component along the view comes out k times as far. A camera that travels along its view while
// its focal lengths are open sees them too from a projective map of space that keeps that line:
// its focal length over the true one then runs as q(z) = a + b z with its depth z along the view,
// and a point's offset (z along the view, l across it) comes out as (a l + z view) / q(z), up to
// scale. b = 0 is the stretch. A map that reverses the line keeps the pictures as well where q has
// a trend (the plane it sends to infinity passes behind every camera and point).
struct FocalStretch {
  Eigen::Vector3d origin, view;  // the first posed centre and its camera's viewing direction
  double a = 1.0, b = 0.0;
};

// The stretch of `estimate` against `truth`: q fitted to the frames' focal ratios against their
// depths, or their median where the centres do not travel along the view or the fit would turn q
// through zero. False where nothing can be taken back.
bool FitFocalStretch(const std::vector<Camera>& truth, const std::vector<Camera>& estimate,
                     const std::vector<int>& estimate_of, FocalStretch* stretch) {
  int first = -1;
  for (size_t i = 0; i < truth.size() && first < 0; ++i) first = estimate_of[i];
  if (first < 0) return false;
  stretch->view = estimate[first].R.row(2).transpose().normalized();
  stretch->origin = estimate[first].Centre();
  std::vector<double> ratios, depths;
  Eigen::AlignedBox3d box;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (estimate_of[i] < 0) continue;
    const Camera& camera = estimate[estimate_of[i]];
    box.extend(camera.Centre());
    const double true_focal = std::abs(truth[i].K(0, 0));
    if (!(true_focal > 0.0)) continue;
    ratios.push_back(std::abs(camera.K(0, 0)) / true_focal);
    depths.push_back(stretch->view.dot(camera.Centre() - stretch->origin));
  }
  if (ratios.empty()) return false;
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  double a = sorted[sorted.size() / 2], b = 0.0;
  const auto [nearest, furthest] = std::minmax_element(depths.begin(), depths.end());
  if (*furthest - *nearest > kLeastTravelAlongView * box.diagonal().norm()) {
    const double n = static_cast<double>(ratios.size());
    const double mean_z = std::accumulate(depths.begin(), depths.end(), 0.0) / n;
    const double mean_q = std::accumulate(ratios.begin(), ratios.end(), 0.0) / n;
    double szz = 0.0, szq = 0.0;
    for (size_t i = 0; i < ratios.size(); ++i) {
      szz += (depths[i] - mean_z) * (depths[i] - mean_z);
      szq += (depths[i] - mean_z) * (ratios[i] - mean_q);
    }
    const double slope = szq / szz;
    const double intercept = mean_q - slope * mean_z;
    if (intercept + slope * *nearest > 0.0 && intercept + slope * *furthest > 0.0) {
      a = intercept;
      b = slope;
    }
  }
  if (!std::isfinite(a) || !(a > 0.0) || !std::isfinite(b)) return false;
  stretch->a = a;
  stretch->b = b;
  return true;
}

// The estimate's centres mapped back through `stretch`, through the first centre as well where
// `reversed`; orientations and focal lengths are kept.
std::vector<Camera> UndoFocalStretch(const std::vector<Camera>& estimate,
                                     const FocalStretch& stretch, bool reversed) {
  const double side = reversed ? -1.0 : 1.0;
  std::vector<Camera> undone = estimate;
  for (Camera& camera : undone) {
    const Eigen::Vector3d offset = camera.Centre() - stretch.origin;
    const double z = stretch.view.dot(offset);
    const double q = stretch.a + stretch.b * z;
    if (!(q > 0.0)) continue;
    const Eigen::Vector3d moved =
        stretch.origin + side * (stretch.a * (offset - z * stretch.view) + z * stretch.view) / q;
    camera.t = -camera.R * moved;
  }
  return undone;
}

// Aligns `estimate` to `truth` and measures each matched frame's errors.
void Score(const std::vector<Camera>& truth, const std::vector<Camera>& estimate,
           const std::vector<int>& estimate_of, const EvaluationOptions& options,
           CameraEvaluation* evaluation) {
  CameraEvaluation result;
  Align(truth, estimate, estimate_of, options.rotation_only, &result);

  Eigen::AlignedBox3d box;
  double farthest = 0.0;
  for (const Camera& t : truth) {
    box.extend(t.Centre());
    farthest = std::max(farthest, t.Centre().norm());
  }
  // Centres that differ by rounding alone belong to a camera turning about one point.
  const bool shared_centre = box.diagonal().norm() <= 1e-9 * std::max(1.0, farthest);
  if (options.scene_size > 0.0) {
    result.scene_size = options.scene_size;
    result.scene_size_source = "given";
  } else if (!shared_centre) {
    result.scene_size = box.diagonal().norm();
    result.scene_size_source = "camera path";
  } else {
    result.scene_size = 1.0;
    result.scene_size_source = "unit: the cameras share one centre";
  }

  std::vector<double> centre_errors, rotation_errors, focal_errors;
  for (size_t i = 0; i < truth.size(); ++i) {
    FrameEvaluation frame;
    frame.name = truth[i].name;
    if (estimate_of[i] >= 0) {
      const Camera aligned = TransformCamera(estimate[estimate_of[i]], result.similarity);
      frame.posed = true;
      frame.centre_error = (aligned.Centre() - truth[i].Centre()).norm() / result.scene_size;
      frame.rotation_error_deg = RotationAngleDeg(truth[i].R.transpose() * aligned.R);
      frame.focal_error = std::abs(aligned.K(0, 0) - truth[i].K(0, 0)) / std::abs(truth[i].K(0, 0));
      centre_errors.push_back(frame.centre_error);
      rotation_errors.push_back(frame.rotation_error_deg);
      focal_errors.push_back(frame.focal_error);
    }
    result.frames.push_back(frame);
  }
  result.frames_total = static_cast<int>(truth.size());
  result.frames_posed = static_cast<int>(centre_errors.size());
  result.centre = Summarise(centre_errors);
  result.rotation = Summarise(rotation_errors);
  result.focal = Summarise(focal_errors);
  *evaluation = std::move(result);
}

}  // namespace

bool EvaluateCameras(const std::vector<Camera>& truth, const std::vector<Camera>& given_estimate,
                     const EvaluationOptions& options, CameraEvaluation* evaluation,
                     std::string* error) {
  std::vector<int> estimate_of;
  if (!MatchFrames(truth, given_estimate, &estimate_of, error)) return false;
  if (std::count(estimate_of.begin(), estimate_of.end(), -1) == static_cast<long>(truth.size())) {
    *error = "no estimated frame matches a ground-truth frame";
    return false;
  }
  FocalStretch stretch;
  if (!options.undo_focal_stretch ||
      !FitFocalStretch(truth, given_estimate, estimate_of, &stretch)) {
    Score(truth, given_estimate, estimate_of, options, evaluation);
    return true;
  }
  Score(truth, UndoFocalStretch(given_estimate, stretch, false), estimate_of, options, evaluation);
  // Where q has a trend the map that reverses the line keeps the pictures too: the closer stands.
  if (stretch.b != 0.0) {
    CameraEvaluation reversed;
    Score(truth, UndoFocalStretch(given_estimate, stretch, true), estimate_of, options, &reversed);
    if (reversed.centre.max < evaluation->centre.max) *evaluation = std::move(reversed);
  }
  return true;
}

namespace {

void PrintSummary(std::FILE* out, const char* label, const ErrorSummary& s) {
  std::fprintf(out, "%s: mean %.6g, median %.6g, max %.6g\n", label, s.mean, s.median, s.max);
}

}  // namespace

void PrintEvaluation(const CameraEvaluation& evaluation, bool per_frame, std::FILE* out) {
  if (per_frame) {
    std::fprintf(out, "%-24s %-5s %-13s %-13s %-13s\n", "frame", "posed", "centre/size",
                 "rotation deg", "focal rel");
    for (const FrameEvaluation& f : evaluation.frames) {
      if (f.posed) {
        std::fprintf(out, "%-24s %-5s %-13.6g %-13.6g %-13.6g\n", f.name.c_str(), "yes",
                     f.centre_error, f.rotation_error_deg, f.focal_error);
      } else {
        std::fprintf(out, "%-24s %-5s %-13s %-13s %-13s\n", f.name.c_str(), "no", "-", "-", "-");
      }
    }
  }
  std::fprintf(out, "alignment: %s, scale %.9g\n", AlignmentName(evaluation.alignment),
               evaluation.similarity.scale);
  std::fprintf(out, "scene size: %.6g (%s)\n", evaluation.scene_size,
               evaluation.scene_size_source.c_str());
  std::fprintf(out, "frames posed: %d / %d\n", evaluation.frames_posed, evaluation.frames_total);
  PrintSummary(out, "camera centre error / scene size", evaluation.centre);
  PrintSummary(out, "rotation error (deg)", evaluation.rotation);
  PrintSummary(out, "relative focal error", evaluation.focal);
  if (evaluation.reprojection_rmse_px) {
    std::fprintf(out, "reprojection RMSE (px): %.6g\n", *evaluation.reprojection_rmse_px);
  } else {
    std::fprintf(out, "reprojection RMSE (px): not available\n");
  }
  if (evaluation.outliers) {
    const OutlierScore& o = *evaluation.outliers;
    std::fprintf(out, "outlier tracks: precision %.4f, recall %.4f (%d planted, %d marked, %d both)\n",
                 o.precision, o.recall, o.planted, o.marked, o.both);
  } else {
    std::fprintf(out, "outlier tracks: not available\n");
  }
}

}  // namespace tirn::kit
