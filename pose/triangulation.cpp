// Triangulation of one track from the frames that observe it, and linear point triangulation.
#include "pose/triangulation.h"

#include <cmath>

#include "estimation/normal_equations.h"
#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/residuals_point.h"

using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;

namespace {

// The views of a track in the given observations, for both costs at once. Observations of a frame
// the model does not have are left out.
struct TrackTriangulationViews {
  // Both costs hold the same views in the same order; Add is the one place that extends them, so
  // they stay in step.
  ZReprojective_LinearExpress linear;
  ZReprojective_NonLinearExpress reprojection;

  void Add(const VideoFrame& frame, const TrackObservation& observation) {
    // Copies, because PixelToNormalized overwrites its arguments and the stored observation must
    // stay in pixels.
    double x = observation.x, y = observation.y;
    frame.PixelToNormalized(x, y);
    // The weight brings normalised residuals back to pixel scale: effective focal lengths of 1500
    // and 1520 give 1510. The absolute values keep it from turning negative with a mirrored axis.
    const double focal = (std::fabs(frame.focal_scale * frame.K(0, 0)) +
                          std::fabs(frame.focal_scale * frame.K(1, 1))) / 2.0;
    linear.cameras.push_back(frame.pose);
    linear.observations.emplace_back(x, y);
    linear.weights.push_back(focal);
    reprojection.cameras.push_back(frame.pose);
    reprojection.observations.emplace_back(x, y);
    reprojection.weights.push_back(focal);
  }
  size_t size() const { return reprojection.cameras.size(); }

  // The algebraic fit from the origin, then the reprojection fit from its result; both with the
  // optimizer's defaults (20 iterations, damping 0.001).
  VecX Solve() {
    // The reprojection fit needs a sensible start, which the origin is not, so the linear fit
    // supplies it. The cost of neither fit is passed on; callers measure the error themselves.
    VecX point = VecX::Zero(3);
    double cost = 0.0;
    ZOptimizerLM algebraic;
    algebraic.Optimize(&linear, point, &cost);
    ZOptimizerLM geometric;
    geometric.Optimize(&reprojection, point, &cost);
    return point;
  }
};

}  // namespace

// A return of 0.0 also stands for a track left untouched (no owner, or fewer than two usable
// views), so the value alone does not tell a perfect fit from no fit.
double TriangulateTrack(MatchSet* track, double threshold) {
  const StructureMotion* model = track->owner;
  if (!model) return 0.0;
  TrackTriangulationViews views;
  for (int32_t i = 0, n = track->GetObservationCount(); i < n; ++i) {
    const TrackObservation& observation = *track->GetObservation(i);
    if (const VideoFrame* frame = model->GetFrame(observation.frame)) views.Add(*frame, observation);
  }
  // One ray does not fix a point: the fit would return an arbitrary point on it.
  if (views.size() < 2) return 0.0;
  const VecX point = views.Solve();
  track->X = point[0];
  track->Y = point[1];
  track->Z = point[2];
  // The point must be stored before this call, which measures the track itself.
  const double rmse = ComputeTrackRMSE(*track);
  // The comparison is strict: an error equal to the threshold gives status 3, and so does one that
  // is not a number.
  track->status = rmse < threshold ? 1 : 3;
  return rmse;
}

double TriangulateTrackInFrames(MatchSet* track, const std::vector<int32_t>& frames,
                                double threshold) {
  const StructureMotion* model = track->owner;
  if (!model) return 0.0;
  TrackTriangulationViews views;
  // Only frames from the list that also observe the track come back, so the two-view test below
  // counts usable views, not listed frames.
  for (int32_t f : track->GetObservedFrames(frames)) {
    const VideoFrame* frame = model->GetFrame(f);
    const TrackObservation* observation = track->FindObservation(f);
    if (frame && observation) views.Add(*frame, *observation);
  }
  if (views.size() < 2) return 0.0;
  const VecX point = views.Solve();
  track->X = point[0];
  track->Y = point[1];
  track->Z = point[2];
  // Taken from the cost rather than ComputeTrackRMSE, which would bring in observations outside
  // the listed frames.
  const double rmse = std::sqrt(views.reprojection.Value(point) / static_cast<double>(views.size()));
  track->status = rmse < threshold ? 1 : 3;
  return rmse;
}

// `cameras` and `points` run in parallel and must be equally long, as the count is taken from
// `cameras` alone. The error minimised is algebraic, not a pixel distance.
bool TriangulatePointLinear(const std::vector<tirn::CameraMatrix34>& cameras,
                            const std::vector<Vec2>& points, Vec3& point) {
  const Eigen::Index n = static_cast<Eigen::Index>(cameras.size());
  tirn::MatX a(2 * n, 3);
  VecX b(2 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const tirn::CameraMatrix34& p = cameras[i];
    const Vec2& x = points[i];
    for (int k = 0; k < 2; ++k) {
      // From x = (P0 X) / (P2 X), multiplied out so that it is linear in X. For the camera [I | 0]
      // and x = 0.5 the row is (1, 0, -0.5) with right side 0, that is X = 0.5 Z.
      a.row(2 * i + k) = p.block<1, 3>(k, 0) - x[k] * p.block<1, 3>(2, 0);
      b[2 * i + k] = x[k] * p(2, 3) - p(k, 3);
    }
  }
  VecX solution;
  if (n < 2 || !tirn::SolveNormalEquations(a, b, solution)) return false;
  point = solution;
  return true;
}

double ComputePointReprojectionRmse(const std::vector<tirn::CameraMatrix34>& cameras,
                                    const std::vector<Vec2>& points, const Vec3& point) {
  if (cameras.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < cameras.size(); ++i) {
    // The result is in the units of the cameras: pixels when they include the intrinsics. Two
    // views missing by 3 and 4 pixels give sqrt((9 + 16) / 2), about 3.54.
    const Vec3 q = cameras[i] * point.homogeneous();
    const double u = q[0] / q[2], v = q[1] / q[2];
    sum += (v - points[i].y()) * (v - points[i].y()) + (u - points[i].x()) * (u - points[i].x());
  }
  return std::sqrt(sum / static_cast<double>(cameras.size()));
}
