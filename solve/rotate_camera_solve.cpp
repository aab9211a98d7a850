// The rotating-camera solve: homography cameras for the first key frames, self-calibration from
// their homographies, then rotations for the other key frames and for every other frame.
#include "solve/rotate_camera_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/math_types.h"
#include "bundle/homography_adjustment.h"
#include "bundle/rotation_adjustment.h"
#include "bundle/rotation_scheduler.h"
#include "estimation/insufficient_points.h"
#include "estimation/ransac.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/image_match_models.h"
#include "pose/rotation_fit.h"
#include "pose/triangulation_new_points.h"
#include "selfcalib/self_calibration_rotation.h"
#include "solve/camera_tracker.h"
#include "solve/key_frame_selection_rotation.h"
#include "solve/motion_checks.h"
#include "solve/stage_clock.h"

namespace {

using RotateStage = tirn::RotateCameraStageSeconds;
using RotateCameraStageClock = tirn::StageClock<RotateStage>;

// At most this many key frames are reconstructed as homography cameras before the calibration;
// the rest join as rotating cameras.
constexpr size_t kRotateHomographyKeyFrames = 5;
constexpr int32_t kRotateHomographyIterations = 10;
constexpr int32_t kRotateGlobalIterations = 10;
constexpr int32_t kRotateAddKeyIterations = 20;
constexpr int32_t kRotateFrameFitIterations = 20;
// Inlier threshold given to the homography model that InitHomographyPair fits between the first
// two key frames.
constexpr double kRotateHomographyInlierPx = 3.0;
// The rays carry no length; the solved scene is scaled to this size.
constexpr double kRotateSolvedSceneScale = 300.0;
// Used just for the angles that InitRotationsFromHomographies prints; no solved value depends on
// it.
constexpr double kRotateDegreesPerRadian = 180.0 / 3.1415926;

// How the solve treats the focal length: given, one unknown shared by the frames, or one per
// frame. It selects the calibration, the adjustments and the way the remaining frames are fitted.
enum class RotateFocal { kKnown, kConstant, kVariable };

// The variable case leaves the switch and is handled by the last return, so every path returns the
// chosen adjustment's result.
double RotationGlobalAdjust(StructureMotion* model, RotateFocal focal,
                            const std::vector<int32_t>& keys) {
  switch (focal) {
    case RotateFocal::kKnown:
      return RotationGlobalBundleAdjustFocalKnown(model, keys, kRotateGlobalIterations);
    case RotateFocal::kConstant:
      return RotationGlobalBundleAdjustFocalConstant(model, keys, kRotateGlobalIterations);
    case RotateFocal::kVariable:
      break;
  }
  return RotationGlobalBundleAdjustFocalVariable(model, keys, kRotateGlobalIterations);
}

void RotationAddKeyFrame(StructureMotion* model, RotateFocal focal, std::vector<int32_t>* keys,
                         int32_t frame) {
  switch (focal) {
    case RotateFocal::kKnown:
      RotationAddKeyFrameFocalKnown(model, keys, frame, kRotateAddKeyIterations);
      return;
    case RotateFocal::kConstant:
      RotationAddKeyFrameFocalConstant(model, keys, frame, kRotateAddKeyIterations);
      return;
    case RotateFocal::kVariable:
      RotationAddKeyFrameFocalVariable(model, keys, frame, kRotateAddKeyIterations);
      return;
  }
}

// Intrinsics and rotations of the homography key frames. False when no focal length fits.
bool CalibrateRotateKeys(StructureMotion* model, RotateFocal focal,
                         const std::vector<int32_t>& keys) {
  // The known-focal case has no failure result: it goes straight to the rotations. The other two
  // must first find focal lengths and record a refusal when they can't, which makes RunRotateSteps
  // stop.
  switch (focal) {
    case RotateFocal::kKnown:
      SelfCalibration_Rotation::InitRotationsFocalKnown(model, keys);
      return true;
    case RotateFocal::kConstant:
      if (SelfCalibration_Rotation::CalibrateFocalConstant(model, keys)) return true;
      tirn::RefuseSolve("No focal length fits the key frames' homographies: the camera is not solved.\n");
      return false;
    case RotateFocal::kVariable:
      break;
  }
  if (SelfCalibration_Rotation::CalibrateFocalVariable(model, keys)) return true;
  tirn::RefuseSolve("No focal lengths fit the key frames' homographies: the camera is not solved.\n");
  return false;
}

// Every frame that is not a key frame, each from its own homography to the rays, with the
// intrinsics it holds.
void SolveOtherFrameRotations(StructureMotion* model, const std::vector<int32_t>& keys) {
  // The key list may be in any order, since each frame is looked up by a linear search.
  // RunRotateSteps passes the selection order, which need not follow time.
  for (int32_t k = 0; k < model->GetFrameCount(); ++k)
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) SolveFrameRotation(model, k);
}

