// The free-move solve with a known or constant focal length.
#include "solve/freemove_solve.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "bundle/accumulation_scheduler.h"
#include "bundle/global_adjustment.h"
#include "bundle/key_frame_addition.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/structure_motion.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "solve/camera_tracker.h"
#include "solve/key_frame_selection.h"
#include "solve/pose_fit.h"
#include "solve/reprojection_outliers.h"
#include "solve/resection.h"
#include "solve/stage_clock.h"
#include "solve/triangulation_new_points.h"
#include "solve/two_view_init.h"

namespace {

// What the two focal models do differently.
struct FreeMoveFocalModel {
  bool constant;
  double (*add_key_frame)(StructureMotion*, std::vector<int32_t>*, int32_t, int32_t);
  double (*global_adjust)(StructureMotion*, const std::vector<int32_t>&, bool, int32_t);
  double (*full_adjust)(StructureMotion*, int32_t);
  double (*accumulate)(StructureMotion*, const std::vector<int32_t>*, std::vector<int32_t>*,
                       int32_t);
  double leading_resection_px;  // threshold of the resection of frames before the first key
  double carried_fit_factor;    // outlier factor of the carried pose fits within the solve
};

const FreeMoveFocalModel kFocalKnownModel = {false,
                                             AddKeyFrameFocalKnown,
                                             GlobalBundleAdjustFocalKnown,
                                             FullBundleAdjustFocalKnown,
                                             AccumulationBundleAdjustFocalKnown,
                                             6.0,
                                             5.0};
const FreeMoveFocalModel kFocalConstantModel = {true,
                                                AddKeyFrameFocalConstant,
                                                GlobalBundleAdjustFocalConstant,
                                                FullBundleAdjustFocalConstant,
                                                AccumulationBundleAdjustFocalConstant,
                                                3.0,
                                                5.0};

constexpr double kSolveProgressStart = 0.1;
constexpr double kSolveProgressSpan = 0.8;
constexpr double kSolveProgressFrames = 0.9;
constexpr int32_t kInitialTripleIterations = 100;
constexpr int32_t kKeyFrameIterations = 20;
constexpr double kInitialTripleResectionPx = 3.0;
constexpr double kInitialTripleOutlierFactor = 3.5;

void SetSolveProgress(StructureMotion* model, double fraction) {
  if (model->progress) model->progress->SetPos(fraction);
}

double KeyFrameProgress(size_t position, size_t count) {
  return static_cast<double>(position + 1) / static_cast<double>(count) * kSolveProgressSpan +
         kSolveProgressStart;
}

// Frames between linked key frames (and after the last one) by a pose fit that starts from the
// key frame's pose and carries each result to the next frame.
void FitCarriedFrames(StructureMotion* model, const std::vector<int32_t>& linked,
                      double outlier_factor) {
  for (size_t p = 0; p < linked.size(); ++p) {
    const int32_t k = linked[p];
    const int32_t end = p + 1 < linked.size() ? linked[p + 1] : model->GetFrameCount();
    tirn::Mat4 working = model->GetFrame(k)->pose;
    for (int32_t f = k + 1; f < end; ++f) OptimizeFramePose(model, f, working, true, outlier_factor, 5);
  }
}

// The order in which key frames enter the solve; empty, after a line, when it cannot start.
std::vector<int32_t> EntryOrder(StructureMotion* model, const std::vector<int32_t>& linked) {
  std::vector<int32_t> entry = linked;
  if (model->optimize_initial_frames) {
    if (SelectKeyFrames(model, entry) == 0) {
      std::printf("No key-frame triple to start the solve from.\n");
      return {};
    }
  } else {
    entry = model->solve_key_frames;
    // No selection has run yet: the key frames enter in the order track linking picked them.
    if (entry.empty()) entry = linked;
  }
  if (entry.size() < 3) {
    std::printf("The solve needs three key frames, %d given.\n", static_cast<int>(entry.size()));
    return {};
  }
  return entry;
}

bool StopRequested(StructureMotion* model) {
  if (model->IsBusy()) return false;
  model->ResetSolution();
  std::printf("Stop Track!\n");
  return true;
}

bool TrackFreeMoveFocal(StructureMotion* model, const FreeMoveFocalModel& focal,
                        tirn::FreeMoveStageSeconds* seconds) {
  using Stage = tirn::FreeMoveStageSeconds;
  tirn::StageClock<Stage> clock(seconds);
  if (focal.constant) {
    SetSolveProgress(model, 0.0);
  } else {
    std::printf("Intrinsic Known Camera Tracking!\n");
  }
  const std::vector<int32_t> linked = model->linked_key_frames;
  const std::vector<int32_t> entry = KeyFrameEntryOrder(model);
  clock.Lap(&Stage::selection);
  if (entry.empty()) return false;
  if (focal.constant) SetSolveProgress(model, kSolveProgressStart);

  const size_t n = entry.size();
  const bool solved_all = RunSolveSteps(model, [&] {
    model->ApplyIntrinsicsToAllFrames();
    if (focal.constant) {
      InitFromKeyTripleFocalConstant(model, entry[0], entry[1], entry[2]);
    } else {
      InitFromKeyTripleFocalKnown(model, entry[0], entry[1], entry[2], kInitialTripleIterations);
    }
    clock.Lap(&Stage::initial_triple);
    std::vector<int32_t> solved = {entry[0], entry[1], entry[2]};
    SetSolveProgress(model, KeyFrameProgress(2, n));
    if (focal.constant) {
      const int64_t seed = model->solve_random_seed;
      tirn::SeedRand15(seed >= 0 ? static_cast<uint32_t>(seed)
                                 : static_cast<uint32_t>(std::time(nullptr)));
    }
    for (size_t i = 3; i < n; ++i) {
      if (focal.constant && StopRequested(model)) return false;
      focal.add_key_frame(model, &solved, entry[i], kKeyFrameIterations);
      NormalizeSceneScale(model, solved);
      SetSolveProgress(model, KeyFrameProgress(i, n));
    }
    clock.Lap(&Stage::key_frames);
    focal.global_adjust(model, solved, false, kKeyFrameIterations);
    if (focal.constant) {
      model->ApplyIntrinsicsToAllFrames();
    } else {
      SetSolveProgress(model, kSolveProgressFrames);
    }
    clock.Lap(&Stage::global_adjustment);
    tirn::ResectLeadingFrames(model, linked, focal.leading_resection_px, false);
    FitCarriedFrames(model, linked, focal.carried_fit_factor);
    clock.Lap(&Stage::frame_poses);
    if (focal.constant) {
      SetSolveProgress(model, kSolveProgressFrames);
      std::printf("To final bundle Adjust!");
      if (StopRequested(model)) return false;
    }
    if (model->full_adjustment) {
      focal.full_adjust(model, focal.constant ? model->full_adjust_iterations : 10);
    }
    clock.Lap(&Stage::full_adjustment);
    return true;
  });
  if (!solved_all) return false;
  SetSolveProgress(model, 1.0);
  return true;
}

void InitFromKeyTriple(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                       int32_t iterations, bool adjust) {
  InitTwoViewPose(model, k0, k2);
  ResectFrame(model, k1, kInitialTripleResectionPx);
  TriangulateNewPoints(model, k0, k1, model->GetFrame(k0)->pose, model->GetFrame(k1)->pose);
  TriangulateNewPoints(model, k1, k2, model->GetFrame(k1)->pose, model->GetFrame(k2)->pose);
  if (adjust) GlobalBundleAdjustFocalKnown(model, {k0, k1, k2}, false, iterations);
  for (int32_t k : {k0, k1, k2}) {
    VideoFrame* frame = model->GetFrame(k);
    MarkOutlierTracksInFrame(frame, 1, 2,
                             kInitialTripleOutlierFactor * frame->ComputeReprojectionRMSE());
  }
}

bool SolveFramePoses(StructureMotion* model, const FreeMoveFocalModel& focal) {
  const std::vector<int32_t> linked = model->linked_key_frames;
  if (linked.empty()) {
    std::printf("No key frames: the frames cannot be posed.\n");
    return false;
  }
  model->ApplyIntrinsicsToAllFrames();
  tirn::ResectLeadingFrames(model, linked, focal.leading_resection_px, true);
  FitCarriedFrames(model, linked, 20.0);
  model->UpdateInversePoses();
  return true;
}

double RefineWorstKeyFrame(StructureMotion* model, const FreeMoveFocalModel& focal) {
  std::vector<int32_t> keys = model->linked_key_frames;
  const int32_t worst = tirn::WorstKeyFrameAfterFirst(*model, keys);
  if (worst < 0) return 0.0;
  std::vector<int32_t> variables = {worst};
  return focal.accumulate(model, &keys, &variables, kKeyFrameIterations);
}

bool RefineAll(StructureMotion* model, int32_t count, const FreeMoveFocalModel& focal) {
  for (int32_t i = 0; i < count; ++i) RefineWorstKeyFrame(model, focal);
  return SolveFramePoses(model, focal);
}

}  // namespace

