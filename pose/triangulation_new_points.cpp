// Points for the tracks that two placed frames both see.
#include "pose/triangulation_new_points.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/printed_text.h"
#include "estimation/normal_equations.h"
#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/residuals_point.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;

namespace {

// `state` is separate from `status`: this gate looks at the first only, and each visitor below
// decides by status whether the track gets a new point.
bool IsTriangulableState(const MatchSet& track) { return track.state >= 0 && track.state <= 2; }

// Calls visit(track, feature in A, feature in B, manual) for every track seen in both frames
// whose state is 0, 1 or 2: first A's automatic features (their counterparts in B's automatic
// array), then, when asked, A's manual features (counterparts in B's manual array).
template <class Visit>
void ForEachSharedTrack(const StructureMotion& model, int32_t a, int32_t b, bool with_manual,
                        Visit visit) {
  // With either frame absent nothing is visited, so callers that do not test the frames themselves
  // end up with zero points rather than a failure.
  const VideoFrame* frame_a = model.GetFrame(a);
  const VideoFrame* frame_b = model.GetFrame(b);
  if (!frame_a || !frame_b) return;
  // Walks by index because FindFeatureInFrame looks the counterpart up by the feature's position
  // in A.
  for (int32_t i = 0; i < static_cast<int32_t>(frame_a->features.size()); ++i) {
    const FeaturePoint& feature = frame_a->features[i];
    const int32_t j = model.FindFeatureInFrame(a, b, i);
    // A negative index means no counterpart in B; the upper bound keeps the lookup inside B's
    // array.
    if (j < 0 || j >= static_cast<int32_t>(frame_b->features.size())) continue;
    if (!IsTriangulableState(*feature.track)) continue;
    visit(*feature.track, feature, frame_b->features[j], false);
  }
  if (!with_manual) return;
  for (const FeaturePoint& feature : frame_a->manual_features) {
    // A manual feature may have no track, and without one there is nothing to look up in B or to
    // give a point to.
    if (!feature.track) continue;
    const int32_t j = feature.track->GetFeatureIndex(b);
    if (j < 0 || j >= static_cast<int32_t>(frame_b->manual_features.size())) continue;
    if (!IsTriangulableState(*feature.track)) continue;
    visit(*feature.track, feature, frame_b->manual_features[j], true);
  }
}

// The linear two-view point with its last homogeneous coordinate fixed at 1: for each view the
// rows (r0 - x r2) and (r1 - y r2) of its 3 x C matrix, solved for the first C - 1 coordinates in
// the least-squares sense. False when the rays do not fix the point.
template <int C>
bool LinearTwoViewPoint(const Eigen::Matrix<double, 3, C>& camera_a, const Vec2& observed_a,
                        const Eigen::Matrix<double, 3, C>& camera_b, const Vec2& observed_b,
                        VecX& point) {
  // Two views give four equations, for three unknowns when C is 4 (a space point) and two when C
  // is 3 (a plane point or direction), so the system is overdetermined in both cases.
  tirn::MatX a(4, C - 1);
  VecX b(4);
  const Eigen::Matrix<double, 3, C>* cameras[2] = {&camera_a, &camera_b};
  const Vec2* observed[2] = {&observed_a, &observed_b};
  for (int v = 0; v < 2; ++v) {
    for (int k = 0; k < 2; ++k) {
      const Eigen::Matrix<double, 1, C> row =
          cameras[v]->row(k) - (*observed[v])[k] * cameras[v]->row(2);
      a.row(2 * v + k) = row.template head<C - 1>();
      // Each row times (point, 1) should be zero, so its last entry moves to the right side with
      // its sign changed. For a 3x3 identity and x = 0.5 the row (1, 0, -0.5) becomes X = 0.5.
      b[2 * v + k] = -row[C - 1];
    }
  }
  return tirn::SolveNormalEquations(a, b, point);
}

Vec2 Project(const Eigen::Matrix<double, 3, 4>& camera, const Vec3& point) {
  const Vec3 q = camera * point.homogeneous();
  return {q[0] / q[2], q[1] / q[2]};
}

Vec2 ProjectPlanePoint(const Mat3& matrix, const Vec3& point) {
  const Vec3 q = matrix * point;
  return {q[0] / q[2], q[1] / q[2]};
}

// sqrt((|A p - a|^2 + |B p - b|^2) / 2) for a plane point p and two 3x3 matrices, each mapped
// point divided by its third coordinate.
double TwoViewPlaneError(const Mat3& matrix_a, const Vec2& observed_a, const Mat3& matrix_b,
                         const Vec2& observed_b, const Vec3& p) {
  // Mean over the two views, not over the four coordinates: misses of 3 and 4 give sqrt(25 / 2),
  // about 3.54.
  return std::sqrt(((ProjectPlanePoint(matrix_a, p) - observed_a).squaredNorm() +
                    (ProjectPlanePoint(matrix_b, p) - observed_b).squaredNorm()) / 2.0);
}

Vec2 Normalised(const FeaturePoint& f) { return {f.normalized_x, f.normalized_y}; }
Vec2 Pixel(const FeaturePoint& f) { return {f.x, f.y}; }

// The cut of the homography and rotation variants over the points they just set: the mean m of
// the smallest 90% of the errors gives the threshold max(4 m, 3.0); points above it become
// outliers (unless locked), the others make the printed RMSE.
void CutNewPointOutliers(const std::vector<std::pair<MatchSet*, double>>& new_points) {
  // The errors are sorted in a copy, so `new_points` keeps each error beside its track for the cut
  // below.
  std::vector<double> sorted;
  for (const auto& entry : new_points) sorted.push_back(entry.second);
  std::sort(sorted.begin(), sorted.end());
  // Rounds down, so a single point gives n = 0, a mean of 0 and the threshold 3.0. Leaving out the
  // largest errors keeps gross mismatches from raising the threshold that should catch them.
  const size_t n = static_cast<size_t>(0.9 * static_cast<double>(sorted.size()));
  double mean = 0.0;
  for (size_t i = 0; i < n; ++i) mean += sorted[i];
  if (n > 0) mean /= static_cast<double>(n);
  // Nine errors of 0.5 and one of 12 give a mean of 0.5; 4 x 0.5 = 2 is raised to 3.0, and the 12
  // is cut. With a mean of 1.2 the threshold would be 4.8. The floor keeps a very good fit from
  // cutting points over tiny errors.
  const double threshold = std::max(4.0 * mean, 3.0);
  double sum = 0.0;
  int32_t kept = 0;
  for (const auto& [track, error] : new_points) {
    if (error > threshold) {
      track->MarkOutlier();
    } else {
      sum += error * error;
      ++kept;
    }
  }
  // With every new point cut there is no error left to report.
  tirn::PrintText("\nnew 3dpoints count=%d,RMSE:%f\n", static_cast<int>(new_points.size()),
              kept > 0 ? std::sqrt(sum / kept) : 0.0);
}

}  // namespace

