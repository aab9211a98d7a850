// Fixed-position adjustment: per-frame orientations, one shared centre, known points.
#include "bundle/position_constant_adjustment.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "bundle/adjustment_steps.h"
#include "bundle/residuals_known_point.h"
#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// The manual observations of the fixed-position adjustment weigh this much when the focal length
// is known, whatever the model's manual-track weight.
constexpr double kPositionConstantManualWeight = 10.0;

// Start values and terms of one solve. It owns the terms: AppendKnownPointPair creates them with
// new and the destructor deletes them, on early returns as well. It must not be copied, since both
// copies would delete the same terms, so it is passed by reference.
struct PositionConstantProblem {
  ~PositionConstantProblem() {
    for (CSparseFunction* term : terms) delete term;
  }
  // Layout: the focal factor if it is refined, the shared centre, then three angles per list
  // position. With a focal factor and two frames, 0 is the factor, 1 to 3 the centre, 4 to 6 the
  // first frame's angles and 7 to 9 the second's.
  std::vector<double> values;
  std::vector<CSparseFunction*> terms;
};

// Both terms get the same data and indices and are stored next to each other, x before y. Since
// terms are added only in such pairs, half the number of terms is the number of observations.
template <class XTerm, class YTerm, class... Data>
void AppendKnownPointPair(const int* indices, std::vector<CSparseFunction*>& terms,
                          Data... data) {
  auto* x_term = new XTerm;
  x_term->SetData(data...);
  x_term->SetIndices(indices);
  terms.push_back(x_term);
  auto* y_term = new YTerm;
  y_term->SetData(data...);
  y_term->SetIndices(indices);
  terms.push_back(y_term);
}

// The terms of one track: an x and a y term for each list position that observes it.
void AddKnownPointTerms(const StructureMotion& model, const std::vector<int32_t>& frames,
                        MatchSet* track, bool manual, bool focal_variable, int first_angle,
                        int first_centre, PositionConstantProblem& problem) {
  for (size_t p = 0; p < frames.size(); ++p) {
    const int32_t index = track->GetFeatureIndex(frames[p]);
    if (index == -1) continue;
    const VideoFrame* frame = model.GetFrame(frames[p]);
    // The index counts within the manual or the automatic feature list, so `manual` must match the
    // kind of the track.
    const FeaturePoint& feature =
        (manual ? frame->manual_features : frame->features)[static_cast<size_t>(index)];
    // Angles go by list position, not by frame number: with first_angle 4, position 2 starts at 4
    // + 3 * 2 = 10.
    const int angle = first_angle + 3 * static_cast<int>(p);
    if (focal_variable) {
      // The term takes focal factor, angles, centre, although the centre precedes the angles in
      // the parameter vector. With first_centre 1 and first_angle 4, position 1 gives 0, 7, 8, 9,
      // 1, 2, 3.
      const int list[7] = {0, angle, angle + 1, angle + 2, first_centre, first_centre + 1,
                           first_centre + 2};
      AppendKnownPointPair<RepFRTVar_Known3DExpressX, RepFRTVar_Known3DExpressY>(
          list, problem.terms, feature.normalized_x, feature.normalized_y, track->X, track->Y,
          track->Z);
    } else {
      const int list[6] = {angle, angle + 1, angle + 2, first_centre, first_centre + 1,
                           first_centre + 2};
      // Only the known-focal terms are given a weight; the pair above has none, so there the
      // manual observations count alike.
      const double weight = manual ? kPositionConstantManualWeight : 1.0;
      AppendKnownPointPair<RepFocalFixRTVar_Known3DExpressX, RepFocalFixRTVar_Known3DExpressY>(
          list, problem.terms, feature.normalized_x, feature.normalized_y, track->X, track->Y,
          track->Z, 1.0, weight);
    }
  }
}