// Frames before the first linked key frame from their own homographies, then every frame after a
// linked key frame started from the frame before it (its rotation and effective intrinsics) and
// refined with its focal length and an outlier pass, so each carries its predecessor's result.
void FitFrameRotationsFocalVariable(StructureMotion* model, const std::vector<int32_t>& linked) {
  // `linked` must be non-empty and increasing: front() is read unchecked and the gaps between
  // neighbouring entries are walked in time order. With linked = {4, 9} and 12 frames, the first
  // loop fits 0 to 3 and the second 5 to 8 and 10 to 11, while 4 and 9 keep their key-frame
  // solution.
  const int32_t count = model->GetFrameCount();
  for (int32_t j = 0; j < std::min(linked.front(), count); ++j) {
    SolveFrameRotation(model, j);
    OptimizeFrameRotationFocal(model, j, kRotateFrameFitIterations, false);
  }
  for (size_t k = 0; k < linked.size(); ++k) {
    // The last key frame's gap runs to the end of the sequence.
    const int32_t next = k + 1 < linked.size() ? linked[k + 1] : count;
    for (int32_t l = linked[k] + 1; l < std::min(next, count); ++l) {
      VideoFrame* previous = model->GetFrame(l - 1);
      VideoFrame* frame = model->GetFrame(l);
      if (!previous || !frame) continue;
      // Frame l - 1 is either the key frame or was refined in the previous turn, so the frames of
      // a gap must be processed in ascending order. Both its rotation and its intrinsics are
      // copied before the optimisation, which needs them as its starting point.
      frame->SetRotation(previous->GetRotation());
      frame->SetIntrinsicMatrix(previous->GetIntrinsicMatrix());
      OptimizeFrameRotationFocal(model, l, kRotateFrameFitIterations, true);
    }
  }
}

// Everything after the key-frame order and the reset; throws InsufficientPointsException when a
// robust fit runs out of points.
bool RunRotateSteps(StructureMotion* model, RotateFocal focal, const std::vector<int32_t>& order,
                    const std::vector<int32_t>& linked, RotateCameraStageClock& clock) {
  // `order` must hold at least two entries. `added` tracks the prefix of `order` that has been
  // reconstructed, and its size later decides where the rotating stage resumes.
  std::vector<int32_t> added = {order[0], order[1]};
  InitHomographyPair(model, order[0], order[1]);
  for (size_t i = 2; i < std::min(order.size(), kRotateHomographyKeyFrames); ++i)
    AddKeyFrameHomography(model, &added, order[i], kRotateHomographyIterations);
  clock.Lap(&RotateStage::homography_phase);

  // A failed calibration leaves the homography stage's changes in the model, so the inverse poses
  // are brought in line with the poses before giving up. The exception handler in
  // TrackRotateCameraFocal does the same.
  if (!CalibrateRotateKeys(model, focal, added)) {
    model->UpdateInversePoses();
    return false;
  }
  clock.Lap(&RotateStage::calibration);

  // The variable focal lengths start from one adjustment with them held.
  if (focal == RotateFocal::kVariable)
    RotationGlobalBundleAdjustFocalKnown(model, added, kRotateGlobalIterations);
  // In the variable case this frees the focal lengths that the preceding adjustment held; in the
  // other two cases it is the first adjustment after calibration.
  RotationGlobalAdjust(model, focal, added);
  // The start index is fixed before the loop because `added` is handed to each addition by pointer
  // and may grow there. With eight key frames, positions 0 to 4 are homography cameras and 5 to 7
  // join here.
  const size_t first_rotating_key = added.size();
  for (size_t i = first_rotating_key; i < order.size(); ++i)
    RotationAddKeyFrame(model, focal, &added, order[i]);
  if (focal != RotateFocal::kVariable) RotationGlobalAdjust(model, focal, order);
  clock.Lap(&RotateStage::rotation_phase);

  switch (focal) {
    case RotateFocal::kKnown:
      SolveOtherFrameRotations(model, order);
      break;
    case RotateFocal::kConstant:
      // The shared intrinsics must reach the non-key frames first, because
      // SolveOtherFrameRotations uses whatever intrinsics each frame holds.
      model->ApplyIntrinsicsToAllFrames();
      SolveOtherFrameRotations(model, order);
      break;
    case RotateFocal::kVariable:
      // This takes `linked` rather than `order`, since the frame-to-frame propagation needs the
      // key frames in time order.
      FitFrameRotationsFocalVariable(model, linked);
      break;
  }
  clock.Lap(&RotateStage::frame_fits);

  // Optional final adjustment over all frames, key frames included. The lap after it is taken
  // either way, so the stage time is recorded even when the adjustment is skipped.
  if (model->full_adjustment) {
    std::vector<int32_t> all_frames(model->GetFrameCount());
    for (int32_t f = 0; f < model->GetFrameCount(); ++f) all_frames[f] = f;
    RotationGlobalAdjust(model, focal, all_frames);
  }
  clock.Lap(&RotateStage::full_adjustment);

  // The alignment comes after the last adjustment, which could otherwise move frame 0 away from
  // the reference again.
  model->AlignWorldToFrame(0);
  model->ScaleScene(kRotateSolvedSceneScale);
  return true;
}