// For each shared track, solves the linear two-view point, refines it on the reprojection error
// with both cameras fixed, and stores it. The cameras come from the arguments; the frames supply
// the features and the focal lengths. The counts go to the printed line, and the return value is 0
// on every path.
int TriangulateNewPoints(StructureMotion* model, int32_t frame_a, int32_t frame_b, Mat4 camera_a,
                         Mat4 camera_b) {
  const VideoFrame* a = model->GetFrame(frame_a);
  const VideoFrame* b = model->GetFrame(frame_b);
  if (!a || !b) return 0;
  const Eigen::Matrix<double, 3, 4> pa = camera_a.topRows<3>(), pb = camera_b.topRows<3>();
  const Vec2 focal_a(std::fabs(a->focal_scale * a->K(0, 0)), std::fabs(a->focal_scale * a->K(1, 1)));
  const Vec2 focal_b(std::fabs(b->focal_scale * b->K(0, 0)), std::fabs(b->focal_scale * b->K(1, 1)));

  // One cost and one optimizer serve all tracks. The cameras are set once, and each visit
  // overwrites the two observations, with index 0 for A and 1 for B to match the camera order.
  Rep_KnownP_Opt3DExpress cost;
  cost.cameras = {camera_a, camera_b};
  cost.observations.resize(2);
  ZOptimizerLM optimizer;
  double sum = 0.0;
  int32_t count = 0;
  ForEachSharedTrack(*model, frame_a, frame_b, true,
                     [&](MatchSet& track, const FeaturePoint& fa, const FeaturePoint& fb, bool manual) {
    // Points already adjusted keep theirs; an automatic outlier stays one, a manual one is
    // triangulated again.
    if (track.status == 1 || (!manual && track.status == 3)) return;
    const Vec2 xa = Normalised(fa), xb = Normalised(fb);
    VecX point;
    // Rays that do not fix a point leave the track with whatever it had, and it is not counted.
    if (!LinearTwoViewPoint<4>(pa, xa, pb, xb, point)) return;
    cost.observations[0] = xa;
    cost.observations[1] = xb;
    // Set on every visit because the optimizer is shared: a manual track must not inherit the 30
    // iterations of the automatic one before it.
    optimizer.max_iterations = manual ? 10 : 30;
    double final_cost = 0.0;
    optimizer.Optimize(&cost, point, &final_cost);
    const Vec3 p = point;
    // The cameras work in normalised coordinates; multiplying each axis by its focal length turns
    // the miss into pixels. A miss of 0.002 at a focal length of 1500 is 3 pixels.
    const Vec2 ea = (Project(pa, p) - xa).cwiseProduct(focal_a);
    const Vec2 eb = (Project(pb, p) - xb).cwiseProduct(focal_b);
    const double error = std::sqrt((ea.squaredNorm() + eb.squaredNorm()) / 2.0);
    int32_t status = 2;
    // Only automatic tracks can become outliers here; a manual one keeps status 2 however large
    // its error.
    if (!manual && error > 9.0) {
      tirn::PrintText("%f\t", error);
      status = 3;
    }
    track.SetPoint(p, status);
    // Points just given status 3 are included, so the printed RMSE covers everything that was set,
    // unlike the one from CutNewPointOutliers.
    sum += error * error;
    ++count;
  });
  tirn::PrintText("\nnew 3dpoints count=%d,RMSE:%.7f\n", count, count > 0 ? std::sqrt(sum / count) : 0.0);
  return 0;
}

