// The articulated-point solve: both ends of a segment held on their viewing rays, anchored in
// depth at a few frames, smoothed in depth and joined by a soft segment of one common length.
#include "advanced/articulated_solver.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "advanced/articulated_point_terms.h"
#include "estimation/sparse_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace tirn {

// Finds both ends of a segment over consecutive frames by non-linear least squares.
// SolveArticulatedPoints checks its inputs, lays the unknowns out in one vector, adds cost terms
// that address it by index, runs the sparse optimiser and writes the points back. The point lists
// go in as camera coordinates and come out as world coordinates. ComputeSegmentAngles supplies the
// joints' starting angles by inverting the direction formula: b - a = (0, 3, 4) gives length 5,
// theta = asin(0.8) and phi = 0. Coincident points give non-finite angles, which the solve
// replaces.
void ComputeSegmentAngles(const Vec3& a, const Vec3& b, double* length, double* theta,
                          double* phi) {
  const Vec3 d = b - a;
  *length = d.norm();
  *theta = std::asin(d.z() / *length);
  const double horizontal = *length * std::cos(*theta);
  *phi = std::atan2(d.x() / horizontal, d.y() / horizontal);
}

// Carries x from frame a into frames b and c and returns how much its depth drops in each. If a
// fixed point reads 130, 129 and 128, p is 1 and q is 2, and the smoothness term gives 2 * (129 +
// 1) - 130 - (128 + 2) = 0. Camera motion alone thus costs nothing.
void ComputeDepthOffsets(const StructureMotion& model, const Vec3& x, int32_t a, int32_t b,
                         int32_t c, double* p, double* q) {
  Mat4 ab, ac;
  model.GetRelativePose(a, b, ab);
  model.GetRelativePose(a, c, ac);
  *p = -((ab.topLeftCorner<3, 3>() * x + ab.topRightCorner<3, 1>()).z() - x.z());
  *q = -((ac.topLeftCorner<3, 3>() * x + ac.topRightCorner<3, 1>()).z() - x.z());
}

}  // namespace tirn

namespace ArticulatedSFM {

namespace {

using tirn::DepthAnchor;
using tirn::kArticulatedFrames;
using tirn::Vec3;

// The weights multiply squared residuals: a miss of 1 costs 100 at an anchor, 10 in the length
// prior and 0.5 in the smoothness term.
constexpr double kProjectionWeight = 10.0;
constexpr double kAnchorWeight = 100.0;
constexpr double kSmoothnessWeight = 0.5;
constexpr double kJointWeight = 10.0;
constexpr double kLengthPriorWeight = 10.0;
constexpr int kSolveIterations = 100;

// Guards the unchecked indexing of the solve, which uses k as observation index, frame number and
// point index at once. It stops at the first problem and describes it in *error. An empty anchor
// list passes.
bool CheckTrack(const char* name, MatchSet& track, const std::vector<Vec3>& points,
                const std::vector<DepthAnchor>& anchors, std::string* error) {
  char text[200];
  if (track.GetObservationCount() < kArticulatedFrames) {
    std::snprintf(text, sizeof text, "track %s has %d observations; the segment solve needs %d",
                  name, track.GetObservationCount(), kArticulatedFrames);
    *error = text;
    return false;
  }
  for (int k = 0; k < kArticulatedFrames; ++k) {
    if (track.GetObservation(k)->frame != k) {
      std::snprintf(text, sizeof text,
                    "track %s: observation %d lies in frame %d; the segment solve needs the first "
                    "%d observations in frames 0 to %d",
                    name, k, track.GetObservation(k)->frame, kArticulatedFrames,
                    kArticulatedFrames - 1);
      *error = text;
      return false;
    }
  }
  if (static_cast<int>(points.size()) < kArticulatedFrames) {
    std::snprintf(text, sizeof text, "%zu starting points for track %s; %d are needed",
                  points.size(), name, kArticulatedFrames);
    *error = text;
    return false;
  }
  for (const DepthAnchor& anchor : anchors) {
    // The frame indexes observations and unknowns directly, and a NaN or infinite depth would
    // spread through the whole cost.
    if (anchor.frame < 0 || anchor.frame >= kArticulatedFrames || !std::isfinite(anchor.depth)) {
      std::snprintf(text, sizeof text, "an anchor of track %s names frame %d; anchors lie in frames 0 to %d",
                    name, anchor.frame, kArticulatedFrames - 1);
      *error = text;
      return false;
    }
  }
  return true;
}

// The normalised image position of a track's observation in frame f.
tirn::Vec2 NormalizedPosition(const StructureMotion& model, const TrackObservation& observation) {
  // Works on copies because the conversion changes its arguments in place. The frame pointer is
  // used directly, so the frame checks must have run before.
  double x = observation.x, y = observation.y;
  model.GetFrame(observation.frame)->PixelToNormalized(x, y);
  return {x, y};
}

// Owns the terms and the vector of unknowns. Terms are held by pointer, so those returned by Add
// and List stay valid while the term vector grows, for as long as the problem lives.
struct Problem {
  std::vector<std::unique_ptr<ZSparseAnyScaleFunction>> terms;
  tirn::VecX x;

