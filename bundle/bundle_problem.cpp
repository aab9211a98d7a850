// Building a metric bundle-adjustment problem from the model, and writing its cameras back.
#include "bundle/bundle_problem.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/printed_text.h"
#include "bundle/residuals_reprojection.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// Appends the x term and then the y term of one observation, with the same weight and index list.
// Adding them in pairs is what lets ObservationCount halve the number of terms.
template <typename XTerm, typename YTerm>
void AppendReprojectionPair(const VecX* camera, double ox, double oy, double weight,
                            const int* indices, std::vector<CSparseFunction*>& terms) {
  auto* x_term = new XTerm;
  auto* y_term = new YTerm;
  // Decided at compile time: term types without SetCamera skip the call, so one template serves
  // all four combinations of camera and focal length.
  if constexpr (requires { x_term->SetCamera(*camera); }) {
    x_term->SetCamera(*camera);
    y_term->SetCamera(*camera);
  }
  x_term->SetObservation(ox, oy, weight);
  x_term->SetIndices(indices);
  y_term->SetObservation(ox, oy, weight);
  y_term->SetIndices(indices);
  terms.push_back(x_term);
  terms.push_back(y_term);
}

}  // namespace

// The poses are copied now, so a later change of the model does not reach the camera vectors
// handed to the terms. Until SetRole is called, a position has a fixed camera and a known focal
// length.
MetricBundleProblem::MetricBundleProblem(StructureMotion* model,
                                         const std::vector<int32_t>& frames)
    : reached(frames.size(), false), model_(model), frames_(frames), roles_(frames.size()) {
  cameras_.reserve(frames.size());
  for (int32_t frame : frames) {
    VecX camera(6);
    model->GetFrame(frame)->GetPoseParameters(camera.data());
    cameras_.push_back(camera);
  }
}

MetricBundleProblem::~MetricBundleProblem() { ReleaseTerms(); }

// The problem owns its terms as raw pointers. Emptying the list after the deletes lets the
// destructor run safely after an earlier call; ObservationCount is 0 from then on.
void MetricBundleProblem::ReleaseTerms() {
  for (CSparseFunction* term : terms) delete term;
  terms.clear();
}

// A value and its record are appended together, so one index serves both lists.
int MetricBundleProblem::AddSharedFocal(double value) {
  values.push_back(value);
  variables.push_back({0, nullptr, kFocalVariableKind});
  return static_cast<int>(values.size()) - 1;
}

int MetricBundleProblem::AddFrameFocal(int32_t frame) {
  // The record made here carries frame 0; the block added below is what remembers the frame for
  // the write-back.
  const int index = AddSharedFocal(model_->GetFrame(frame)->focal_scale);
  blocks_.push_back({frame, index, true, true});
  return index;
}

// With a focal scale the returned index is that of the scale, so the camera's ax sits one further.
// For a return value of 6, the role's focal is 6 and its camera is 7.
int MetricBundleProblem::AddCameraBlock(int32_t frame, bool with_focal_scale) {
  const int first = static_cast<int>(values.size());
  double parameters[7];
  VideoFrame* video_frame = model_->GetFrame(frame);
  if (with_focal_scale) {
    video_frame->GetPoseAndScaleParameters(parameters);
  } else {
    video_frame->GetPoseParameters(parameters);
  }
  const int count = with_focal_scale ? 7 : 6;
  // Kinds run from 0 to 6 with the focal scale and from 1 to 6 without it, so ax has kind 1 either
  // way.
  const int32_t first_kind = with_focal_scale ? kFocalVariableKind : kFirstCameraKind;
  for (int k = 0; k < count; ++k) {
    values.push_back(parameters[k]);
    variables.push_back({frame, nullptr, first_kind + k});
  }
  blocks_.push_back({frame, first, with_focal_scale, false});
  return first;
}

