// Global, local and hierarchical adjustment of a projective reconstruction, its point
// write-back and the per-frame outlier marking.
#include "bundle/projective_adjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bundle/adjustment_steps.h"
#include "bundle/bundle_problem.h"
#include "bundle/residuals_projective.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// One projective adjustment: which key positions move and which tracks enter.
struct ProjectiveProblem {
  // The vectors poses, camera and reached run parallel to this one, so a key position indexes all
  // four.
  std::vector<int32_t> keys;
  std::vector<Mat4> poses;      // per key position, as at the start; written back through
  std::vector<int> camera;      // per key position: first camera parameter, -1 when fixed
  std::vector<size_t> blocks;   // key positions of the variable cameras, in parameter order
  // Filled in the same order as variables, the camera blocks first and then three values per
  // entered track; the offsets in camera and in the terms' indices refer to this order.
  std::vector<double> values;
  std::vector<BAVariable> variables;
  std::vector<CSparseFunction*> terms;
  std::vector<bool> reached;    // per key position: an entered track is seen there

  // The terms are created with new and belong to the problem, so it must not be copied.
  ~ProjectiveProblem() {
    for (CSparseFunction* term : terms) delete term;
  }
};

// The fixed-camera terms have SetCamera and receive the pose. The variable ones lack it, so the
// branch is dropped at compile time and a null fixed_camera is never dereferenced for them.
template <typename XTerm, typename YTerm>
void AppendProjectivePair(const Mat4* fixed_camera, double ox, double oy, const int* indices,
                          std::vector<CSparseFunction*>& terms) {
  auto* x_term = new XTerm;
  auto* y_term = new YTerm;
  if constexpr (requires { x_term->SetCamera(*fixed_camera); }) {
    x_term->SetCamera(*fixed_camera);
    y_term->SetCamera(*fixed_camera);
  }
  x_term->SetObservation(ox, oy);
  x_term->SetIndices(indices);
  y_term->SetObservation(ox, oy);
  y_term->SetIndices(indices);
  terms.push_back(x_term);
  terms.push_back(y_term);
}

// Builds the problem with the key frames of `variable_frames` (in that order) as the variable
// cameras and the tracks that `enters` accepts besides the shared conditions.
void BuildProjectiveProblem(StructureMotion* model, const std::vector<int32_t>& keys,
                            const std::vector<int32_t>& variable_frames,
                            const std::function<bool(const MatchSet&)>& enters,
                            ProjectiveProblem* problem) {
  problem->keys = keys;
  // Every camera starts as fixed; only the frames found in variable_frames get an offset below.
  problem->camera.assign(keys.size(), -1);
  problem->reached.assign(keys.size(), false);
  // Poses are appended, not assigned, so the problem must be a fresh one or the positions would no
  // longer match the keys.
  for (int32_t key : keys) problem->poses.push_back(model->GetFrame(key)->pose);

  for (int32_t frame : variable_frames) {
    const auto found = std::find(keys.begin(), keys.end(), frame);
    // A variable frame outside the key list has no position and is passed over.
    if (found == keys.end()) continue;
    const size_t position = static_cast<size_t>(found - keys.begin());
    if (problem->camera[position] >= 0) continue;  // listed twice
    // The offset is read before the block's twelve values are pushed: the first variable camera
    // starts at 0, the second at 12.
    problem->camera[position] = static_cast<int>(problem->values.size());
    problem->blocks.push_back(position);
    const Mat4& pose = problem->poses[position];
    // A projective camera is defined only up to scale, so the factor leaves its projections alone
    // while it brings the entries of different cameras to a similar size.
    const double s = ProjectiveCameraScale(pose);
    // Parameter order is the left 3x3 block row by row, then the last column. The write-back in
    // SolveProjectiveProblem reads the same order and must change together with this.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) problem->values.push_back(s * pose(r, c));
    for (int r = 0; r < 3; ++r) problem->values.push_back(s * pose(r, 3));
    for (int32_t k = 0; k < kProjectiveCameraKinds; ++k)
      problem->variables.push_back({frame, nullptr, k});
  }

  const auto add_track = [&](MatchSet* track, bool manual) {
    // One view cannot fix a point's depth, hence the minimum of two key frames besides the
    // caller's own condition.
    if (!track->HasPoint() || track->CountObservedFrames(keys) < 2 || !enters(*track)) return;
    // Start of the point's three values, which are pushed only after the loop; the loop itself
    // must not add values, or the terms would refer to the wrong parameters.
    const int p = static_cast<int>(problem->values.size());
    for (int32_t k = 0; k < 3; ++k)
      problem->variables.push_back({0, track, kProjectivePointXKind + k});
    for (size_t k = 0; k < keys.size(); ++k) {
      const int32_t index = track->GetFeatureIndex(keys[k]);
      if (index == -1) continue;
      const VideoFrame* frame = model->GetFrame(keys[k]);
      const FeaturePoint& feature =
          (manual ? frame->manual_features : frame->features)[static_cast<size_t>(index)];
      int indices[15];
      // A fixed camera has the offset -1; raising it to 0 keeps its indices non-negative, and its
      // pose reaches the term through SetCamera. For a variable camera at 12 and a point at 24 the
      // list is 12 to 23, then 24, 25, 26.
      const int first = std::max(problem->camera[k], 0);
      for (int c = 0; c < 12; ++c) indices[c] = first + c;
      for (int c = 0; c < 3; ++c) indices[12 + c] = p + c;
      if (problem->camera[k] >= 0) {
        AppendProjectivePair<Rep_projectiveSparseExpress_X, Rep_projectiveSparseExpress_Y>(
            nullptr, feature.normalized_x, feature.normalized_y, indices, problem->terms);
      } else {
        // The pose is passed unscaled, which gives the same projection as a scaled one.
        AppendProjectivePair<RepFixCam_projectiveSparseExpress_X,
                             RepFixCam_projectiveSparseExpress_Y>(
            &problem->poses[k], feature.normalized_x, feature.normalized_y, indices,
            problem->terms);
      }
      // Set for fixed cameras as well, because ProjectiveHierarchyBundleAdjust finds its next
      // variable frames among them.
      problem->reached[k] = true;
    }
    problem->values.push_back(track->X);
    problem->values.push_back(track->Y);
    problem->values.push_back(track->Z);
  };
  if (model->linker)
    for (MatchSet* track : model->linker->selected_tracks) add_track(track, false);
  for (MatchSet* track : model->manual_tracks) add_track(track, true);
}

