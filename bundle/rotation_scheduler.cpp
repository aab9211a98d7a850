// Growth of a rotating camera's reconstruction by one key frame, and its scheduler.
#include "bundle/rotation_scheduler.h"

#include <cstdio>

#include "bundle/bundle_tunables.h"
#include "bundle/rotation_adjustment.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/key_frame_neighbours.h"
#include "pose/reprojection_outliers.h"
#include "pose/rotation_fit.h"
#include "pose/triangulation_new_points.h"

namespace tirn {

namespace {

// Grows the reconstruction of a rotating camera by one key frame and then adjusts it, with the
// focal length known, shared or free per frame. An addition places the new frame against its
// neighbour key frames, appends it to the key list and runs either the accumulation loop or one
// direct adjustment. The order matters: placement looks for neighbours in the list before the
// frame joins it, while the adjustments can only move a listed frame. The loop works through a
// policy whose callbacks lead to the rotation drivers, and the exported functions at the end each
// fix one focal model.
double RotationGlobalAdjustment(StructureMotion* model, const std::vector<int32_t>& keys,
                                int32_t iterations, FocalModel focal) {
  switch (focal) {
    case FocalModel::kKnown:
      return RotationGlobalBundleAdjustFocalKnown(model, keys, iterations);
    case FocalModel::kConstant:
      return RotationGlobalBundleAdjustFocalConstant(model, keys, iterations);
    case FocalModel::kVariable:
      return RotationGlobalBundleAdjustFocalVariable(model, keys, iterations);
  }
  // Reached only by a value outside the three enumerators; no adjustment has run then.
  return 0.0;
}

// The driver replaces the contents of variables, so the caller's set changes with each call. With
// keys {0, 10, 20} and variables {20}, if frames 0 and 10 share entered tracks with 20, the set
// comes back as {10, 20}: the first key is left out even when it is reached.
double RotationHierarchyAdjustment(StructureMotion* model, const std::vector<int32_t>& keys,
                                   std::vector<int32_t>& variables, int32_t iterations,
                                   FocalModel focal) {
  switch (focal) {
    case FocalModel::kKnown:
      return RotationHierarchyBundleAdjustFocalKnown(model, keys, &variables, iterations);
    case FocalModel::kConstant:
      return RotationHierarchyBundleAdjustFocalConstant(model, keys, &variables, iterations);
    case FocalModel::kVariable:
      return RotationHierarchyBundleAdjustFocalVariable(model, keys, &variables, iterations);
  }
  return 0.0;
}

// Gives the address of the counter inside the tunables, not a copy, so a write through the pointer
// stays there after the run. Each focal model has its own counter.
int32_t* RotationCounter(FocalModel focal) {
  BundleAdjustmentTunables& tunables = BundleTunables();
  switch (focal) {
    case FocalModel::kKnown:
      return &tunables.AccumulatedErrorRotationFocalKnown;
    case FocalModel::kConstant:
      return &tunables.AccumulatedErrorRotationFocalConstant;
    case FocalModel::kVariable:
      return &tunables.AccumulatedErrorRotationFocalVariable;
  }
  return nullptr;
}

double RunRotationScheduler(StructureMotion* model, const std::vector<int32_t>* keys,
                            std::vector<int32_t>* variables, int32_t iterations,
                            FocalModel focal) {
  return RunAccumulationLoop(*model, *keys, *variables,
                             MakeRotationAccumulationPolicy(model, keys, iterations, focal));
}

// The first steps of every addition: intrinsics and rotation of the new frame, then directions
// for the tracks it shares with its neighbour key frames.
void PlaceRotationKeyFrame(StructureMotion* model, const std::vector<int32_t>& keys,
                           int32_t frame_number, FocalModel focal) {
  // -1 marks a side without a neighbour; both stay separate because each one found gets its own
  // triangulation below.
  int32_t next = -1, previous = -1;
  FindNeighbourKeyFrames(keys, frame_number, next, previous);
  VideoFrame* frame = model->GetFrame(frame_number);
  if (focal == FocalModel::kVariable) {
    // The nearest later key frame's focal length is the better start; the earlier one serves at
    // the end of the sequence. With no key frame at all there is nothing to copy.
    const int32_t source = next != -1 ? next : previous;
    // With keys 10, 20 and 40, a new frame 30 starts from the intrinsics of 40; a new frame 50 has
    // no later key and starts from 40 as the previous one.
    if (source != -1) {
      frame->SetIntrinsicMatrix(model->GetFrame(source)->GetIntrinsicMatrix());
    } else {
      std::printf("no:%d: no key frame to take the focal length from, the frame keeps its own\n",
                  frame_number);
    }
    // Normalised coordinates depend on the intrinsics, so they are refreshed after the matrix is
    // settled and before the pose is solved from them.
    frame->UpdateNormalizedCoordinates();
    SolveFrameRotationFocal(model, frame_number);
  } else {
    // With a known or shared focal length the model's matrix is the common one, so the new frame
    // begins with whatever focal scale earlier adjustments left there.
    frame->SetIntrinsicMatrix(model->GetIntrinsicMatrix());
    frame->UpdateNormalizedCoordinates();
    SolveFrameRotation(model, frame_number);
  }
  // Must follow the solve above, since the frame's rotation is read here. A first key frame has no
  // neighbour on either side and gets no directions.
  if (next != -1)
    TriangulateNewPointsRotation(model, next, frame_number, model->GetFrame(next)->GetRotation(),
                                 frame->GetRotation());
  if (previous != -1)
    TriangulateNewPointsRotation(model, previous, frame_number,
                                 model->GetFrame(previous)->GetRotation(), frame->GetRotation());
}

double RotationAddKeyFrame(StructureMotion* model, std::vector<int32_t>* keys, int32_t frame_number,
                           FocalModel focal) {
  PlaceRotationKeyFrame(model, *keys, frame_number, focal);
  // The frame has to be listed before the scheduler runs: the hierarchical adjustment builds
  // residuals for listed frames only, so an unlisted variable frame would have nothing to
  // constrain it.
  keys->push_back(frame_number);
  // Only the new frame is free at the start. The set is local, so what the loop leaves in it is
  // dropped.
  std::vector<int32_t> variables = {frame_number};
  return RunRotationScheduler(model, keys, &variables, 20, focal);
}

double RotationAddKeyFrameDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                 int32_t frame_number, int32_t iterations, bool use_local,
                                 FocalModel focal) {
  PlaceRotationKeyFrame(model, *keys, frame_number, focal);
  // Appending at the end is what makes the local adjustment pick this frame, as it moves the last
  // listed one. With keys {0, 10} and new frame 20, the local run turns only 20, the global run
  // turns 10 and 20.
  keys->push_back(frame_number);
  if (!use_local) return RotationGlobalAdjustment(model, *keys, iterations, focal);
  // There is no local adjustment with a shared focal factor: the known-focal one serves.
  if (focal == FocalModel::kVariable)
    return RotationLocalBundleAdjustFocalVariable(model, *keys, iterations);
  return RotationLocalBundleAdjustFocalKnown(model, *keys, iterations);
}

}  // namespace

