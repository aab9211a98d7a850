// Two-view start of a free-move solve.
#include "solve/two_view_init.h"

#include <cmath>
#include <cstdio>


#include "base/printed_text.h"
#include "bundle/global_adjustment.h"
#include "estimation/camera_matrix.h"
#include "estimation/fundamental_ransac.h"
#include "estimation/ldlt_no_pivot.h"
#include "estimation/optimizer_lm.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/vision_library.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/triangulation_new_points.h"
#include "solve/residuals_epipolar.h"

using tirn::Mat3;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;

namespace {

constexpr double kTwoViewOutlierPx = 2.0;
constexpr double kTwoViewConfidence = 0.95;
constexpr int32_t kTwoViewIterations = 60;
constexpr double kTwoViewDamping = 0.001;
constexpr double kTwoViewGradientStop = 1e-15;
constexpr int32_t kTwoViewAdjustIterations = 20;

VecX TwoViewStart(double tx, double ty, double tz) {
  VecX x(6);
  x << 0.0, 0.0, 0.0, tx, ty, tz;
  return x;
}

// What the focal-known and focal-variable two-view starts do differently.
struct TwoViewVariant {
  bool focal_of_second_frame;  // the outlier threshold's pixels use frame j's focal length
  bool usable_tracks_only;     // pairs only of automatic features on live tracks that are no outliers
  bool focal_variable;         // the closing adjustment: focal-variable with outlier restoration
};

constexpr TwoViewVariant kTwoViewFocalKnown = {false, false, false};
constexpr TwoViewVariant kTwoViewFocalVariable = {true, true, true};

// A track that takes part in the focal-variable fit: selected, promoted or admitted, and not an
// outlier.
bool TwoViewTrackUsable(const MatchSet* track) {
  return track && track->state >= 0 && track->state <= 2 && track->status != 3;
}

// The cost's pairs: every automatic feature of frame i whose track has a feature in frame j, then
// every manual feature whose track has one in frame j's manual array. With `usable_tracks_only`,
// only the automatic features whose track is usable.
void AddTwoViewPairs(const StructureMotion& model, int32_t i, int32_t j, bool usable_tracks_only,
                     ZRTSolution_EpipolarExpress& cost) {
  const VideoFrame* a = model.GetFrame(i);
  const VideoFrame* b = model.GetFrame(j);
  for (int32_t k = 0; k < static_cast<int32_t>(a->features.size()); ++k) {
    const int32_t m = model.FindFeatureInFrame(i, j, k);
    if (m < 0 || m >= static_cast<int32_t>(b->features.size())) continue;
    if (usable_tracks_only && !TwoViewTrackUsable(a->features[k].track)) continue;
    cost.AddPair(&a->features[k], &b->features[m]);
  }
  if (usable_tracks_only) return;
  for (const FeaturePoint& feature : a->manual_features) {
    if (!feature.track) continue;
    const int32_t m = feature.track->GetFeatureIndex(j);
    if (m < 0 || m >= static_cast<int32_t>(b->manual_features.size())) continue;
    cost.AddPair(&feature, &b->manual_features[m]);
  }
}

// Of the pairs that fix a point, how many put it in front of both cameras (+1 each) or behind
// both (-1 each) for the pose [R | t] of the second camera relative to the first: the depths
// (d1, d2) minimise |d1 R p1 + t - d2 p2|. Negating t negates both depths.
int32_t TwoViewDepthVote(const StructureMotion& model, int32_t i, int32_t j, const Mat3& R,
                         const Vec3& t) {
  int32_t vote = 0;
  const VideoFrame* a = model.GetFrame(i);
  const VideoFrame* b = model.GetFrame(j);
  for (int32_t k = 0; k < static_cast<int32_t>(a->features.size()); ++k) {
    const FeaturePoint& fa = a->features[k];
    if (!fa.track || fa.track->status == 3) continue;
    const int32_t m = model.FindFeatureInFrame(i, j, k);
    if (m < 0 || m >= static_cast<int32_t>(b->features.size())) continue;
    const FeaturePoint& fb = b->features[m];
    Eigen::Matrix<double, 3, 2> A;
    A.col(0) = R * Vec3(fa.normalized_x, fa.normalized_y, 1.0);
    A.col(1) = -Vec3(fb.normalized_x, fb.normalized_y, 1.0);
    const Eigen::Matrix2d normal = A.transpose() * A;
    if (std::fabs(normal.determinant()) <= 1e-12 * normal.squaredNorm()) continue;  // parallel rays
    const Vec2 depths = normal.inverse() * (A.transpose() * -t);
    if (depths[0] > 0.0 && depths[1] > 0.0) ++vote;
    if (depths[0] < 0.0 && depths[1] < 0.0) --vote;
  }
  return vote;
}

void PrintTwoViewFit(const char* label, const VecX& x, int32_t pairs, double value,
                     double focal_px) {
  tirn::PrintText("%s\tx:%lf %lf %lf %lf %lf %lf\n", label, x[0], x[1], x[2], x[3], x[4], x[5]);
  tirn::PrintText("point number:%d\n", pairs);
  // With no pair there is no error to report.
  tirn::PrintText("MinValue:%.16lf\n", pairs > 0 ? std::sqrt(value / pairs) * focal_px : 0.0);
}

void InitTwoViewPoseVariant(StructureMotion* model, int32_t i, int32_t j,
                            const TwoViewVariant& variant) {
  const VideoFrame* focal_frame = model->GetFrame(variant.focal_of_second_frame ? j : i);
  std::vector<FeatureCorrespondence> pairs;
  model->GetCorrespondences(i, j, pairs);
  tirn::PrintText("pair size:%d\n", static_cast<int>(pairs.size()));
  const double focal_px = std::fabs(focal_frame->K(0, 0) * focal_frame->focal_scale);
  RemoveFundamentalOutliers(pairs, kTwoViewOutlierPx / focal_px, kTwoViewConfidence);

  ZOptimizerGradTerminator terminator;
  terminator.threshold = kTwoViewGradientStop;
  ZOptimizerLM optimizer;
  optimizer.lambda = kTwoViewDamping;
  optimizer.max_iterations = kTwoViewIterations;
  optimizer.terminator = &terminator;

  ZRTSolution_EpipolarExpress cost;
  AddTwoViewPairs(*model, i, j, variant.usable_tracks_only, cost);
  VecX x = OptimizeFromStarts(
      &cost, {TwoViewStart(1, 0, 0), TwoViewStart(0, 1, 0), TwoViewStart(0, 0, 1)},
      kTwoViewIterations);
  const double length = x.tail<3>().norm();
  x.tail<3>() /= length;
  const double shared_focal_px = model->fx * model->focal_scale;
  tirn::PrintText("optimize before:\n");
  PrintTwoViewFit("1before", x, cost.PairCount(), cost.Value(x), shared_focal_px);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  x.tail<3>() = x.tail<3>() / x.tail<3>().norm() * length;
  PrintTwoViewFit("1after", x, cost.PairCount(), cost.Value(x), shared_focal_px);

  // The cost is the same for t and -t; only one of them puts the scene in front of the cameras.
  const Mat3 R = tirn::RotationFromEulerZYX(x[0], x[1], x[2]);
  const int32_t vote = TwoViewDepthVote(*model, i, j, R, x.tail<3>());
  if (vote < 0) {
    tirn::PrintText("The translation is reversed: more pairs lie behind the cameras than before them.\n");
    x.tail<3>() = -x.tail<3>();
  }

  const tirn::Mat4 pose = model->SetFramePoseFromVector(j, {x[0], x[1], x[2], x[3], x[4], x[5]});
  TriangulateNewPointsRelative(model, i, j, pose);
  if (variant.focal_variable) {
    GlobalBundleAdjustFocalVariable(model, {i, j}, true, kTwoViewAdjustIterations);
  } else {
    GlobalBundleAdjustFocalKnown(model, {i, j}, false, kTwoViewAdjustIterations);
  }
}

// A homography explains a pair of frames when it maps this share of their features within
// kPlanarInlierPx.
constexpr double kPlanarInlierShare = 0.9;
constexpr double kPlanarInlierPx = 1.0;
constexpr size_t kMinPlanarPairs = 20;

}  // namespace