namespace tirn {

void ResectLeadingFrames(StructureMotion* model, const std::vector<int32_t>& linked,
                         double threshold_px, bool keep_going) {
  for (int32_t f = 0; f < linked.front(); ++f) {
    try {
      ResectFrame(model, f, threshold_px);
    } catch (const InsufficientPointsException&) {
      if (!keep_going) throw;
      std::printf("Frame %d sees too few points for a resection: it keeps its pose.\n", f);
    }
  }
}

int32_t WorstKeyFrameAfterFirst(const StructureMotion& model, const std::vector<int32_t>& keys) {
  if (keys.size() < 2) {
    std::printf("The refinement needs two key frames, %d given.\n", static_cast<int>(keys.size()));
    return -1;
  }
  int32_t worst = keys[1];
  double largest = 0.0;
  for (size_t p = 1; p < keys.size(); ++p) {
    const double e = model.GetFrame(keys[p])->ComputeReprojectionRMSE();
    if (e > largest) {
      largest = e;
      worst = keys[p];
    }
  }
  return worst;
}

}  // namespace tirn

bool RunSolveSteps(StructureMotion* model, const std::function<bool()>& steps) {
  try {
    if (!steps()) return false;
    model->AlignWorldToFrame(0);
    model->UpdateInversePoses();
    return true;
  } catch (const InsufficientPointsException&) {
    std::printf("Insufficient error!\n");
    model->UpdateInversePoses();
    return false;
  }
}