  std::vector<ZSparseAnyScaleFunction*> List() const {
    std::vector<ZSparseAnyScaleFunction*> list;
    for (const auto& t : terms) list.push_back(t.get());
    return list;
  }
  template <typename Term>
  Term* Add() {
    terms.push_back(std::make_unique<Term>());
    return static_cast<Term*>(terms.back().get());
  }
};

void PrintTermErrors(const Problem& problem) {
  int count = 0;
  for (const auto& term : problem.terms) {
    // Prints the root of the weighted cost: weight 100 and a miss of 0.5 give sqrt(25) = 5.
    std::printf("%f\t", std::sqrt(term->Value(problem.x)));
    if (++count == 20) std::printf("\n");
  }
  std::printf("\n");
}

}  // namespace

bool SparsePointsSolver::SolveArticulatedPoints(StructureMotion& model, MatchSet& track_a,
                                                MatchSet& track_b, std::vector<Vec3>& points_a,
                                                std::vector<Vec3>& points_b,
                                                const std::vector<DepthAnchor>& anchors_a,
                                                const std::vector<DepthAnchor>& anchors_b,
                                                double segment_length, std::string* error,
                                                tirn::ArticulatedSolveReport* report) {
  std::string reason;
  if (model.GetFrameCount() < kArticulatedFrames) {
    char text[120];
    std::snprintf(text, sizeof text, "the project has %d frames; the segment solve needs %d",
                  model.GetFrameCount(), kArticulatedFrames);
    reason = text;
  } else if (!std::isfinite(segment_length) || segment_length <= 0.0) {
    reason = "the segment length must be a positive number";
  } else {
    // B is checked only once A has passed, so a single reason is reported. The non-empty reason,
    // not the return value, is what signals refusal below.
    if (CheckTrack("A", track_a, points_a, anchors_a, &reason))
      CheckTrack("B", track_b, points_b, anchors_b, &reason);
  }
  if (!reason.empty()) {
    if (error) *error = reason;
    return false;
  }

  tirn::ArticulatedSolveReport counts;
  const int n = kArticulatedFrames;
  // Unknowns: A's point per frame, B's point per frame, the length, then two angles per frame
  // that both tracks see (all of them, once the inputs are checked).
  const int first_b = 3 * n;
  // With 19 frames, A takes indices 0 to 56, B 57 to 113, the length 114 and the angles 115 to
  // 152, which makes 153 unknowns.
  const int length_index = 6 * n;
  Problem problem;

  MatchSet* tracks[2] = {&track_a, &track_b};
  const int first_point[2] = {0, first_b};
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < n; ++k) {
      // Each point is expressed in the camera of its own frame, so the projection term needs the
      // normalised position but no pose.
      const tirn::Vec2 uv = NormalizedPosition(model, *tracks[t]->GetObservation(k));
      const int indices[3] = {first_point[t] + 3 * k, first_point[t] + 3 * k + 1,
                              first_point[t] + 3 * k + 2};
      auto* term = problem.Add<ZArPtProjectionExpress>();
      term->SetIndices(indices);
      term->SetData(uv.x(), uv.y(), kProjectionWeight);
      ++counts.projection_terms;
    }
  }
  const std::vector<DepthAnchor>* anchors[2] = {&anchors_a, &anchors_b};
  for (int t = 0; t < 2; ++t) {
    for (const DepthAnchor& anchor : *anchors[t]) {
      const tirn::Vec2 uv = NormalizedPosition(model, *tracks[t]->GetObservation(anchor.frame));
      const int base = first_point[t] + 3 * anchor.frame;
      const int indices[3] = {base, base + 1, base + 2};
      auto* term = problem.Add<ZArticulatedPtsAnchorExpress>();
      term->SetIndices(indices);
      // Scaling the normalised position by the depth puts the target on the viewing ray, so the
      // anchor agrees with the projection term. Position (0.1, 0.2) at depth 130 gives (13, 26,
      // 130).
      term->SetData(anchor.depth * uv.x(), anchor.depth * uv.y(), anchor.depth, kAnchorWeight);
      ++counts.anchor_terms;
    }
  }
  const std::vector<Vec3>* starts[2] = {&points_a, &points_b};
  for (int t = 0; t < 2; ++t) {
    // Overlapping triples of neighbouring frames: 19 frames give 17 terms per track.
    for (int u = 0; u + 2 < n; ++u) {
      double p = 0.0, q = 0.0;
      // The offsets come from the starting points and stay constant during the solve; they are not
      // recomputed as the points move.
      tirn::ComputeDepthOffsets(model, (*starts[t])[u], u, u + 1, u + 2, &p, &q);
      const int indices[3] = {first_point[t] + 3 * u + 2, first_point[t] + 3 * (u + 1) + 2,
                              first_point[t] + 3 * (u + 2) + 2};
      auto* term = problem.Add<ZArPtZC1SmoothExpress>();
      term->SetIndices(indices);
      // The first offset is 0 because frame u is the reference that the other two are compared
      // with.
      term->SetData(0.0, p, q, kSmoothnessWeight);
      ++counts.smoothness_terms;
    }
  }
  for (int k = 0; k < n; ++k) {
    const int angles = length_index + 1 + 2 * k;
    // All joints share the one length index while the angles are separate per frame, so the
    // segment may turn but keeps a common length. The order must match the soft joint's A, L,
    // theta, phi, B.
    const int indices[9] = {3 * k,    3 * k + 1,        3 * k + 2,        length_index, angles,
                            angles + 1, first_b + 3 * k, first_b + 3 * k + 1, first_b + 3 * k + 2};
    auto* term = problem.Add<ZArPtSoftJointExpress>();
    term->SetIndices(indices);
    term->SetData(kJointWeight);
    ++counts.joint_terms;
  }
  {
    // The length is itself an unknown; this term ties it to the given value without fixing it.
    const int indices[1] = {length_index};
    auto* term = problem.Add<ZValueConstantSparseExpress>();
    term->SetIndices(indices);
    term->SetData(segment_length, kLengthPriorWeight);
    ++counts.prior_terms;
  }
  counts.variables = length_index + 1 + 2 * n;

  problem.x = tirn::VecX::Zero(counts.variables);
  // Only the first n entries of each list are read here and replaced at the end; longer lists keep
  // their remaining entries.
  for (int k = 0; k < n; ++k) {
    problem.x.segment<3>(3 * k) = points_a[k];
    std::printf("pt1: %f, %f, %f\n", points_a[k].x(), points_a[k].y(), points_a[k].z());
  }
  for (int k = 0; k < n; ++k) {
    problem.x.segment<3>(first_b + 3 * k) = points_b[k];
    std::printf("pt2: %f, %f, %f\n", points_b[k].x(), points_b[k].y(), points_b[k].z());
  }
  problem.x[length_index] = segment_length;
  std::printf("segD:%f\n", segment_length);
  for (int k = 0; k < n; ++k) {
    double length = 0.0, theta = 0.0, phi = 0.0;
    tirn::ComputeSegmentAngles(points_a[k], points_b[k], &length, &theta, &phi);
    // Coincident starting ends give no direction: start that joint level along y.
    if (!std::isfinite(theta) || !std::isfinite(phi)) theta = phi = 0.0;
    problem.x[length_index + 1 + 2 * k] = theta;
    problem.x[length_index + 2 + 2 * k] = phi;
    std::printf("%f, %f\n", theta, phi);
  }

  for (int i = 0; i < problem.x.size(); ++i) std::printf("%f\t", problem.x[i]);
  std::printf("\nInit Function error:\n");
  PrintTermErrors(problem);

  const std::vector<ZSparseAnyScaleFunction*> list = problem.List();
  counts.start_cost = ZSparseOptimizerLM::ComputeCost(list, problem.x);
  ZSparseOptimizerLM optimizer;
  optimizer.max_iterations = kSolveIterations;
  double final_cost = 0.0;
  // Updates x in place. A true result of this method means that the inputs were accepted and the
  // solve was run; the start and final costs in the report show how far it got.
  optimizer.Solve(list, problem.x, &final_cost);
  counts.final_cost = final_cost;

  for (int i = 0; i < problem.x.size(); ++i) {
    // The modulo restarts the frame number for B: index 57 is point 19, printed as frame 0.
    if (i % 3 == 0 && i < length_index) std::printf("%d:", (i / 3) % n);
    std::printf("%f\t", problem.x[i]);
    if (i % 3 == 2 && i < length_index) std::printf("\n");
    if (i == 3 * n - 1) std::printf("\n");
  }
  std::printf("\nFunction error:\n");
  PrintTermErrors(problem);

  std::printf("3D:\n");
  for (int k = 0; k < n; ++k) {
    const VideoFrame* frame = model.GetFrame(k);
    const Eigen::Matrix3d R = frame->GetInverseRotation();
    const Vec3 c = frame->GetCameraCenter();
    // Camera to world: rotate, then add the camera centre. With no rotation and centre (0, 0, 5),
    // (1, 2, 130) becomes (1, 2, 135).
    points_a[k] = R * Vec3(problem.x.segment<3>(3 * k)) + c;
    points_b[k] = R * Vec3(problem.x.segment<3>(first_b + 3 * k)) + c;
    std::printf("%d: %f %f %f,  %f %f %f\n", k, points_a[k].x(), points_a[k].y(), points_a[k].z(),
                points_b[k].x(), points_b[k].y(), points_b[k].z());
  }
  // Written only after a completed run, so a refusal leaves the caller's report unchanged; null is
  // accepted.
  if (report) *report = counts;
  return true;
}

