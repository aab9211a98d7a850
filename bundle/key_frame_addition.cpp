// Adding a key frame: resection, triangulation with the neighbours, then adjustment.
#include "bundle/key_frame_addition.h"

#include <cstdio>

#include "bundle/accumulation_scheduler.h"
#include "bundle/bundle_problem.h"
#include "bundle/global_adjustment.h"
#include "bundle/local_adjustment.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/key_frame_neighbours.h"
#include "pose/pose_fit.h"
#include "pose/resection.h"
#include "pose/resection_focal.h"
#include "pose/triangulation_new_points.h"

namespace tirn {

namespace {

constexpr double kAddedKeyInlierPx = 3.0;

// The pose fit from the nearest placed key frame replaces the resected pose when its RMSE is
// below this share of the resected one's.
constexpr double kNeighbourStartGain = 0.5;
constexpr int32_t kNeighbourStartIterations = 50;

// A resection fits a projective camera, and the rigid pose nearest it is only a start. Where the
// frame's points fix a projective camera poorly (points on one plane fix none, many placed
// without parallax at the far end of a pan barely one), the camera fits them closely while that
// pose lies far off, and the pose fit from there stops in another minimum: a key frame 7 frames
// after one at 0.06 px ended at 367 px, and at 0.52 px from the pose of the key frame before it.
// So the pose is also fitted from the nearest placed key frame's, and the clearly better fit
// stays.
void RefitFromNearestKeyFrame(StructureMotion* model, int32_t number, int32_t next,
                              int32_t previous, double resected_px) {
  int32_t nearest = previous;
  if (next != -1 && (previous == -1 || next - number < number - previous)) nearest = next;
  if (nearest == -1) return;
  VideoFrame* frame = model->GetFrame(number);
  const Mat4 resected = frame->pose;
  Mat4 pose = model->GetFrame(nearest)->pose;
  const double refit_px =
      OptimizeFramePose(model, number, pose, false, 4.0, kNeighbourStartIterations);
  if (refit_px < kNeighbourStartGain * resected_px) {
    std::printf("Key frame %d fits its tracks at %.4f px from the pose of key frame %d, at %.4f "
                "px from its resection: the first is taken.\n",
                number, refit_px, nearest, resected_px);
    return;
  }
  frame->pose = resected;
}

// Places the new frame and triangulates its points; returns with the frame appended to the keys.
void PlaceNewKeyFrame(StructureMotion* model, std::vector<int32_t>& keys, int32_t number,
                      FocalModel focal) {
  int32_t next = -1, previous = -1;
  FindNeighbourKeyFrames(keys, number, next, previous);
  VideoFrame* frame = model->GetFrame(number);
  if (focal == FocalModel::kVariable) {
    // Start from the nearest later key frame (an earlier one when there is none), whose focal
    // length is the best guess for a zooming camera.
    const int32_t source = next != -1 ? next : previous;
    if (source == -1) {
      std::printf("No key frame to start frame %d from: it keeps its own pose and focal scale.\n",
                  number);
    } else {
      const VideoFrame* from = model->GetFrame(source);
      frame->pose = from->pose;
      frame->inverse_pose = from->inverse_pose;
      frame->focal_scale = from->focal_scale;
    }
    frame->UpdateNormalizedCoordinates();
    const Mat4 fallback = frame->pose;
    ResectFrameWithFocal(model, number, fallback, kAddedKeyInlierPx);
  } else {
    frame->SetIntrinsicMatrix(model->GetIntrinsicMatrix());
    frame->UpdateNormalizedCoordinates();
    const double resected_px = ResectFrame(model, number, kAddedKeyInlierPx);
    RefitFromNearestKeyFrame(model, number, next, previous, resected_px);
  }
  if (next != -1) TriangulateNewPoints(model, next, number, model->GetFrame(next)->pose, frame->pose);
  if (previous != -1)
    TriangulateNewPoints(model, previous, number, model->GetFrame(previous)->pose, frame->pose);
  keys.push_back(number);
}

double AddKeyFrameScheduled(StructureMotion* model, std::vector<int32_t>* keys, int32_t number,
                            int32_t iterations, FocalModel focal) {
  PlaceNewKeyFrame(model, *keys, number, focal);
  std::vector<int32_t> variables = {number};
  switch (focal) {
    case FocalModel::kKnown:
      return AccumulationBundleAdjustFocalKnown(model, keys, &variables, iterations);
    case FocalModel::kConstant:
      return AccumulationBundleAdjustFocalConstant(model, keys, &variables, iterations);
    case FocalModel::kVariable:
      break;
  }
  return AccumulationBundleAdjustFocalVariable(model, keys, &variables, iterations);
}

double AddKeyFrameAdjusted(StructureMotion* model, std::vector<int32_t>* keys, int32_t number,
                           int32_t iterations, bool local, FocalModel focal) {
  PlaceNewKeyFrame(model, *keys, number, focal);
  switch (focal) {
    case FocalModel::kKnown:
      return local ? LocalBundleAdjustFocalKnown(model, keys, iterations)
                   : GlobalBundleAdjustFocalKnown(model, *keys, true, iterations);
    case FocalModel::kConstant:
      return local ? LocalBundleAdjustFocalConstant(model, keys, iterations)
                   : GlobalBundleAdjustFocalConstant(model, *keys, true, iterations);
    case FocalModel::kVariable:
      break;
  }
  return local ? LocalBundleAdjustFocalVariable(model, keys, iterations)
               : GlobalBundleAdjustFocalVariable(model, *keys, true, iterations);
}

}  // namespace

}  // namespace tirn

double AddKeyFrameFocalKnown(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                             int32_t iterations) {
  return tirn::AddKeyFrameScheduled(model, keys, frame, iterations, tirn::FocalModel::kKnown);
}

double AddKeyFrameFocalConstant(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                                int32_t iterations) {
  return tirn::AddKeyFrameScheduled(model, keys, frame, iterations, tirn::FocalModel::kConstant);
}

double AddKeyFrameFocalVariable(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame,
                                int32_t iterations) {
  return tirn::AddKeyFrameScheduled(model, keys, frame, iterations, tirn::FocalModel::kVariable);
}

double AddKeyFrameFocalKnownDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                   int32_t frame, int32_t iterations, int32_t local) {
  return tirn::AddKeyFrameAdjusted(model, keys, frame, iterations, local != 0,
                                   tirn::FocalModel::kKnown);
}

double AddKeyFrameFocalConstantDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                      int32_t frame, int32_t iterations, int32_t local) {
  return tirn::AddKeyFrameAdjusted(model, keys, frame, iterations, local != 0,
                                   tirn::FocalModel::kConstant);
}

double AddKeyFrameFocalVariableDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                      int32_t frame, int32_t iterations, int32_t local) {
  return tirn::AddKeyFrameAdjusted(model, keys, frame, iterations, local != 0,
                                   tirn::FocalModel::kVariable);
}
