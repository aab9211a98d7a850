// Projective reconstruction of a run of consecutive key frames.
#include "solve/projective_reconstruction.h"

#include <cmath>
#include <cstdio>

#include "bundle/projective_adjustment.h"
#include "bundle/projective_scheduler.h"
#include "estimation/camera_matrix.h"
#include "estimation/insufficient_points.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/resection.h"
#include "pose/triangulation_new_points.h"
#include "solve/two_view_init.h"

namespace {

// Pixel threshold for the RANSAC resection of a key frame that is trying to join the run.
constexpr double kProjectiveGrowthResectionPx = 3.0;
constexpr double kProjectiveAcceptanceRmsePx = 2.5;
constexpr int32_t kProjectiveAcceptanceCount = 30;
constexpr int32_t kProjectiveReconstructionIterations = 20;
// Handed to the outlier removal that follows each accepted key frame, once for every frame in the
// run.
constexpr double kProjectiveGrowthOutlierFactor = 4.0;
constexpr double kProjectivePairFundamentalPx = 2.0;
constexpr double kProjectivePairConfidence = 0.95;

// Resects the key frame at `position`, tests it against the reference tracks and, when it passes,
// joins it to the reconstruction next to the accepted key frame at `anchor`. False when it fails
// the test or has too few points for a resection.
bool GrowProjectiveRun(StructureMotion* model, const std::vector<int32_t>& keys, int32_t position,
                       int32_t anchor, const std::vector<MatchSet*>& reference,
                       std::vector<int32_t>* reconstructed) {
  const int32_t frame = keys[position];
  double rmse = 0.0;
  int32_t count = 0;
  try {
    // Writes the camera into the frame's pose, which the error report on the next line then
    // measures.
    ResectFrameRansac(model, frame, kProjectiveGrowthResectionPx);
    rmse = ReportReferenceTrackError(*model, reference, frame, &count);
  } catch (const InsufficientPointsException&) {
    // A frame without enough reconstructed points cannot join the run; the other side goes on.
    std::printf("Insufficient error!\n");
    return false;
  }
  // A frame that sees none of the reference tracks reports an RMSE of 0, so it is the count that
  // turns it away.
  if (!tirn::AcceptsGrownKeyFrame(rmse, count)) return false;
  const int32_t anchor_frame = keys[anchor];
  // New points come from the frame and its accepted neighbour in the key list. This waits for the
  // test, so a rejected frame adds no points.
  TriangulateNewPoints(model, anchor_frame, frame, model->GetFrame(anchor_frame)->pose,
                       model->GetFrame(frame)->pose);
  reconstructed->push_back(frame);
  // The whole run takes part in the adjustment, but only the new frame is passed as variable.
  std::vector<int32_t> variables = {frame};
  AccumulationProjectiveBundleAdjust(model, *reconstructed, variables,
                                     kProjectiveReconstructionIterations);
  // Goes over the whole run and not just the new frame, since the adjustment and the new points
  // can change the errors seen in earlier frames.
  for (int32_t k : *reconstructed) {
    RemoveOutlierPointsProjective(model, k, kProjectiveGrowthOutlierFactor);
  }
  return true;
}

}  // namespace

namespace tirn {

// Both limits are inclusive: 2.5 px over 30 tracks passes, while 1 px over 29 fails.
bool AcceptsGrownKeyFrame(double rmse_px, int32_t count) {
  // An RMSE that is not a number (a degenerate camera) fails.
  return rmse_px <= kProjectiveAcceptanceRmsePx && count >= kProjectiveAcceptanceCount;
}

// `left` and `right` are the outermost accepted positions, or -1 and keys.size() when a side ran
// off its end; neither loop test then adds anything for that side. The rest is taken in turn,
// nearest first: with seven keys, left 2 and right 4, the order is keys 1, 5, 0, 6.
void AppendUnacceptedKeyFrames(const std::vector<int32_t>& keys, int32_t left, int32_t right,
                               std::vector<int32_t>* entry_order) {
  const int32_t last = static_cast<int32_t>(keys.size()) - 1;
  while (left > 0 || right < last) {
    if (left > 0) entry_order->push_back(keys[--left]);
    if (right < last) entry_order->push_back(keys[++right]);
  }
}

}  // namespace tirn