// Lays out the parameters, adds the terms, solves, and touches the model only if a solve took
// place. The flag decides both the extra focal parameter and which tracks supply terms.
double PositionConstantBundleAdjust(StructureMotion* model, const std::vector<int32_t>& frames,
                                    int32_t iterations, bool focal_variable) {
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  const char* name = focal_variable ? "Position-constant adjustment (focal constant)"
                                    : "Position-constant adjustment (focal known)";
  if (frames.empty()) {
    std::printf("%s: no frame is listed; nothing is changed.\n", name);
    return kNotANumber;
  }
  // Must come before the loops below, which use the result of GetFrame without a null test.
  if (!AdjustmentFramesExist(*model, frames, name)) return kNotANumber;

  PositionConstantProblem problem;
  // Placing the factor first makes first_centre 1 and first_angle 4; without it they are 0 and 3.
  if (focal_variable) problem.values.push_back(model->focal_scale);
  const int first_centre = static_cast<int>(problem.values.size());
  // The other frames' own centres are not read, as the write-back replaces them with the shared
  // one.
  const Vec3 start_centre = model->GetFrame(frames[0])->GetCameraCenter();
  for (int k = 0; k < 3; ++k) problem.values.push_back(start_centre[k]);
  const int first_angle = static_cast<int>(problem.values.size());
  for (int32_t number : frames) {
    // The angles describe the camera-to-world rotation, so the write-back must turn them into the
    // inverse pose's rotation and transpose it for the pose.
    const Vec3 angles = EulerZYXFromRotation(model->GetFrame(number)->GetInverseRotation());
    for (int k = 0; k < 3; ++k) problem.values.push_back(angles[k]);
  }

  // No second view is asked for here: the points are fixed data, so even a single observation
  // constrains the camera.
  if (focal_variable) {
    for (MatchSet* track : model->manual_tracks)
      if (track->HasPoint())
        AddKnownPointTerms(*model, frames, track, true, true, first_angle, first_centre, problem);
  } else {
    auto add = [&](MatchSet* track, bool manual) {
      if (track->HasPoint() && track->CountObservedFrames(frames) >= 2)
        AddKnownPointTerms(*model, frames, track, manual, false, first_angle, first_centre,
                           problem);
    };
    // The linker may be null; the manual tracks then supply all the terms.
    if (model->linker)
      for (MatchSet* track : model->linker->selected_tracks) add(track, false);
    for (MatchSet* track : model->manual_tracks) add(track, true);
  }

  VecX x = Eigen::Map<const VecX>(problem.values.data(),
                                  static_cast<Eigen::Index>(problem.values.size()));
  // Turns normalized residuals into pixels. It is taken before the solve and the change of
  // intrinsics, so both error figures use one unit, and the absolute value keeps it positive if
  // the matrix entry is negative.
  const double unit = std::fabs(model->GetFrame(frames[0])->GetIntrinsicMatrix()(0, 0));
  const int count = static_cast<int>(problem.terms.size() / 2);
  std::printf("BA:Position-focal constant!\n");
  bool solved = false;
  const double result =
      SolveWithErrorFigures(problem.terms, x, count, unit, iterations, &solved);
  // Without any term the figures are not numbers and the model stays as it was.
  if (!solved) return result;

  if (focal_variable) {
    std::printf("bef:f=%f\n", unit);
    std::printf("aft:f=%f\n", x[0] * unit);
    model->ApplyIntrinsicsToFrames(frames, x[0]);
  }
  const Vec3 centre(x[first_centre], x[first_centre + 1], x[first_centre + 2]);
  for (size_t p = 0; p < frames.size(); ++p) {
    const int angle = first_angle + 3 * static_cast<int>(p);
    const Mat3 to_world = RotationFromEulerZYX(x[angle], x[angle + 1], x[angle + 2]);
    VideoFrame* frame = model->GetFrame(frames[p]);
    frame->inverse_pose = MakePoseFromRT(to_world, centre);
    // A camera sees a point as R^T (X - C), with R the camera-to-world rotation and C the centre,
    // hence the translation -R^T C. With no rotation and the centre (1, 2, 3), it is (-1, -2, -3).
    frame->pose = MakePoseFromRT(to_world.transpose(), -to_world.transpose() * centre);
  }
  return result;
}

}  // namespace

}  // namespace tirn

double PositionConstantBundleAdjustFocalConstant(StructureMotion* model,
                                                 const std::vector<int32_t>& frames,
                                                 int32_t iterations) {
  return tirn::PositionConstantBundleAdjust(model, frames, iterations, true);
}

double PositionConstantBundleAdjustFocalKnown(StructureMotion* model,
                                              const std::vector<int32_t>& frames,
                                              int32_t iterations) {
  return tirn::PositionConstantBundleAdjust(model, frames, iterations, false);
}