void MetricBundleProblem::AddObservationTerms(const PositionRole& role, const VecX& camera,
                                              double ox, double oy, double weight,
                                              int point_index) {
  // Index lists: [focal,] six camera indices (unused for a fixed camera), X, Y, Z.
  int list[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int* cursor = list;
  // The focal entry takes a slot only when there is one, which shifts the rest. Focal 0, camera 7
  // and point 31 give 0, 7 to 12, 31 to 33; without the focal entry the list has nine used slots.
  if (role.focal >= 0) *cursor++ = role.focal;
  for (int k = 0; k < 6; ++k) *cursor++ = role.camera >= 0 ? role.camera + k : 0;
  for (int k = 0; k < 3; ++k) *cursor++ = point_index + k;
  // The term types must match the list just built: the two with F in their prefix expect the
  // leading focal index.
  if (role.camera >= 0 && role.focal >= 0) {
    AppendReprojectionPair<ReprojectionF_XSparseExpress, ReprojectionF_YSparseExpress>(
        &camera, ox, oy, weight, list, terms);
  } else if (role.camera >= 0) {
    AppendReprojectionPair<Reprojection_XSparseExpress, Reprojection_YSparseExpress>(
        &camera, ox, oy, weight, list, terms);
  } else if (role.focal >= 0) {
    AppendReprojectionPair<ReprojectionFFixCam_XSparseExpress, ReprojectionFFixCam_YSparseExpress>(
        &camera, ox, oy, weight, list, terms);
  } else {
    AppendReprojectionPair<ReprojectionFixCam_XSparseExpress, ReprojectionFixCam_YSparseExpress>(
        &camera, ox, oy, weight, list, terms);
  }
}

void MetricBundleProblem::AddTracks(const TrackEntry& entry) {
  auto add_track = [&](MatchSet* track, bool manual) {
    // The point test comes first, so the enters callback sees just tracks that have a point.
    if (!track->HasPoint() || !entry.enters(*track)) return;
    // The terms refer to slots that are filled after the loop. This holds because nothing else is
    // appended to values in between: with 13 values so far, X, Y and Z land at 13, 14 and 15.
    const int point_index = static_cast<int>(values.size());
    for (int32_t k = 0; k < 3; ++k) variables.push_back({0, track, kPointXKind + k});
    const double weight = manual ? entry.manual_weight : 1.0;
    for (size_t p = 0; p < frames_.size(); ++p) {
      const int32_t index = track->GetFeatureIndex(frames_[p]);
      // A track seen in none of the listed frames still gets its three variables and is counted,
      // but no residual; enters has to reject it if that is unwanted.
      if (index == -1) continue;
      const VideoFrame* frame = model_->GetFrame(frames_[p]);
      const FeaturePoint& feature =
          (manual ? frame->manual_features : frame->features)[static_cast<size_t>(index)];
      const PositionRole& role = roles_[p];
      // A frame solving its own focal scale needs coordinates without that scale, or the scale
      // would be applied twice.
      const double ox = role.own_focal ? feature.base_normalized_x : feature.normalized_x;
      const double oy = role.own_focal ? feature.base_normalized_y : feature.normalized_y;
      AddObservationTerms(role, cameras_[p], ox, oy, weight, point_index);
      reached[p] = true;
    }
    values.push_back(track->X);
    values.push_back(track->Y);
    values.push_back(track->Z);
    ++entered_tracks;
    if (manual && entry.after_manual_track) entry.after_manual_track(*track);
  };
  // Without a linker there are no automatic tracks, and the manual ones still enter.
  if (model_->linker)
    for (MatchSet* track : model_->linker->selected_tracks) add_track(track, false);
  for (MatchSet* track : model_->manual_tracks) add_track(track, true);
}

// x must have the layout of Parameters(), since blocks are found by their stored index. A shared
// focal factor has no block and is not written back here, and cameras without a block keep their
// pose.
void MetricBundleProblem::WriteBackCameras(const VecX& x, const char* pose_format) const {
  for (const CameraBlock& block : blocks_) {
    VideoFrame* frame = model_->GetFrame(block.frame);
    const double* first = x.data() + block.first;
    if (block.focal_only) {
      frame->focal_scale = first[0];
      frame->UpdateNormalizedCoordinates();
      continue;
    }
    if (block.with_focal_scale) {
      frame->SetPoseAndScaleFromParameters(first);
      frame->UpdateNormalizedCoordinates();
      // Steps past the focal scale so that the print below starts at ax in both cases.
      ++first;
    } else {
      frame->SetPoseFromParameters(first);
    }
    if (pose_format)
      tirn::PrintText(pose_format, first[0], first[1], first[2], first[3], first[4], first[5]);
  }
}

// The result is a copy, so it should be taken after the last track has been added.
VecX MetricBundleProblem::Parameters() const {
  return Eigen::Map<const VecX>(values.data(), static_cast<Eigen::Index>(values.size()));
}

double ScaledRmse(double cost, int count, double unit) {
  // Without this test a positive cost over a count of 0 would give infinity instead of not a
  // number.
  if (count == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(cost / count) * unit;
}

}  // namespace tirn