// Works in pixels on a plane: both homographies map the same plane to their frame, and the track
// point is stored as (X, Y, 1). Manual features are not visited, and existing outliers keep their
// status and point.
int TriangulateNewPointsHomography(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                   Mat3 homography_a, Mat3 homography_b) {
  Rep_KnownH_Opt3DExpress cost;
  cost.cameras = {homography_a, homography_b};
  cost.observations.resize(2);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 10;
  std::vector<std::pair<MatchSet*, double>> new_points;
  ForEachSharedTrack(*model, frame_a, frame_b, false,
                     [&](MatchSet& track, const FeaturePoint& fa, const FeaturePoint& fb, bool) {
    if (track.status == 1 || track.status == 3) return;
    const Vec2 xa = Pixel(fa), xb = Pixel(fb);
    VecX plane;
    if (!LinearTwoViewPoint<3>(homography_a, xa, homography_b, xb, plane)) return;
    // The linear solve gives two coordinates. The third starts at 1 and is refined with them as a
    // homogeneous vector, so it may drift from 1.
    VecX point(3);
    point << plane[0], plane[1], 1.0;
    cost.observations[0] = xa;
    cost.observations[1] = xb;
    double final_cost = 0.0;
    optimizer.Optimize(&cost, point, &final_cost);
    // Divides the drift out, which leaves the projection unchanged: (200, 100, 2) is stored as
    // (100, 50, 1).
    const Vec3 p(point[0] / point[2], point[1] / point[2], 1.0);
    const double error = TwoViewPlaneError(homography_a, xa, homography_b, xb, p);
    // The cut needs the errors of all new points before it can set its threshold, so every point
    // is first stored with status 2 and judged after the loop.
    new_points.emplace_back(&track, error);
    track.SetPoint(p, 2);
  });
  CutNewPointOutliers(new_points);
  return 0;
}

// For frames related by rotation alone: without a baseline the depth cannot be found, so the track
// gets the direction (X, Y, 1) that both rotations map to the observed features. The linear
// solution is used as it is, with no refinement.
int TriangulateNewPointsRotation(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                 Mat3 rotation_a, Mat3 rotation_b) {
  std::vector<std::pair<MatchSet*, double>> new_points;
  ForEachSharedTrack(*model, frame_a, frame_b, false,
                     [&](MatchSet& track, const FeaturePoint& fa, const FeaturePoint& fb, bool) {
    if (track.status == 1 || track.status == 3) return;
    const Vec2 xa = Normalised(fa), xb = Normalised(fb);
    VecX direction;
    if (!LinearTwoViewPoint<3>(rotation_a, xa, rotation_b, xb, direction)) return;
    const Vec3 p(direction[0], direction[1], 1.0);
    const double error = TwoViewPlaneError(rotation_a, xa, rotation_b, xb, p);
    int32_t status = 2;
    // A fixed limit applied at once, ahead of the relative cut after the loop. That cut can still
    // mark points under 10, as its threshold can be as low as 3.0.
    if (error > 10.0) {
      tirn::PrintText("%f\t", error);
      status = 3;
    }
    // Points already given status 3 go in as well, so they count among the sorted errors and in
    // the printed total.
    new_points.emplace_back(&track, error);
    track.SetPoint(p, status);
  });
  CutNewPointOutliers(new_points);
  return 0;
}

// The points are in each camera's own coordinates, and the scales turn normalised misses into
// pixels. With both scales 1000, a miss of (0.003, 0.004) in A and none in B gives sqrt(25 / 2),
// about 3.54.
double TwoViewReprojectionError(const Vec3& point_a, const Vec2& observed_a, const Vec3& point_b,
                                const Vec2& observed_b, double scale_a, double scale_b) {
  const Vec2 ea = point_a.hnormalized() - observed_a;
  const Vec2 eb = point_b.hnormalized() - observed_b;
  return std::sqrt((scale_a * scale_a * ea.squaredNorm() + scale_b * scale_b * eb.squaredNorm()) / 2.0);
}