// Takes the metric policy as a base and replaces its two adjustments, its counter and its
// finishing step; the other settings stay. The base is always requested with the known focal
// model, and focal acts through the replaced members alone.
AccumulationPolicy MakeRotationAccumulationPolicy(StructureMotion* model,
                                                  const std::vector<int32_t>* keys,
                                                  int32_t iterations, FocalModel focal) {
  AccumulationPolicy policy = MakeMetricAccumulationPolicy(model, keys, iterations, FocalModel::kKnown);
  // The lambda copies the pointers, not the list, so it sees the keys as they are when called;
  // model and keys must outlive the policy.
  policy.global = [=] { return RotationGlobalAdjustment(model, *keys, iterations, focal); };
  policy.hierarchy = [=](std::vector<int32_t>& variables) {
    return RotationHierarchyAdjustment(model, *keys, variables, iterations, focal);
  };
  policy.counter = RotationCounter(focal);
  // Read once here, so a later change of the tunable does not reach a policy already made.
  const double factor = BundleTunables().SchedulerOutlierFactor;
  policy.finish = [model, factor](const std::vector<int32_t>& variables) {
    for (int32_t number : variables) ReportAndMarkFrameOutliers(model->GetFrame(number), 1, 2, factor);
  };
  return policy;
}

}  // namespace tirn

double RotationAccumulationBundleAdjustFocalKnown(StructureMotion* model,
                                                  const std::vector<int32_t>* keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations) {
  return tirn::RunRotationScheduler(model, keys, variables, iterations, tirn::FocalModel::kKnown);
}

// The model's own focal scale can change here along with the intrinsics of the listed frames, so a
// matrix read before the call may be stale afterwards.
double RotationAccumulationBundleAdjustFocalConstant(StructureMotion* model,
                                                     const std::vector<int32_t>* keys,
                                                     std::vector<int32_t>* variables,
                                                     int32_t iterations) {
  return tirn::RunRotationScheduler(model, keys, variables, iterations, tirn::FocalModel::kConstant);
}

double RotationAccumulationBundleAdjustFocalVariable(StructureMotion* model,
                                                     const std::vector<int32_t>* keys,
                                                     std::vector<int32_t>* variables,
                                                     int32_t iterations) {
  return tirn::RunRotationScheduler(model, keys, variables, iterations, tirn::FocalModel::kVariable);
}

// The iteration argument has no effect; the scheduler gets the fixed limit of 20.
double RotationAddKeyFrameFocalKnown(StructureMotion* model, std::vector<int32_t>* keys,
                                     int32_t frame_number, int32_t /*iterations*/) {
  return tirn::RotationAddKeyFrame(model, keys, frame_number, tirn::FocalModel::kKnown);
}

double RotationAddKeyFrameFocalConstant(StructureMotion* model, std::vector<int32_t>* keys,
                                        int32_t frame_number, int32_t /*iterations*/) {
  return tirn::RotationAddKeyFrame(model, keys, frame_number, tirn::FocalModel::kConstant);
}

double RotationAddKeyFrameFocalVariable(StructureMotion* model, std::vector<int32_t>* keys,
                                        int32_t frame_number, int32_t /*iterations*/) {
  return tirn::RotationAddKeyFrame(model, keys, frame_number, tirn::FocalModel::kVariable);
}

double RotationAddKeyFrameFocalKnownDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                           int32_t frame_number, int32_t iterations,
                                           bool use_local) {
  return tirn::RotationAddKeyFrameDirect(model, keys, frame_number, iterations, use_local,
                                         tirn::FocalModel::kKnown);
}

// With use_local the shared focal length stays as it was; only the global run refines it. A scale
// of 1.2 and a solved factor of 1.05 give 1.26.
double RotationAddKeyFrameFocalConstantDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                              int32_t frame_number, int32_t iterations,
                                              bool use_local) {
  return tirn::RotationAddKeyFrameDirect(model, keys, frame_number, iterations, use_local,
                                         tirn::FocalModel::kConstant);
}

// The global run also frees the focal length of the first key frame, whose rotation holds still;
// the local run changes the new frame's alone.
double RotationAddKeyFrameFocalVariableDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                              int32_t frame_number, int32_t iterations,
                                              bool use_local) {
  return tirn::RotationAddKeyFrameDirect(model, keys, frame_number, iterations, use_local,
                                         tirn::FocalModel::kVariable);
}
