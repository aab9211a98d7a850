// Fixed-position camera solve: per-frame resections against known points, the shared focal
// length and centre, the rotating-camera solve, and a final adjustment of every frame.
#include "solve/position_constant_solve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bundle/position_constant_adjustment.h"
#include "estimation/camera_matrix.h"
#include "estimation/insufficient_points.h"
#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/outlier_refit.h"
#include "pose/pose_focal_fit.h"
#include "pose/resection.h"
#include "pose/residuals_pose.h"
#include "solve/camera_tracker.h"
#include "solve/unposed_frames.h"

namespace {

// The solve resects at most this many frames on their own to find the focal length.
constexpr int32_t kPositionConstantResectedFrames = 200;
// The RANSAC inlier threshold handed to each frame's resection.
constexpr double kPositionConstantThresholdPx = 10.0;
constexpr int32_t kPositionConstantAdjustIterations = 100;
// Each removal pass refits with a third of this, 16 iterations.
constexpr int32_t kPositionConstantFrameIterations = 50;
// The rotating solve's unit-length rays and zero translations are scaled by this before the
// scene is moved into the world of the known points.
constexpr double kPositionConstantSceneScale = 100.0;
constexpr int kPositionConstantRemovalPasses = 2;

// The list points into the frame's own manual_features, so that container must not change while a
// list, or a cost filled from it, is in use.
tirn::FeatureList KnownManualFeatures(VideoFrame& frame) {
  tirn::FeatureList features;
  for (FeaturePoint& feature : frame.manual_features)
    if (feature.track && feature.track->HasPoint()) features.push_back(&feature);
  return features;
}

void PrintManualErrors(const VideoFrame& frame) {
  for (const FeaturePoint& feature : frame.manual_features)
    std::printf("error:%f\t", frame.ComputeReprojectionError(feature));
}

// Every pose becomes pose F^-1 and every automatic point F X: the rotating solution, whose world
// is frame 0's camera, moves into the world where frame 0's camera-to-world transform is F.
void MoveSceneOntoFrame(StructureMotion* model, const tirn::Mat4& f) {
  const tirn::Mat3 r = GetPoseRotation(f);
  const tirn::Vec3 t = GetPoseTranslation(f);
  // R^T and -R^T t invert F only because F is rigid; a transform with scale in it would need a
  // true inverse.
  const tirn::Mat4 f_inverse = MakePoseFromRT(r.transpose(), -r.transpose() * t);
  // Poses and points have to move together: (pose F^-1)(F X) = pose X, so no reprojection changes.
  for (VideoFrame* frame : model->frames) frame->pose = frame->pose * f_inverse;
  model->UpdateInversePoses();
  if (!model->linker) return;
  for (MatchSet* track : model->linker->all_tracks) {
    const Eigen::Vector4d moved = f * Eigen::Vector4d(track->X, track->Y, track->Z, 1.0);
    track->X = moved[0] / moved[3];
    track->Y = moved[1] / moved[3];
    track->Z = moved[2] / moved[3];
  }
}

// Finds the focal length from single frames, solves the rotation with it held known, then carries
// that solution into the world of the manual points. The sequence must not be empty, since the
// mean focal length and frame 0 are used without a check. Too few points in a frame leave here as
// an InsufficientPointsException, which the caller catches.
bool TrackPositionConstantSteps(StructureMotion* model,
                                const std::function<bool(StructureMotion*)>& rotating_solve) {
  const int32_t resected = std::min(kPositionConstantResectedFrames, model->GetFrameCount());
  std::vector<int32_t> keys;
  double focal_sum = 0.0;
  for (int32_t i = 0; i < resected; ++i) {
    VideoFrame* frame = model->GetFrame(i);
    frame->UpdateNormalizedCoordinates();
    SolveFramePositionConstant(model, i, kPositionConstantThresholdPx);
    keys.push_back(i);
    // Read after the frame's fit, which has just rewritten focal_scale. The focal length in pixels
    // is the product of the scale and K(0, 0), with the sign dropped.
    focal_sum += std::fabs(frame->focal_scale * frame->K(0, 0));
  }
  const double focal = focal_sum / resected;
  tirn::Mat3 k = tirn::Mat3::Identity();
  // The mean goes into K in full, so the model's focal scale is set to 1 below; keeping an old
  // scale would count it twice. The principal point is the middle of the pixel grid: a width of
  // 1920 gives 959.5.
  k(0, 0) = focal;
  k(1, 1) = focal;
  k(0, 2) = (model->image_width - 1) / 2.0;
  k(1, 2) = (model->image_height - 1) / 2.0;
  model->SetIntrinsicMatrix(k);
  model->focal_scale = 1.0;
  model->ApplyIntrinsicsToAllFrames();
  PositionConstantBundleAdjustFocalConstant(model, keys, kPositionConstantAdjustIterations);

  // Copied before the rotating solve, which puts the cameras into a world of its own. This
  // transform is the only link back to the manual points' world.
  const tirn::Mat4 frame0_to_world = model->GetFrame(0)->inverse_pose;
  // Replaces the low four bits, which hold the focal mode, and keeps the next twelve.
  model->camera_model = (model->camera_model & 0xfff0) | FOCAL_KNOWN;
  model->focal_estimated = 0;
  model->SelectKeyFrames();
  // The rotating solve resets, triangulates, aligns and scales every track it knows, the manual
  // ones included; their points are the known world here, so they are put back afterwards.
  std::vector<tirn::Vec3> known_points;
  for (const MatchSet* track : model->manual_tracks)
    known_points.emplace_back(track->X, track->Y, track->Z);
  const bool rotated = rotating_solve(model);
  // Runs before the result is tested, so the known points are restored after a failed rotating
  // solve too.
  for (size_t i = 0; i < known_points.size(); ++i) {
    model->manual_tracks[i]->X = known_points[i].x();
    model->manual_tracks[i]->Y = known_points[i].y();
    model->manual_tracks[i]->Z = known_points[i].z();
  }
  if (!rotated) {
    std::printf("The rotating-camera solve failed.\n");
    return false;
  }

  // Cameras and points are scaled by the same factor, about the rotating solution's origin, so the
  // images stay as they were. This has to come before the move: afterwards the translations hold
  // frame 0's place in the known world, and scaling them would shift the cameras off it. With R =
  // I, a ray end at (0, 0, 1) goes to (0, 0, 100) and then to t + (0, 0, 100).
  for (VideoFrame* frame : model->frames) frame->ScaleTranslations(kPositionConstantSceneScale);
  if (model->linker) model->linker->ScaleTrackPoints(kPositionConstantSceneScale);
  for (MatchSet* track : model->manual_tracks) track->status = 1;
  MoveSceneOntoFrame(model, frame0_to_world);

  // Up to here the frames past the resected ones have had only the rotating solve's pose, so the
  // last adjustment takes them all.
  std::vector<int32_t> all_frames;
  for (int32_t f = 0; f < model->GetFrameCount(); ++f) all_frames.push_back(f);
  PositionConstantBundleAdjustFocalKnown(model, all_frames, kPositionConstantAdjustIterations);
  return true;
}

}  // namespace

