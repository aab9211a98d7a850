// Bundle adjustment of a rotating camera in homography form, and its growth by a key frame.
#include "bundle/homography_adjustment.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "bundle/bundle_problem.h"
#include "bundle/frame_point_outliers.h"
#include "bundle/residuals_homography.h"
#include "estimation/robust_sparse_lm.h"
#include "estimation/sparse_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/key_frame_neighbours.h"
#include "pose/rotation_fit.h"
#include "pose/triangulation_new_points.h"

using tirn::Mat3;
using tirn::VecX;

namespace {

// Adjusts the homographies of a rotating camera's key frames together with the plane points of
// their tracks, and adds new key frames to such a set. AddKeyFrameHomography fits the new frame,
// triangulates with its neighbours, then calls HomographyBundleAdjust and removes outliers key by
// key. The adjustment flattens homographies and points into one value vector whose indices the
// residuals hold; the cameras must go in first, and the first key has no variables, so it fixes
// the coordinates for the rest.
constexpr int kHomographyEntries = 8;

// The problem of one adjustment: the homographies of key positions 1 .. n-1 at 8 (p - 1), then
// u, v per entered track; the residuals own their terms.
struct HomographyProblem {
  std::vector<Mat3> homographies;  // working copies, per key position
  std::vector<double> values;
  std::vector<BAVariable> variables;
  std::vector<std::unique_ptr<CSparseFunction>> owned;
  // Raw pointers into `owned`, in the same order; they stay valid while the problem lives, as a
  // growing vector moves the unique_ptrs but not the terms they own.
  std::vector<CSparseFunction*> terms;

  template <class Residual>
  Residual* Add(double x, double y, const int* indices) {
    auto term = std::make_unique<Residual>();
    term->SetObservation(x, y);
    term->SetIndices(indices);
    Residual* raw = term.get();
    terms.push_back(raw);
    owned.push_back(std::move(term));
    return raw;
  }
};

void AddHomographyTrack(const StructureMotion& model, const std::vector<int32_t>& keys,
                        MatchSet* track, bool manual, HomographyProblem& problem) {
  if (!track->HasPoint() || track->CountObservedFrames(keys) < 2) return;
  // The point takes the next free index, though its two values are pushed at the end, so nothing
  // else may be added to `values` in between. With three keys the cameras fill 0 to 15 and the
  // first track gets 16 and 17.
  const int point = static_cast<int>(problem.values.size());
  problem.variables.push_back({0, track, tirn::kHomographyPlaneUKind});
  problem.variables.push_back({0, track, tirn::kHomographyPlaneVKind});
  for (size_t k = 0; k < keys.size(); ++k) {
    const int32_t index = track->GetFeatureIndex(keys[k]);
    if (index == -1) continue;
    const VideoFrame* frame = model.GetFrame(keys[k]);
    const FeaturePoint& feature =
        (manual ? frame->manual_features : frame->features)[static_cast<size_t>(index)];
    // The first key's camera slots are never read.
    int indices[10];
    // Key position 2 gives 8, so its entries are 8 to 15; position 0 gives -8, which is acceptable
    // only because its residuals take a fixed camera.
    const int block = kHomographyEntries * (static_cast<int>(k) - 1);
    for (int i = 0; i < kHomographyEntries; ++i) indices[i] = block + i;
    indices[8] = point;
    indices[9] = point + 1;
    if (k == 0) {
      problem.Add<RepHomoFixCam_SparseExpress_X>(feature.x, feature.y, indices)
          ->SetCamera(problem.homographies[0]);
      problem.Add<RepHomoFixCam_SparseExpress_Y>(feature.x, feature.y, indices)
          ->SetCamera(problem.homographies[0]);
    } else {
      problem.Add<RepHomo_SparseExpress_X>(feature.x, feature.y, indices);
      problem.Add<RepHomo_SparseExpress_Y>(feature.x, feature.y, indices);
    }
  }
  problem.values.push_back(track->X);
  problem.values.push_back(track->Y);
}

}  // namespace

void HomographyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                            int32_t iterations) {
  HomographyProblem problem;
  for (int32_t key : keys) problem.homographies.push_back(model->GetFrame(key)->accumulated_transform);
  for (size_t k = 1; k < keys.size(); ++k) {
    for (int i = 0; i < kHomographyEntries; ++i) {
      // Entries run row by row: i = 5 is row 1, column 2. The last entry, (2, 2), gets no variable
      // because a homography's scale is free, and it keeps its value through the solve.
      problem.values.push_back(problem.homographies[k](i / 3, i % 3));
      problem.variables.push_back({keys[k], nullptr, i});
    }
  }
  if (model->linker)
    for (MatchSet* track : model->linker->selected_tracks)
      AddHomographyTrack(*model, keys, track, false, problem);
  for (MatchSet* track : model->manual_tracks) AddHomographyTrack(*model, keys, track, true, problem);

  VecX x = Eigen::Map<const VecX>(problem.values.data(), static_cast<Eigen::Index>(problem.values.size()));
  // An observation adds one x and one y term, so 12 terms are 6 observations.
  const int count = static_cast<int>(problem.terms.size() / 2);
  std::printf("pointNumber:%d\n", count);
  std::printf("before:%.7lf\n",
              tirn::ScaledRmse(EquationOptimizer_LMSparse::ComputeCost(problem.terms, x), count, 1.0));
  if (count == 0) {
    // Nothing entered: no optimizer on an empty problem, and nothing to write back.
    std::printf("after:%.7lf\n", tirn::ScaledRmse(0.0, count, 1.0));
    return;
  }
  EquationRobustOptimizer_LMSparse optimizer;
  optimizer.max_iterations = iterations;
  double final_cost = 0.0;
  optimizer.Solve(problem.terms, x, &final_cost);
  std::printf("after:%.7lf\n", tirn::ScaledRmse(final_cost, count, 1.0));

  for (size_t k = 1; k < keys.size(); ++k) {
    Mat3& homography = problem.homographies[k];
    const int block = kHomographyEntries * static_cast<int>(k - 1);
    for (int i = 0; i < kHomographyEntries; ++i) homography(i / 3, i % 3) = x[block + i];
    model->GetFrame(keys[k])->accumulated_transform = homography;
  }
  WriteBackTrackPointsHomography(model, x, problem.variables);
}

void WriteBackTrackPointsHomography(StructureMotion* /*model*/, const VecX& x,
                                    const std::vector<BAVariable>& variables) {
  // These kinds must match the ones AddHomographyTrack stores with its point variables.
  tirn::WriteBackPointVariables(
      x, variables, {tirn::kHomographyPlaneUKind, tirn::kHomographyPlaneVKind, -1, true});
}

void RemoveOutlierPointsHomography(StructureMotion* model, int32_t frame_number, Mat3 homography,
                                   double factor) {
  const VideoFrame& frame = *model->GetFrame(frame_number);
  std::vector<tirn::TrackError> errors;
  for (const FeaturePoint& feature : frame.features) {
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    const tirn::Vec3 q = homography * feature.track->GetPoint();
    // Dividing by the third coordinate gives the picture position: q = (200, 100, 2) lands at
    // (100, 50), and a feature at (97, 46) has error sqrt(9 + 16) = 5.
    const double dx = q.x() / q.z() - feature.x;
    const double dy = q.y() / q.z() - feature.y;
    errors.push_back({feature.track, std::sqrt(dx * dx + dy * dy)});
  }
  tirn::RemoveFrameErrorOutliers(frame_number, errors, factor);
}

void AddKeyFrameHomography(StructureMotion* model, std::vector<int32_t>* keys,
                           int32_t frame_number, int32_t iterations) {
  int32_t next = -1, previous = -1;
  FindNeighbourKeyFrames(*keys, frame_number, next, previous);
  // Must come before the triangulation, which takes this frame's homography as given.
  EstimateFrameHomography(model, frame_number);
  const Mat3 homography = model->GetFrame(frame_number)->accumulated_transform;
  // The later neighbour first, then the earlier: a track that both see keeps the point of the
  // pair with the earlier one.
  if (next != -1)
    TriangulateNewPointsHomography(model, next, frame_number,
                                   model->GetFrame(next)->accumulated_transform, homography);
  if (previous != -1)
    TriangulateNewPointsHomography(model, previous, frame_number,
                                   model->GetFrame(previous)->accumulated_transform, homography);
  // Appended only after the neighbour search, which looks among the existing keys, and at the end,
  // so that the first key stays the fixed one. The frame must not already be listed, or it would
  // get two sets of camera variables.
  keys->push_back(frame_number);
  HomographyBundleAdjust(model, *keys, iterations);
  // Measured after the adjustment with the refined homographies, at four times the frame's own
  // RMSE; an RMSE of 0.5 gives a threshold of 2.0.
  for (int32_t key : *keys)
    RemoveOutlierPointsHomography(model, key, model->GetFrame(key)->accumulated_transform, 4.0);
}