// Starts from the triple around position s and takes one key frame on the left and one on the
// right per round, until each side has failed or run out. A failure on one side does not stop the
// other. `reconstructed` gets the accepted frames in the order they joined; `entry_order` gets the
// same frames followed by the rejected and untried ones.
bool ReconstructKeyFramesProjective(StructureMotion* model, const std::vector<int32_t>& keys,
                                    int32_t s, std::vector<int32_t>* reconstructed,
                                    std::vector<int32_t>* entry_order) {
  const int32_t size = static_cast<int32_t>(keys.size());
  // The start needs a neighbour on both sides: with five key frames, s may be 1, 2 or 3.
  if (s < 1 || s > size - 2) {
    std::printf(
        "The projective reconstruction needs a start triple: position %d of %d key frames.\n", s,
        size);
    return false;
  }
  int32_t left = s - 1, right = s + 1;
  bool go_left = true, go_right = true;
  if (!InitFromKeyTripleProjective(model, keys[s - 1], keys[s], keys[s + 1])) return false;
  reconstructed->assign({keys[s - 1], keys[s], keys[s + 1]});
  // The tracks of the start judge every grown key frame; they belong to this reconstruction only.
  const std::vector<MatchSet*> reference = CollectReferenceTracks(*model);

  while (go_left || go_right) {
    if (go_left) {
      std::printf("Enter Lefto Go!\n");
      --left;
      std::printf("leftIndex:%d\n", left);
      if (left == -1) {
        std::printf("left go stop!\n");
        go_left = false;
      } else {
        std::printf("left go continue!\n");
        if (!GrowProjectiveRun(model, keys, left, left + 1, reference, reconstructed)) {
          // Undoes the step, so that `left` again names the last accepted key frame, as the final
          // append expects.
          ++left;
          go_left = false;
        }
      }
    }
    if (go_right) {
      std::printf("Enter Right Go!\n");
      ++right;
      if (right >= size) {
        go_right = false;
      } else {
        std::printf("Begin Optimize Camera Parameters!\n");
        if (!GrowProjectiveRun(model, keys, right, right - 1, reference, reconstructed)) {
          --right;
          go_right = false;
        }
      }
    }
    std::printf("leftIndex:%d, rightIndex:%d\n", left, right);
  }

  *entry_order = *reconstructed;
  std::printf("Final Projective BA!\n");
  // Runs before the unaccepted key frames are appended, because those have no accepted camera to
  // adjust.
  model->projective_key_rmse_px =
      ProjectiveGlobalBundleAdjust(model, *entry_order, kProjectiveReconstructionIterations);
  std::printf("Projective reconstruction finished!\n");
  tirn::AppendUnacceptedKeyFrames(keys, left, right, entry_order);
  return true;
}

bool InitTwoViewProjective(StructureMotion* model, int32_t a, int32_t b) {
  std::vector<FeatureCorrespondence> pairs;
  model->GetCorrespondences(a, b, pairs);
  std::printf("pair size:%d\n", static_cast<int>(pairs.size()));
  const VideoFrame* second = model->GetFrame(b);
  // Two pixels in normalised units, using the second frame's focal length: 1000 px gives 0.002.
  const double threshold =
      kProjectivePairFundamentalPx / std::fabs(second->focal_scale * second->K(0, 0));
  // Shrinks `pairs` in place, as the second size printed shows.
  const FundmentalMatrix F =
      RemoveFundamentalOutliers(pairs, threshold, kProjectivePairConfidence);
  std::printf("new pair size:%d\n", static_cast<int>(pairs.size()));
  PrintMatrix3(F);
  tirn::Mat4 camera_a, camera_b;
  if (!CanonicalProjectiveCameras(F, camera_a, camera_b)) {
    // Too few pairs, or pairs that fix no epipole: a camera pair built from them would be
    // degenerate and every later step would work on nonsense.
    std::printf("Frames %d and %d give no fundamental matrix: no projective start.\n", a, b);
    return false;
  }
  // The cameras are stored before the adjustment, which gets only frame numbers and has to find
  // them in the model.
  model->GetFrame(a)->pose = camera_a;
  model->GetFrame(b)->pose = camera_b;
  TriangulateNewPoints(model, a, b, camera_a, camera_b);
  ProjectiveGlobalBundleAdjust(model, {a, b}, kProjectiveReconstructionIterations);
  return true;
}

// The false result comes from the first pair alone; the third frame is then added to the
// reconstruction of the other two.
bool InitFromKeyTripleProjective(StructureMotion* model, int32_t a, int32_t b, int32_t c) {
  if (!InitTwoViewProjective(model, a, b)) return false;
  std::vector<int32_t> keys = {a, b};
  AddKeyFrameProjectiveDirect(model, keys, c, kProjectiveReconstructionIterations);
  return true;
}

// Needs a linker on the model. The list is a snapshot of pointers: tracks that gain a point later
// are not in it, so every grown frame is judged by the same set.
std::vector<MatchSet*> CollectReferenceTracks(const StructureMotion& model) {
  std::vector<MatchSet*> reference;
  for (MatchSet* track : model.linker->selected_tracks) {
    if (track->HasPoint()) reference.push_back(track);
  }
  return reference;
}

double ReportReferenceTrackError(const StructureMotion& model,
                                 const std::vector<MatchSet*>& reference, int32_t frame,
                                 int32_t* count) {
  *count = 0;
  std::printf("begin compute reference tracks error!\n");
  const VideoFrame* video_frame = model.GetFrame(frame);
  double sum = 0.0;
  for (const MatchSet* track : reference) {
    // A track may have lost its point to outlier removal since the list was made.
    if (!track->HasPoint()) continue;
    const int32_t index = track->GetFeatureIndex(frame);
    if (index < 0) continue;
    const double e = video_frame->ComputeReprojectionError(video_frame->features[index]);
    sum += e * e;
    ++*count;
  }
  // Errors of 3 and 4 px give sqrt(25 / 2), about 3.54. With no track in view the result is 0, so
  // callers must look at the count as well.
  const double rmse = *count > 0 ? std::sqrt(sum / *count) : 0.0;
  std::printf("\nFrame:%d, Refrence Tracks RMSE: %f, count: %d\n", frame, rmse, *count);
  return rmse;
}

// Moves the first two keys behind the third, fourth and fifth: 10 20 30 40 50 60 becomes 30 40 50
// 10 20 60. Lists shorter than five are only printed.
void ReorderKeyListFromThird(std::vector<int32_t>* keys) {
  if (keys->size() >= 5) {
    const std::vector<int32_t> copy = *keys;
    keys->assign({copy[2], copy[3], copy[4], copy[0], copy[1]});
    keys->insert(keys->end(), copy.begin() + 5, copy.end());
  }
  std::printf("keylist:\t");
  for (int32_t k : *keys) std::printf("%d\t", k);
  std::printf("\n");
}