// Prints, solves and writes back; returns the after figure.
double SolveProjectiveProblem(StructureMotion* model, ProjectiveProblem& problem,
                              int32_t iterations) {
  VecX x = Eigen::Map<const VecX>(problem.values.data(),
                                  static_cast<Eigen::Index>(problem.values.size()));
  // Each observation has an x and a y term, so 12 terms make 6 observations; the printed
  // pointNumber is this count, not the number of tracks.
  const int count = static_cast<int>(problem.terms.size() / 2);
  std::printf("pointNumber:%d\n", count);
  // Residuals are in normalized coordinates; this product turns the error figures into pixels.
  const double unit = model->fx * model->focal_scale;
  PrintAdjustmentError("before", problem.terms, x, count, unit);
  if (count == 0) {
    // Nothing to adjust: the figures are not numbers and the model stays as it was.
    return PrintAdjustmentError("after", problem.terms, x, count, unit);
  }
  SolveAdjustment(problem.terms, x, iterations, SolvePlan::kPlain, DampingUpdate::kTenfold);
  const double result = PrintAdjustmentError("after", problem.terms, x, count, unit);

  for (size_t position : problem.blocks) {
    // The pose keeps the scale it was solved at, which its projections do not depend on. The
    // fourth row is no parameter and stays as it was stored.
    Mat4& pose = problem.poses[position];
    const double* c = x.data() + problem.camera[position];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) pose(r, k) = c[3 * r + k];
      pose(r, 3) = c[9 + r];
    }
    model->GetFrame(problem.keys[position])->pose = pose;
  }
  WriteBackTrackPointsProjective(model, x, problem.variables);
  return result;
}

}  // namespace

// Scales the absolute values of the top three rows to a sum of 10. For the camera [I | 0] the sum
// is 3, so the factor is 10 / 3, about 3.33. The rows must not all be zero, or the division has no
// finite result.
double ProjectiveCameraScale(const Mat4& pose) {
  return 10.0 / pose.topRows<3>().cwiseAbs().sum();
}

}  // namespace tirn

double ProjectiveGlobalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                    int32_t iterations) {
  tirn::ProjectiveProblem problem;
  // The first camera stays fixed, which holds the projective frame in place. The conditional
  // offset is needed for an empty list, where begin() + 1 would lie past the end.
  const std::vector<int32_t> variables(keys.begin() + (keys.empty() ? 0 : 1), keys.end());
  tirn::BuildProjectiveProblem(model, keys, variables, [](const MatchSet&) { return true; },
                               &problem);
  std::printf("Projective GBA\n");
  return tirn::SolveProjectiveProblem(model, problem, iterations);
}

double ProjectiveLocalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                   int32_t iterations) {
  tirn::ProjectiveProblem problem;
  // Holds the last key frame alone, or nothing for an empty list, where end() - 1 would be
  // invalid.
  const std::vector<int32_t> variables(keys.end() - (keys.empty() ? 0 : 1), keys.end());
  // The -1 for an empty list never reaches the track test, because no track can be seen in two key
  // frames then.
  const int32_t last = keys.empty() ? -1 : keys.back();
  tirn::BuildProjectiveProblem(
      model, keys, variables,
      [last](const MatchSet& track) { return track.GetFeatureIndex(last) != -1; }, &problem);
  std::printf("Projective LBA\n");
  return tirn::SolveProjectiveProblem(model, problem, iterations);
}

// `variables` goes in as the frames to move and comes out as the frames for the next call. The
// filter and the printout read it by reference, so it may be replaced only after the solve.
double ProjectiveHierarchyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                       std::vector<int32_t>& variables, int32_t iterations) {
  tirn::ProjectiveProblem problem;
  tirn::BuildProjectiveProblem(
      model, keys, variables,
      [&variables](const MatchSet& track) { return track.CountObservedFrames(variables) >= 1; },
      &problem);
  std::printf("Projective Local BA\n");
  std::printf("Variable Key Frames:\t");
  for (int32_t frame : variables) std::printf("%d\t", frame);
  std::printf("\n");
  const double result = tirn::SolveProjectiveProblem(model, problem, iterations);

  // The next ring: every key frame but the first that an entered track reached, in key order.
  variables.clear();
  // Starts at 1 to leave the first key frame out. With keys 0, 5, 9, 14 and variable frame 14,
  // entered tracks seen in 0, 9 and 14 give 9, 14, so the frames just moved can return. If no
  // track entered, the list ends up empty.
  for (size_t p = 1; p < keys.size(); ++p) {
    if (!problem.reached[p]) continue;
    // Keeps a frame that the key list holds twice from being returned twice.
    if (std::find(variables.begin(), variables.end(), keys[p]) == variables.end())
      variables.push_back(keys[p]);
  }
  return result;
}

void WriteBackTrackPointsProjective(StructureMotion* /*model*/, const tirn::VecX& x,
                                    const std::vector<BAVariable>& variables) {
  tirn::PointKinds kinds;
  // The three kinds must match the numbering BuildProjectiveProblem gives its point records,
  // starting at kProjectivePointXKind.
  kinds.x = tirn::kProjectivePointXKind;
  kinds.y = tirn::kProjectivePointXKind + 1;
  kinds.z = tirn::kProjectivePointXKind + 2;
  tirn::WriteBackPointVariables(x, variables, kinds);
}

// Works in two passes, since the threshold depends on the distances of all measured features: the
// first collects them, the second marks the tracks beyond the threshold and counts the marks.
int32_t RemoveOutlierPointsProjective(StructureMotion* model, int32_t frame_number,
                                      double factor) {
  VideoFrame* frame = model->GetFrame(frame_number);
  const tirn::Mat3 M = frame->pose.block<3, 3>(0, 0);
  const tirn::Vec3 t = frame->pose.block<3, 1>(0, 3);
  std::vector<double> distances;
  double sum = 0.0;
  for (const FeaturePoint& feature : frame->features) {
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    // Maps the point into the camera; dividing by the third component gives normalized image
    // coordinates, comparable with the feature's own.
    const tirn::Vec3 q = M * feature.track->GetPoint() + t;
    const double d = std::hypot(q.x() / q.z() - feature.normalized_x,
                                q.y() / q.z() - feature.normalized_y);
    sum += d * d;
    distances.push_back(d);
  }
  // With no measured feature this is 0 / 0, not a number; the second loop then finds nothing to
  // compare and 0 is returned.
  const double rmse = std::sqrt(sum / static_cast<double>(distances.size()));
  // The threshold stays in normalized units, also in the printout, while the printed RMSE is in
  // pixels. An RMSE of 0.002 with factor 4 gives 0.008; at a focal length of 1000 the line shows
  // an RMSE of 2 pixels.
  const double threshold = rmse * factor;
  const double focal = std::fabs(frame->K(0, 0) * frame->focal_scale);
  std::printf("no:%d f:%f ", frame_number, focal);
  std::printf("count=%d, RMSE=%f, threshold=%f  ", static_cast<int>(distances.size()),
              rmse * focal, threshold);
  int32_t removed = 0;
  size_t i = 0;
  for (const FeaturePoint& feature : frame->features) {
    // The same test as in the first loop, because i advances only for features that pass it and
    // must stay in step with distances.
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    if (distances[i++] > threshold) {
      feature.track->MarkOutlier();
      ++removed;
    }
  }
  std::printf("remove %d point\n", removed);
  return removed;
}
