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
#include "pose/resection.h"
#include "pose/resection_focal.h"
#include "pose/triangulation_new_points.h"

namespace tirn {

namespace {

// Grows a key frame list by one frame: the frame gets a camera by resection, its neighbours give
// it new points, and an adjustment of the enlarged list follows. The public functions only choose
// a focal model and one of two private drivers, which share PlaceNewKeyFrame and differ in the
// adjustment they run afterwards. The order matters: resection needs points that already exist,
// triangulation needs the resected pose, and the local adjustment expects the new frame at the end
// of the list.
constexpr double kAddedKeyInlierPx = 3.0;

// Places the new frame and triangulates its points; returns with the frame appended to the keys.
void PlaceNewKeyFrame(StructureMotion* model, std::vector<int32_t>& keys, int32_t number,
                      FocalModel focal) {
  // -1 stands for no key frame on that side. With keys 0, 10 and 20 and the new frame 14, next is
  // 20 and previous is 10. The search comes before the append, so the new frame is not yet in the
  // list as a candidate.
  int32_t next = -1, previous = -1;
  FindNeighbourKeyFrames(keys, number, next, previous);
  VideoFrame* frame = model->GetFrame(number);
  if (focal == FocalModel::kVariable) {
    // Start from the nearest later key frame (an earlier one when there is none), whose focal
    // length is the best guess for a zooming camera.
    const int32_t source = next != -1 ? next : previous;
    // Both sides are -1 only when there is no neighbour at all; the resection below is still
    // attempted, from the values the frame already holds.
    if (source == -1) {
      std::printf("No key frame to start frame %d from: it keeps its own pose and focal scale.\n",
                  number);
    } else {
      const VideoFrame* from = model->GetFrame(source);
      // Pose, inverse pose and focal scale are taken together, so that the guess is one consistent
      // camera.
      frame->pose = from->pose;
      frame->inverse_pose = from->inverse_pose;
      frame->focal_scale = from->focal_scale;
    }
    frame->UpdateNormalizedCoordinates();
    // A copy by value, so the guess keeps the starting pose even if the resection writes to the
    // frame's pose.
    const Mat4 fallback = frame->pose;
    ResectFrameWithFocal(model, number, fallback, kAddedKeyInlierPx);
  } else {
    // The known and constant models share the model's matrix; it is set first so that the
    // coordinates are refreshed with it in place.
    frame->SetIntrinsicMatrix(model->GetIntrinsicMatrix());
    frame->UpdateNormalizedCoordinates();
    ResectFrame(model, number, kAddedKeyInlierPx);
  }
  // The frame's pose is read after the resection, so both triangulations work with the resected
  // camera.
  if (next != -1) TriangulateNewPoints(model, next, number, model->GetFrame(next)->pose, frame->pose);
  if (previous != -1)
    TriangulateNewPoints(model, previous, number, model->GetFrame(previous)->pose, frame->pose);
  // Appended only now, so an exception from the resection leaves the list untouched. The list is
  // therefore in order of addition, not of frame number, and its last entry is the frame that
  // LocalBundleAdjust moves.
  keys.push_back(number);
}

// The list of variable key frames is local to this call: the scheduler may change it through the
// pointer, and whatever it leaves there is dropped.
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

// The local adjustments need no frame number, because they take the last entry of the list, which
// PlaceNewKeyFrame has just appended.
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
  // A `local` other than 0 counts as true, so 2 selects the local adjustment just as 1 does.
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