bool TrackRotateCameraFocal(StructureMotion* model, RotateFocal focal, RotateStage* seconds) {
  RotateCameraStageClock clock(seconds);
  // A copy, so the time-ordered list stays fixed while the steps below change the model.
  const std::vector<int32_t> linked = model->linked_key_frames;
  if (linked.size() < 3) {
    tirn::RefuseSolve("The rotating-camera solve needs three key frames, %d picked.\n",
                static_cast<int>(linked.size()));
    return false;
  }
  // The order is chosen before the reset: a list it cannot order leaves the model untouched.
  std::vector<int32_t> order = linked;
  if (!SelectKeyFramesRotation(model, order)) return false;
  model->ResetSolution();
  // This lap covers both the ordering and the reset.
  clock.Lap(&RotateStage::selection);
  try {
    return RunRotateSteps(model, focal, order, linked, clock);
  } catch (const InsufficientPointsException&) {
    // Reached after the reset, so the previous solution is already gone and the model holds
    // whatever the interrupted steps produced.
    std::printf("Insufficient error!\n");
    tirn::NoteSolveRefusal(tirn::kTooFewPointsRefusal);
    model->UpdateInversePoses();
    return false;
  }
}

}  // namespace

// Chooses the focal treatment from the model's camera type. An unsupported type is refused before
// anything in the model changes.
bool TrackRotateCamera(StructureMotion* model, tirn::RotateCameraStageSeconds* seconds) {
  switch (model->camera_model) {
    case tirn::kCameraAllKnown:
      return TrackRotateCameraFocalKnown(model, seconds);
    case tirn::kCameraFocalConstant:
      return TrackRotateCameraFocalConstant(model, seconds);
    case tirn::kCameraFocalVariable:
      return TrackRotateCameraFocalVariable(model, seconds);
    default:
      tirn::RefuseSolve("Unsupport Type!\n");
      return false;
  }
}

// This and the next two entry points fix the focal treatment themselves and don't look at
// camera_model; a direct caller must choose the one that suits the model.
bool TrackRotateCameraFocalKnown(StructureMotion* model, tirn::RotateCameraStageSeconds* seconds) {
  return TrackRotateCameraFocal(model, RotateFocal::kKnown, seconds);
}

bool TrackRotateCameraFocalConstant(StructureMotion* model,
                                    tirn::RotateCameraStageSeconds* seconds) {
  return TrackRotateCameraFocal(model, RotateFocal::kConstant, seconds);
}

bool TrackRotateCameraFocalVariable(StructureMotion* model,
                                    tirn::RotateCameraStageSeconds* seconds) {
  return TrackRotateCameraFocal(model, RotateFocal::kVariable, seconds);
}

