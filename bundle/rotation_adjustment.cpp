// Bundle adjustment of a camera that turns about a fixed centre.
#include "bundle/rotation_adjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bundle/bundle_problem.h"
#include "bundle/frame_point_outliers.h"
#include "bundle/residuals_rotation.h"
#include "estimation/sparse_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

using tirn::FocalModel;
using tirn::Mat3;
using tirn::Vec3;
using tirn::VecX;

namespace {

// How one key position takes part: where its focal factor and its angles are in the parameter
// vector (-1: none, the residual holds the value fixed).
struct RotationRole {
  int focal = -1;
  int angles = -1;
  // A fixed frame whose focal length is held as well is measured with the "whole camera fixed"
  // residual rather than the fixed-rotation one; the two compute the same value.
  bool whole_camera_fixed = false;
};

// The camera variables of one frame, in the order they were appended.
struct RotationBlock {
  int32_t frame = 0;
  int focal = -1;  // the frame's own focal factor, -1 when it has none here
  int angles = -1;
};

// The problem of one rotation adjustment over a key list: parameter vector, records, residuals
// (owned), and per key position its role, its angles at build time and whether an entered track
// observes it.
class RotationProblem {
 public:
  RotationProblem(StructureMotion* model, const std::vector<int32_t>& keys)
      : model_(model), keys_(keys), roles_(keys.size()), reached(keys.size(), false) {
    for (int32_t key : keys) angles_.push_back(tirn::EulerZYXFromRotation(model->GetFrame(key)->GetRotation()));
  }

  // A focal factor starting at 1.0: a shared one (record {0, null, 0}) or, with `own`, a frame's.
  int AddFocal(int32_t record_frame) {
    values.push_back(1.0);
    variables.push_back({record_frame, nullptr, tirn::kFocalVariableKind});
    return static_cast<int>(values.size()) - 1;
  }
  // The frame's current angles (kinds 1, 2, 3); returns the index of ax.
  int AddAngles(int32_t frame) {
    const Vec3 angles = tirn::EulerZYXFromRotation(model_->GetFrame(frame)->GetRotation());
    const int first = static_cast<int>(values.size());
    for (int k = 0; k < 3; ++k) {
      values.push_back(angles[k]);
      variables.push_back({frame, nullptr, tirn::kFirstCameraKind + k});
    }
    return first;
  }
  void AddBlock(const RotationBlock& block) { blocks.push_back(block); }
  void SetRole(size_t position, const RotationRole& role) { roles_[position] = role; }

  // The selected automatic tracks with a point that `enters` accepts and two or more listed
  // frames observe: X, Y (kinds 7, 8) and a residual pair per observing key position.
  template <class Enters>
  void AddTracks(Enters enters) {
    if (!model_->linker) return;
    for (MatchSet* track : model_->linker->selected_tracks) {
      if (!track->HasPoint() || !enters(*track) || track->CountObservedFrames(keys_) < 2) continue;
      const int point = static_cast<int>(values.size());
      variables.push_back({0, track, tirn::kPointXKind});
      variables.push_back({0, track, tirn::kPointYKind});
      for (size_t p = 0; p < keys_.size(); ++p) {
        const int32_t index = track->GetFeatureIndex(keys_[p]);
        if (index == -1) continue;
        AddObservation(p, model_->GetFrame(keys_[p])->features[static_cast<size_t>(index)], point);
        reached[p] = true;
      }
      values.push_back(track->X);
      values.push_back(track->Y);
    }
  }

  VecX Parameters() const {
    return Eigen::Map<const VecX>(values.data(), static_cast<Eigen::Index>(values.size()));
  }
  int ObservationCount() const { return static_cast<int>(terms.size() / 2); }
  void ReleaseTerms() {
    terms.clear();
    owned_.clear();
  }

  std::vector<double> values;
  std::vector<BAVariable> variables;
  std::vector<CSparseFunction*> terms;
  std::vector<RotationBlock> blocks;
  std::vector<bool> reached;

 private:
  template <class Residual>
  Residual* AddTerm(double weight, const FeaturePoint& feature, const int* indices) {
    auto term = std::make_unique<Residual>();
    term->SetObservation(feature.normalized_x, feature.normalized_y, weight);
    term->SetIndices(indices);
    Residual* raw = term.get();
    terms.push_back(raw);
    owned_.push_back(std::move(term));
    return raw;
  }