std::vector<int32_t> KeyFrameEntryOrder(StructureMotion* model) {
  const std::vector<int32_t> linked = model->linked_key_frames;
  std::vector<int32_t> entry;
  try {
    model->ResetSolution();
    entry = EntryOrder(model, linked);
  } catch (const InsufficientPointsException&) {
    // The selection scores a triple without enough points as 0; nothing else there throws, but
    // a solve must never end the process.
    std::printf("Insufficient error!\n");
    entry.clear();
  }
  model->ResetSolution();
  return entry;
}

bool TrackFocalKnown(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds) {
  return TrackFreeMoveFocal(model, kFocalKnownModel, seconds);
}

bool TrackFocalConstant(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds) {
  return TrackFreeMoveFocal(model, kFocalConstantModel, seconds);
}

void InitFromKeyTripleFocalKnown(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                                 int32_t iterations) {
  InitFromKeyTriple(model, k0, k1, k2, iterations, true);
}

void InitFromKeyTripleFocalConstant(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2) {
  InitFromKeyTriple(model, k0, k1, k2, 0, false);
}

bool SolveFramePosesFocalKnown(StructureMotion* model) {
  return SolveFramePoses(model, kFocalKnownModel);
}

bool SolveFramePosesFocalConstant(StructureMotion* model) {
  return SolveFramePoses(model, kFocalConstantModel);
}

double RefineWorstKeyFrameFocalKnown(StructureMotion* model) {
  return RefineWorstKeyFrame(model, kFocalKnownModel);
}

double RefineWorstKeyFrameFocalConstant(StructureMotion* model) {
  return RefineWorstKeyFrame(model, kFocalConstantModel);
}

bool RefineAllFocalKnown(StructureMotion* model, int32_t count) {
  return RefineAll(model, count, kFocalKnownModel);
}

bool RefineAllFocalConstant(StructureMotion* model, int32_t count) {
  return RefineAll(model, count, kFocalConstantModel);
}