// Solves each point in A's camera coordinates, where A is [I | 0] and B is the relative pose, then
// moves it to world coordinates through A's own pose. B's stored pose is not used, so it need not
// be known yet. There is no refinement and no outlier test: each solved point gets status 2.
int TriangulateNewPointsRelative(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                 Mat4 relative_pose) {
  const VideoFrame* a = model->GetFrame(frame_a);
  const VideoFrame* b = model->GetFrame(frame_b);
  if (!a || !b) return 0;
  const double scale_a = std::fabs(a->focal_scale * a->K(0, 0));
  const double scale_b = std::fabs(b->focal_scale * b->K(1, 1));
  const Mat3 R = relative_pose.topLeftCorner<3, 3>();
  const Vec3 t = relative_pose.block<3, 1>(0, 3);
  const Mat3 rotation_a = a->GetRotation();
  const Vec3 translation_a = a->GetTranslation();
  Eigen::Matrix<double, 3, 4> camera_a = Eigen::Matrix<double, 3, 4>::Identity();
  const Eigen::Matrix<double, 3, 4> camera_b = relative_pose.topRows<3>();

  int32_t valid = 0, set = 0;
  double error_sum = 0.0, squared_sum = 0.0;
  ForEachSharedTrack(*model, frame_a, frame_b, true,
                     [&](MatchSet& track, const FeaturePoint& fa, const FeaturePoint& fb, bool manual) {
    // Counted before the status test, so `valid` includes shared tracks that keep their point,
    // while `set` counts only those given one now.
    ++valid;
    if (track.status == 1 || (!manual && track.status == 3)) return;
    const Vec2 xa = Normalised(fa), xb = Normalised(fb);
    VecX solution;
    if (!LinearTwoViewPoint<4>(camera_a, xa, camera_b, xb, solution)) return;
    const Vec3 d = solution;
    // `d` is already in A's coordinates; R * d + t takes it to B's, so each view is compared in
    // its own camera.
    const double error = TwoViewReprojectionError(d, xa, R * d + t, xb, scale_a, scale_b);
    // Inverts d = Ra X + ta, using the transpose as the inverse of a rotation. With Ra the
    // identity and ta = (0, 0, 2), d = (1, 0, 5) becomes (1, 0, 3).
    track.SetPoint(rotation_a.transpose() * (d - translation_a), 2);
    ++set;
    error_sum += error;
    squared_sum += error * error;
  });
  // Both averages divide by `set`, so nothing is printed when no point was set.
  if (set > 0) {
    tirn::PrintText("validNum=%d,calculateNum=%d,avgError=%f,avgError2=%f\n", valid, set,
                error_sum / set, std::sqrt(squared_sum / set));
  }
  return set;
}

// `homography` maps A's pixels to B's. Points are solved in A's pixels and then stored in
// reference pixels, so that they share one plane with points from other pairs.
int TriangulateNewPointsPairHomography(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                       Mat3 homography) {
  const VideoFrame* a = model->GetFrame(frame_a);
  if (!a) return 0;
  // The accumulated transform maps reference pixels to A's pixels; its inverse takes them back.
  const Mat3 to_reference = tirn::Inverse3(a->accumulated_transform);
  double sum = 0.0;
  int32_t count = 0;
  ForEachSharedTrack(*model, frame_a, frame_b, false,
                     [&](MatchSet& track, const FeaturePoint& fa, const FeaturePoint& fb, bool) {
    if (track.status == 1 || track.status == 3) return;
    const Vec2 xa = Pixel(fa), xb = Pixel(fb);
    VecX plane;
    // A is its own plane, hence the identity. The solution is still a compromise between both
    // observations, not simply A's feature.
    if (!LinearTwoViewPoint<3>(Mat3::Identity(), xa, homography, xb, plane)) return;
    const Vec3 p(plane[0], plane[1], 1.0);
    // Measured while p is still in A's pixels, the coordinates both matrices expect.
    const double error = TwoViewPlaneError(Mat3::Identity(), xa, homography, xb, p);
    // Dividing by the third coordinate and appending 1 keeps the stored form (X, Y, 1) even when
    // the transform has perspective. If the accumulated transform shifts by (10, 0), (110, 50, 1)
    // is stored as (100, 50, 1).
    track.SetPoint((to_reference * p).hnormalized().homogeneous(), 2);
    sum += error * error;
    ++count;
  });
  tirn::PrintText("\nnew 3dpoints count=%d,RMS:%f\n", count, count > 0 ? std::sqrt(sum / count) : 0.0);
  return 0;
}