// Makes frame a the reference with the identity and gives frame b the homography fitted robustly
// to their matches, then creates points from the pair and adjusts both. The result is always true,
// and the callers here ignore it.
bool InitHomographyPair(StructureMotion* model, int32_t frame_a, int32_t frame_b) {
  std::vector<FeatureCorrespondence> pairs;
  model->GetCorrespondences(frame_a, frame_b, pairs);
  CRANSAC ransac;
  // Four point pairs are the minimum for a homography: each gives two equations for its eight
  // degrees of freedom.
  ransac.sample_size = 4;
  // The number of iterations follows the number of matches: 200 matches give 200 iterations.
  ransac.iteration_count = static_cast<int32_t>(pairs.size());
  ImageMatchHomoModel prototype(kRotateHomographyInlierPx, 1.0, model->image_width,
                                model->image_height);
  const std::unique_ptr<IRANSACModel> fitted = ransac.RunOnMatches(prototype, pairs);
  const tirn::Mat3 homography_a = tirn::Mat3::Identity();
  // The cast relies on the fit returning the same model type as the prototype. The matrix is
  // copied out, so it doesn't depend on `fitted` afterwards.
  const tirn::Mat3 homography_b = static_cast<const ImageMatchHomoModel&>(*fitted).homography;
  model->GetFrame(frame_a)->accumulated_transform = homography_a;
  model->GetFrame(frame_b)->accumulated_transform = homography_b;
  TriangulateNewPointsHomography(model, frame_a, frame_b, homography_a, homography_b);
  HomographyBundleAdjust(model, {frame_a, frame_b}, kRotateHomographyIterations);
  return true;
}

// Runs the homography stage alone: every key is added as a homography camera, without the limit of
// five that RunRotateSteps applies, and no calibration follows. Keys are taken in the given order,
// so the first two form the starting pair.
bool InitHomographyKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys) {
  if (keys.size() < 2) {
    std::printf("Homography cameras need two key frames, %d given.\n",
                static_cast<int>(keys.size()));
    return false;
  }
  InitHomographyPair(model, keys[0], keys[1]);
  std::vector<int32_t> added = {keys[0], keys[1]};
  for (size_t i = 2; i < keys.size(); ++i)
    AddKeyFrameHomography(model, &added, keys[i], kRotateHomographyIterations);
  return true;
}

// Turns each frame's homography into a rotation using the intrinsics already stored, so these must
// be set beforehand. Returns the number of frames, including those skipped for an unusable
// determinant, and 0 for an empty model.
int32_t InitRotationsFromHomographies(StructureMotion* model) {
  const int32_t count = model->GetFrameCount();
  if (count == 0) return 0;
  const tirn::Mat3 k0 = model->GetFrame(0)->GetIntrinsicMatrix();
  for (int32_t i = 0; i < count; ++i) {
    VideoFrame* frame = model->GetFrame(i);
    // A rotating camera's homography from frame 0 has the form s K_i R K_0^-1, so removing the
    // intrinsics on both sides leaves s R, whose determinant is s^3.
    tirn::Mat3 m = tirn::Inverse3(frame->GetIntrinsicMatrix()) * frame->accumulated_transform * k0;
    const double det = m.determinant();
    // The signed cube root: a homography of negative determinant still gives a rotation.
    if (!std::isfinite(det) || det == 0.0) {
      std::printf("Frame %d: its homography gives no rotation, the frame keeps its pose.\n", i);
      continue;
    }
    // For s = -2 the determinant is -8, its cube root is -2, and the division gives back R with
    // determinant 1.
    m /= std::cbrt(det);
    frame->SetPose(m, tirn::Vec3::Zero());
    // The inverse of a rotation is its transpose, and with a zero translation the inverse
    // translation is zero too.
    frame->SetInversePose(m.transpose(), tirn::Vec3::Zero());
    // The printed angles are those of the inverse pose's rotation, not of the pose itself.
    const tirn::Vec3 angles = tirn::EulerZYXFromRotation(m.transpose()) * kRotateDegreesPerRadian;
    std::printf("det:%f\n", m.transpose().determinant());
    std::printf("no:%d\t anglex:%f\t angley:%f\t i,anglez:%f\n", i, angles[0], angles[1],
                angles[2]);
  }
  return count;
}