// Runs the optimiser on a nine-unknown problem with a known exact solution and returns the final
// cost, which approaches 0 when the solve succeeds. The terms agree on A = (1, 2, 3) and B = (10,
// 20, 30).
double SparsePointsSolver::SelfTest() {
  Problem problem;
  {
    const int indices[3] = {0, 1, 2};
    auto* anchor = problem.Add<ZArticulatedPtsAnchorExpress>();
    anchor->SetIndices(indices);
    anchor->SetData(1.0, 2.0, 3.0, 100.0);
  }
  {
    const int indices[3] = {6, 7, 8};
    auto* projection = problem.Add<ZArPtProjectionExpress>();
    projection->SetIndices(indices);
    projection->SetData(1.0 / 3.0, 2.0 / 3.0, 10.0);
  }
  // The squared length of B - A = (9, 18, 27): 81 + 324 + 729 = 1134.
  const double length = std::sqrt(1134.0);
  {
    const int indices[1] = {3};
    auto* prior = problem.Add<ZValueConstantSparseExpress>();
    prior->SetIndices(indices);
    prior->SetData(length, 10.0);
  }
  {
    const int indices[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto* joint = problem.Add<ZArPtSoftJointExpress>();
    joint->SetIndices(indices);
    joint->SetData(10.0);
  }
  problem.x.resize(9);
  const double theta = std::asin(27.0 / length);
  // Only B starts off the solution, by 5 on each axis. The joint then costs 10 * 75 = 750 and the
  // projection about 139, so the optimiser has real work to do.
  problem.x << 1.0, 2.0, 3.0, length, theta, std::asin(9.0 / (std::cos(theta) * length)), 15.0,
      25.0, 35.0;
  ZSparseOptimizerLM optimizer;
  optimizer.max_iterations = kSolveIterations;
  double final_cost = 0.0;
  optimizer.Solve(problem.List(), problem.x, &final_cost);
  std::printf("MinValue:%f\n", final_cost);
  for (int i = 0; i < problem.x.size(); ++i) std::printf("%f\n", problem.x[i]);
  return final_cost;
}

}  // namespace ArticulatedSFM