// The cast gives null both when no tracker is set and when the tracker is of another type; either
// one ends the call before the model is touched.
bool TrackPositionConstantCamera(StructureMotion* model) {
  auto* tracker = dynamic_cast<CameraTracker*>(model->camera_tracker.get());
  if (!tracker) {
    std::printf("No rotating-camera solve is installed.\n");
    return false;
  }
  return tracker->TrackPositionConstant();
}

// Every path past the empty check goes through FinishSolve, including the one where a frame ran
// out of points, so the closing work is done for failed solves as well.
bool TrackPositionConstantCamera(StructureMotion* model,
                                 const std::function<bool(StructureMotion*)>& rotating_solve) {
  if (model->GetFrameCount() == 0) {
    std::printf("Insufficient error!\n");
    return false;
  }
  // The marks of an earlier solve say nothing about the cameras this one finds.
  tirn::MarkFramesUnposed(model, {});
  bool solved = false;
  try {
    solved = TrackPositionConstantSteps(model, rotating_solve);
  } catch (const InsufficientPointsException&) {
    std::printf("Insufficient error!\n");
  }
  return tirn::FinishSolve(model, solved);
}

double ResectFramePositionConstant(StructureMotion* model, int32_t frame_index, double threshold) {
  // Only manual features with a point are candidates. The 200 is the least number of RANSAC
  // iterations; more candidates than that raise it.
  const double error = ResectFrameRansacOver(
      model, frame_index, KnownManualFeatures(*model->GetFrame(frame_index)), threshold, 200);
  std::printf("error:%f\n", error);
  return error;
}

// Goes from a projective camera to a rigid pose to a refined pose and focal scale. The frame's
// pose slot holds each of these in turn, so the order of the steps and of the two error printouts
// matters.
double SolveFramePositionConstant(StructureMotion* model, int32_t frame_index, double threshold) {
  VideoFrame* frame = model->GetFrame(frame_index);
  std::printf("\nno:%d\n", frame_index);
  // The resection overwrites the pose slot, so the old pose is saved for the case where no rigid
  // pose can be drawn from the new camera.
  const tirn::Mat4 previous_pose = frame->pose;
  ResectFramePositionConstant(model, frame_index, threshold);

  tirn::Mat3 scaled, rotation;
  tirn::Vec3 translation;
  const bool rigid = RigidPoseOfProjectiveCamera(*model, *frame, rotation, translation, &scaled);
  PrintMatrix3(scaled);
  // The slot still holds the projective camera here; the second printout shows what forcing it to
  // be rigid costs.
  PrintManualErrors(*frame);
  if (!rigid) {
    // A camera whose left block is singular holds no rotation: keep the pose the frame had.
    frame->pose = previous_pose;
    std::printf("The fitted camera has no pose: the frame keeps its previous one.\n");
    throw InsufficientPointsException();
  }
  SetPoseFromRT(frame->pose, rotation, translation);
  std::printf("focal length:%f\n", std::fabs(frame->focal_scale * frame->K(0, 0)));
  PrintMatrix4(frame->pose);
  PrintManualErrors(*frame);
  // A copy serves as the in and out argument. The fit writes the frame's own pose through the
  // model, so the copy is dropped afterwards.
  tirn::Mat4 pose = frame->pose;
  return OptimizeFramePoseFocalPositionConstant(model, frame_index, pose,
                                                kPositionConstantFrameIterations);
}