  template <class X, class Y>
  void AddPair(const Mat3& K, const FeaturePoint& feature, const int* indices, const Vec3* fixed) {
    X* x = AddTerm<X>(std::fabs(K(0, 0)), feature, indices);
    Y* y = AddTerm<Y>(std::fabs(K(1, 1)), feature, indices);
    if constexpr (requires { x->SetFixedRotation(0.0, 0.0, 0.0); }) {
      x->SetFixedRotation((*fixed)[0], (*fixed)[1], (*fixed)[2]);
      y->SetFixedRotation((*fixed)[0], (*fixed)[1], (*fixed)[2]);
    }
  }

  void AddObservation(size_t p, const FeaturePoint& feature, int point) {
    const RotationRole& role = roles_[p];
    const Mat3 K = model_->GetFrame(keys_[p])->GetIntrinsicMatrix();
    int indices[10] = {0, 0, 0, 0, 0, 0, 0, point, point + 1, 0};
    if (role.focal >= 0) indices[0] = role.focal;
    for (int k = 0; k < 3 && role.angles >= 0; ++k) indices[1 + k] = role.angles + k;
    const Vec3* fixed = &angles_[p];
    if (role.angles >= 0 && role.focal >= 0) {
      AddPair<RepRotFV_SparseExpress_X, RepRotFV_SparseExpress_Y>(K, feature, indices, fixed);
    } else if (role.angles >= 0) {
      AddPair<RepRotFKnown_SparseExpress_X, RepRotFKnown_SparseExpress_Y>(K, feature, indices, fixed);
    } else if (role.focal >= 0) {
      AddPair<RepRotFVFixR_SparseExpress_X, RepRotFVFixR_SparseExpress_Y>(K, feature, indices, fixed);
    } else if (role.whole_camera_fixed) {
      AddPair<RepRotFixCam_SparseExpress_X, RepRotFixCam_SparseExpress_Y>(K, feature, indices, fixed);
    } else {
      AddPair<RepRotFKnownFixR_SparseExpress_X, RepRotFKnownFixR_SparseExpress_Y>(K, feature,
                                                                                indices, fixed);
    }
  }

  StructureMotion* model_;
  const std::vector<int32_t>& keys_;
  std::vector<RotationRole> roles_;
  std::vector<Vec3> angles_;
  std::vector<std::unique_ptr<CSparseFunction>> owned_;
};

Mat3 RotationAt(const VecX& x, int first) {
  return tirn::RotationFromEulerZYX(x[first], x[first + 1], x[first + 2]);
}

void PrintAngles(const char* format, const double* angles) {
  std::printf(format, angles[0], angles[1], angles[2]);
}

// Each block's frame takes its adjusted rotation and, with its own factor, its focal scale
// multiplied by the factor (normalised coordinates refreshed).
void WriteBackRotationBlocks(StructureMotion* model, const RotationProblem& problem,
                             const VecX& x) {
  for (const RotationBlock& block : problem.blocks) {
    VideoFrame* frame = model->GetFrame(block.frame);
    if (block.angles >= 0) frame->SetRotation(RotationAt(x, block.angles));
    if (block.focal >= 0) {
      frame->focal_scale *= x[block.focal];
      frame->UpdateNormalizedCoordinates();
    }
  }
}

// The steps every driver shares once its problem is built: the figures, the solve, the
// driver's write-back of the frames, the directions and each listed frame's outliers. Returns the
// "after" figure; without a residual nothing runs and it is not a number.
template <class WriteBackFrames>
double SolveRotationProblem(StructureMotion* model, const std::vector<int32_t>& keys,
                            RotationProblem& problem, const char* title, int32_t iterations,
                            WriteBackFrames write_back_frames) {
  VecX x = problem.Parameters();
  const int count = problem.ObservationCount();
  std::printf("%s", title);
  std::printf("pointNumber:%d\n", count);
  std::printf("before:%.7lf\n",
              tirn::ScaledRmse(EquationOptimizer_LMSparse::ComputeCost(problem.terms, x), count, 1.0));
  if (count == 0) {
    // No optimizer on an empty problem; the model keeps everything.
    const double result = tirn::ScaledRmse(0.0, count, 1.0);
    std::printf("after:%.7lf\n", result);
    return result;
  }
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = iterations;
  double final_cost = 0.0;
  optimizer.Solve(problem.terms, x, &final_cost);
  const double result =
      tirn::ScaledRmse(EquationOptimizer_LMSparse::ComputeCost(problem.terms, x), count, 1.0);
  std::printf("after:%.7lf\n", result);
  write_back_frames(x);
  WriteBackTrackPointsRotation(model, x, problem.variables);
  for (int32_t key : keys) RemoveOutlierPointsRotation(model, key, 3.5);
  problem.ReleaseTerms();
  return result;
}

double RotationGlobalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                  int32_t iterations, FocalModel focal) {
  RotationProblem problem(model, keys);
  int first_focal = -1;
  if (focal != FocalModel::kKnown) first_focal = problem.AddFocal(0);
  if (focal == FocalModel::kVariable && !keys.empty()) problem.AddBlock({keys[0], first_focal, -1});
  if (!keys.empty()) problem.SetRole(0, {first_focal, -1, false});
  for (size_t p = 1; p < keys.size(); ++p) {
    const int own_focal = focal == FocalModel::kVariable ? problem.AddFocal(keys[p]) : -1;
    const int angles = problem.AddAngles(keys[p]);
    if (focal != FocalModel::kKnown) PrintAngles("bef:%f,%f,%f\n", &problem.values[angles]);
    problem.AddBlock({keys[p], own_focal, angles});
    problem.SetRole(p, {focal == FocalModel::kVariable ? own_focal : first_focal, angles, false});
  }
  problem.AddTracks([](const MatchSet&) { return true; });
  const char* title = focal == FocalModel::kKnown      ? "Rotation BA: focal known!\n"
                      : focal == FocalModel::kConstant ? "Rotation BA: focal constant!\n"
                                                          : "Rotation BA: focal Var!\n";
  return SolveRotationProblem(model, keys, problem, title, iterations, [&](const VecX& x) {
    if (focal != FocalModel::kConstant) {
      WriteBackRotationBlocks(model, problem, x);
      return;
    }
    // The shared factor goes into the model's focal scale and from there into every listed frame.
    model->focal_scale *= x[0];
    const Mat3 K = model->GetIntrinsicMatrix();
    VideoFrame* first = model->GetFrame(keys[0]);
    first->SetIntrinsicMatrix(K);
    first->UpdateNormalizedCoordinates();
    for (const RotationBlock& block : problem.blocks) {
      VideoFrame* frame = model->GetFrame(block.frame);
      frame->SetRotation(RotationAt(x, block.angles));
      frame->SetIntrinsicMatrix(K);
      frame->UpdateNormalizedCoordinates();
      PrintAngles("aft:%f,%f,%f\n", x.data() + block.angles);
    }
  });
}

double RotationLocalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                 int32_t iterations, FocalModel focal) {
  RotationProblem problem(model, keys);
  // Without a frame nothing can move or enter: the figures of an empty problem.
  const size_t last = keys.empty() ? 0 : keys.size() - 1;
  const int32_t last_frame = keys.empty() ? -1 : keys[last];
  if (!keys.empty()) {
    const int own_focal = focal == FocalModel::kVariable ? problem.AddFocal(last_frame) : -1;
    const int angles = problem.AddAngles(last_frame);
    problem.AddBlock({last_frame, own_focal, angles});
    // The other frames hold their whole camera: with a variable focal length, their focal too.
    for (size_t p = 0; p < last; ++p)
      problem.SetRole(p, {-1, -1, focal == FocalModel::kVariable});
    problem.SetRole(last, {own_focal, angles, false});
  }
  problem.AddTracks(
      [last_frame](const MatchSet& track) { return track.GetFeatureIndex(last_frame) != -1; });
  const char* title = focal == FocalModel::kKnown ? "Local Rotation BA: focal known!\n"
                                                     : "Local Rotation BA: focal Var!\n";
  return SolveRotationProblem(model, keys, problem, title, iterations,
                              [&](const VecX& x) { WriteBackRotationBlocks(model, problem, x); });
}

double RotationHierarchyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                     std::vector<int32_t>& variables, int32_t iterations,
                                     FocalModel focal) {
  RotationProblem problem(model, keys);
  const int shared_focal = focal == FocalModel::kConstant ? problem.AddFocal(0) : -1;
  for (int32_t frame : variables) {
    const int own_focal = focal == FocalModel::kVariable ? problem.AddFocal(frame) : -1;
    problem.AddBlock({frame, own_focal, problem.AddAngles(frame)});
  }
  for (size_t p = 0; p < keys.size(); ++p) {
    const auto found = std::find(variables.begin(), variables.end(), keys[p]);
    if (found == variables.end()) {
      problem.SetRole(p, {shared_focal, -1, false});
      continue;
    }
    const RotationBlock& block = problem.blocks[static_cast<size_t>(found - variables.begin())];
    problem.SetRole(p, {focal == FocalModel::kVariable ? block.focal : shared_focal,
                        block.angles, false});
  }
  problem.AddTracks(
      [&variables](const MatchSet& track) { return track.CountObservedFrames(variables) != 0; });
  const char* title = focal == FocalModel::kKnown      ? "Rotation LBA: focal known!\n"
                      : focal == FocalModel::kConstant ? "Rotation LBA: focal constant!\n"
                                                          : "Rotation LBA: focal Var!\n";
  const double result =
      SolveRotationProblem(model, keys, problem, title, iterations, [&](const VecX& x) {
        if (focal != FocalModel::kConstant) {
          WriteBackRotationBlocks(model, problem, x);
          return;
        }
        // The residuals measured with the frames' focal lengths, fx s: the solved factor f scales
        // those, so the frames get fx s f and the model's focal scale folds into fx.
        model->ApplyIntrinsicsToFrames(keys, model->focal_scale * x[shared_focal]);
        WriteBackRotationBlocks(model, problem, x);
      });
  variables.clear();
  for (size_t p = 1; p < keys.size(); ++p)
    if (problem.reached[p]) variables.push_back(keys[p]);
  return result;
}

}  // namespace

double RotationGlobalBundleAdjustFocalKnown(StructureMotion* model,
                                            const std::vector<int32_t>& keys, int32_t iterations) {
  return RotationGlobalBundleAdjust(model, keys, iterations, FocalModel::kKnown);
}

double RotationGlobalBundleAdjustFocalConstant(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               int32_t iterations) {
  return RotationGlobalBundleAdjust(model, keys, iterations, FocalModel::kConstant);
}

double RotationGlobalBundleAdjustFocalVariable(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               int32_t iterations) {
  return RotationGlobalBundleAdjust(model, keys, iterations, FocalModel::kVariable);
}

double RotationLocalBundleAdjustFocalKnown(StructureMotion* model,
                                           const std::vector<int32_t>& keys, int32_t iterations) {
  return RotationLocalBundleAdjust(model, keys, iterations, FocalModel::kKnown);
}

double RotationLocalBundleAdjustFocalVariable(StructureMotion* model,
                                              const std::vector<int32_t>& keys,
                                              int32_t iterations) {
  return RotationLocalBundleAdjust(model, keys, iterations, FocalModel::kVariable);
}

double RotationHierarchyBundleAdjustFocalKnown(StructureMotion* model,
                                               const std::vector<int32_t>& keys,
                                               std::vector<int32_t>* variables,
                                               int32_t iterations) {
  return RotationHierarchyBundleAdjust(model, keys, *variables, iterations, FocalModel::kKnown);
}

double RotationHierarchyBundleAdjustFocalConstant(StructureMotion* model,
                                                  const std::vector<int32_t>& keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations) {
  return RotationHierarchyBundleAdjust(model, keys, *variables, iterations,
                                       FocalModel::kConstant);
}

double RotationHierarchyBundleAdjustFocalVariable(StructureMotion* model,
                                                  const std::vector<int32_t>& keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations) {
  return RotationHierarchyBundleAdjust(model, keys, *variables, iterations,
                                       FocalModel::kVariable);
}

void WriteBackTrackPointsRotation(StructureMotion* /*model*/, const VecX& x,
                                  const std::vector<BAVariable>& variables) {
  tirn::WriteBackPointVariables(x, variables, {tirn::kPointXKind, tirn::kPointYKind, -1, true});
}

void RemoveOutlierPointsRotation(StructureMotion* model, int32_t frame_number, double factor) {
  const VideoFrame& frame = *model->GetFrame(frame_number);
  const Mat3 R = frame.GetRotation();
  const Mat3 K = frame.GetIntrinsicMatrix();
  const double wx = std::fabs(K(0, 0)), wy = std::fabs(K(1, 1));
  std::vector<tirn::TrackError> errors;
  for (const FeaturePoint& feature : frame.features) {
    if (feature.track == nullptr || !feature.track->HasPoint()) continue;
    const Vec3 q = R * feature.track->GetPoint();
    const double ex = wx * (q.x() / q.z() - feature.normalized_x);
    const double ey = wy * (q.y() / q.z() - feature.normalized_y);
    errors.push_back({feature.track, std::sqrt(ex * ex + ey * ey)});
  }
  tirn::RemoveFrameErrorOutliers(frame_number, errors, factor);
}