std::vector<tirn::Mat4> PlanarTwoViewPoses(const StructureMotion& model, int32_t i, int32_t j) {
  std::vector<FeatureCorrespondence> pairs;
  model.GetCorrespondences(i, j, pairs);
  if (pairs.size() < kMinPlanarPairs) return {};
  std::vector<Eigen::Vector2d> before, after;
  for (const FeatureCorrespondence& pair : pairs) {
    before.emplace_back(pair.first->normalized_x, pair.first->normalized_y);
    after.emplace_back(pair.second->normalized_x, pair.second->normalized_y);
  }
  const VideoFrame* frame = model.GetFrame(i);
  const double focal_px = std::fabs(frame->K(0, 0) * frame->focal_scale);
  return tirn::PlanarPosesWithLibrary(before, after, kPlanarInlierPx / focal_px, kPlanarInlierShare);
}

void SetTwoViewPose(StructureMotion* model, int32_t i, int32_t j, const tirn::Mat4& pose) {
  VideoFrame* frame = model->GetFrame(j);
  frame->pose = pose;
  model->UpdateInversePoses();
  TriangulateNewPointsRelative(model, i, j, pose);
  GlobalBundleAdjustFocalKnown(model, {i, j}, false, kTwoViewAdjustIterations);
}

void InitTwoViewPose(StructureMotion* model, int32_t i, int32_t j) {
  InitTwoViewPoseVariant(model, i, j, kTwoViewFocalKnown);
}