double OptimizeFramePosePositionConstant(StructureMotion* model, int32_t frame_index,
                                         tirn::Mat4& pose, int32_t iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  ZRTSolution_Known3DExpress cost;
  for (FeaturePoint* feature : KnownManualFeatures(*frame)) cost.AddObservation(feature);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;

  PrintMatrix4(pose);
  tirn::VecX x(6);
  // Three Euler angles, then the translation: the order in which SetFramePoseFromVector takes them
  // back.
  x << tirn::EulerZYXFromRotation(GetPoseRotation(pose)), GetPoseTranslation(pose);
  const double pixels = std::fabs(frame->focal_scale * frame->K(0, 0));
  std::printf("no:%d bef:%.7lf ", frame->frame_number, tirn::ObservationRmse(cost, x, pixels));
  std::printf("count:%d ", cost.ObservationCount());
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  double rmse = tirn::ObservationRmse(cost, x, pixels);
  std::printf("aft:%.7lf ", rmse);
  const std::array<double, 6> first = {x[0], x[1], x[2], x[3], x[4], x[5]};
  pose = model->SetFramePoseFromVector(frame_index, first);

  // The limit follows the current RMSE: at 0.8 px, observations beyond 2.4 px go. The lambda holds
  // x by reference, so the second pass judges with the refitted pose.
  rmse = tirn::RefitWithoutOutliers(
      cost, optimizer, x, pixels, iterations, kPositionConstantRemovalPasses, rmse,
      [&](double current) { return cost.RemoveOutliers(x, pixels, 3.0 * current); });
  // x has moved on in the refits, so the pose is written again, and `pose` with it.
  const std::array<double, 6> last = {x[0], x[1], x[2], x[3], x[4], x[5]};
  pose = model->SetFramePoseFromVector(frame_index, last);
  return rmse;
}

double OptimizeFramePoseFocalPositionConstant(StructureMotion* model, int32_t frame_index,
                                              tirn::Mat4& pose, int32_t iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  // Errors in the units normalised with the stored K become pixels by this factor, fixed at the
  // starting focal scale for the whole call.
  const double pixels = std::fabs(frame->focal_scale * frame->K(0, 0)) / frame->focal_scale;
  // Gives the joint fit a good starting pose. Its removals do not carry over: the cost below
  // collects all the known manual features again.
  OptimizeFramePosePositionConstant(model, frame_index, pose, iterations);

  ZFRTSolution_Known3DExpress cost;
  for (FeaturePoint* feature : KnownManualFeatures(*frame)) cost.AddObservation(feature);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  tirn::VecX x(7);
  // The focal scale comes first and shifts the pose by one place compared with the six-value
  // vector above.
  x << frame->focal_scale, tirn::EulerZYXFromRotation(GetPoseRotation(pose)),
      GetPoseTranslation(pose);
  std::printf("no:%d bef:%.7lf ", frame->frame_number, tirn::ObservationRmse(cost, x, pixels));
  std::printf("count:%d ", cost.ObservationCount());
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  double rmse = tirn::ObservationRmse(cost, x, pixels);
  std::printf("aft:%.7lf ", rmse);

  // This cost measures in normalised units, so the pixel limit is divided by the factor: an RMSE
  // of 0.5 px at a factor of 2000 gives 3.5 * 0.5 / 2000 = 0.000875.
  rmse = tirn::RefitWithoutOutliers(
      cost, optimizer, x, pixels, iterations, kPositionConstantRemovalPasses, rmse,
      [&](double current) { return cost.RemoveOutliers(x, 3.5 * current / pixels); });
  pose = model->SetFramePoseAndScaleFromVector(frame_index,
                                               {x[0], x[1], x[2], x[3], x[4], x[5], x[6]});
  frame->focal_scale = x[0];
  std::printf("focal length:%f\n", std::fabs(frame->focal_scale * frame->K(0, 0)));
  frame->UpdateNormalizedCoordinates();
  return rmse;
}