void InitTwoViewPoseFocalVariable(StructureMotion* model, int32_t i, int32_t j) {
  InitTwoViewPoseVariant(model, i, j, kTwoViewFocalVariable);
}

VecX OptimizeFromStarts(ZAnyScaleFunction* cost, std::vector<VecX> starts, int32_t iterations) {
  ZOptimizerGradTerminator terminator;
  terminator.threshold = kTwoViewGradientStop;
  ZOptimizerLM optimizer;
  optimizer.terminator = &terminator;
  VecX best;
  double best_cost = 0.0;
  for (size_t p = 0; p < starts.size(); ++p) {
    VecX x = starts[p];
    optimizer.lambda = kTwoViewDamping;
    optimizer.max_iterations = iterations;
    double final_cost = 0.0;
    optimizer.Optimize(cost, x, &final_cost);
    tirn::PrintText("no:%d\n", static_cast<int>(p));
    tirn::PrintText("x:%lf %lf %lf %lf %lf %lf\n", x[0], x[1], x[2], x[3], x[4], x[5]);
    const double value = cost->Value(x);
    tirn::PrintText("MinValue:%.10lf\n", value);
    if (p == 0 || final_cost < best_cost) {
      best = x;
      best_cost = final_cost;
    }
  }
  if (best.size() >= 6) best.segment<3>(3) /= best.segment<3>(3).norm();
  return best;
}

FundmentalMatrix RemoveFundamentalOutliers(const std::vector<FeatureCorrespondence>& pairs,
                                           double threshold, double confidence) {
  const int32_t n = static_cast<int32_t>(pairs.size());
  std::vector<tirn::Vec2> points1, points2;
  points1.reserve(pairs.size());
  points2.reserve(pairs.size());
  for (const FeatureCorrespondence& pair : pairs) {
    points1.emplace_back(pair.first->normalized_x, pair.first->normalized_y);
    points2.emplace_back(pair.second->normalized_x, pair.second->normalized_y);
  }
  if (n > 0) tirn::PrintText("point: %f,%f\n", static_cast<float>(points1[0].x()),
                          static_cast<float>(points1[0].y()));
  const tirn::FundamentalRansacResult fit =
      tirn::FitFundamentalRansac(points1, points2, threshold, confidence);
  if (!fit.found) {
    // Without an estimate every pair would count as rejected: judge none instead.
    tirn::PrintText("No fundamental matrix fits the %d pairs: no track is marked an outlier.\n", n);
    tirn::PrintText("outlierCount:%d\n", 0);
    tirn::PrintText("prev count: %d\n", n);
    tirn::PrintText("count: %d\n", 0);
    return FundmentalMatrix();
  }
  std::vector<FeatureCorrespondence> inliers;
  int32_t outliers = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (fit.inliers[k] == 1) {
      inliers.push_back(pairs[k]);
    } else {
      if (pairs[k].first->track) pairs[k].first->track->MarkOutlier();
      ++outliers;
    }
  }
  tirn::PrintText("outlierCount:%d\n", outliers);
  FundmentalMatrix F = fit.F;
  PrintMatrix3(F);
  tirn::PrintText("prev count: %d\n", n);
  tirn::PrintText("count: %d\n", static_cast<int>(inliers.size()));
  // The estimate comes scaled to F22 = 1, and F22 is near 0 whenever the epipole lies near the
  // picture's centre (a camera moving forwards): entries of 1e7 then swamp every system built
  // from F. The epipolar geometry does not depend on the scale, so give F unit norm.
  const double norm = F.norm();
  if (norm > 0.0 && std::isfinite(norm)) F /= norm;
  RefineFundamentalMatrix(inliers, F);
  return F;
}

bool CanonicalProjectiveCameras(const Mat3& F, tirn::Mat4& P1, tirn::Mat4& P2) {
  tirn::MatX A(3, 2);
  VecX b(3);
  for (int k = 0; k < 3; ++k) {
    A(k, 0) = F(0, k);
    A(k, 1) = F(1, k);
    b[k] = -F(2, k);
  }
  const tirn::MatX normal = A.transpose() * A;
  VecX e;
  if (!tirn::SolveSymmetricNoPivot(normal, A.transpose() * b, e) || !e.allFinite()) return false;
  Mat3 cross;
  cross << 0.0, -1.0, e[1], 1.0, 0.0, -e[0], -e[1], e[0], 0.0;
  P1.setIdentity();
  P2.setIdentity();
  P2.topLeftCorner<3, 3>() = cross * F;
  P2.block<4, 1>(0, 3) << e[0], e[1], 1.0, 1.0;
  return true;
}
