// tirn-solve-bench steps of the single-frame foundations: track triangulation and resection.
#include <cmath>

#include "estimation/insufficient_points.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/resection.h"
#include "pose/triangulation.h"
#include "support/evaluation.h"
#include "support/solve_bench.h"
#include "support/solve_scenes.h"

namespace tirn::kit {

// Every track seen at least twice gets its point from the true cameras; the status threshold is
// the adjustment stage's default outlier threshold unless --threshold says otherwise.
bool RunTriangulateStep(const SolveBenchOptions& options, SolveBenchResult* result,
                        std::string* error) {
  double threshold = 0.0;
  if (!options.Number("threshold", 6.0, &threshold, error)) return false;
  SolveBenchScene scene;
  ModelOptions model_options;
  model_options.true_poses = true;
  if (!BuildSolveBenchScene(options, model_options, &scene, error)) return false;

  // A reference to the linker's own list, not a copy, so the points and statuses set in the timed
  // loop are the ones scored below.
  std::vector<MatchSet*>& tracks = scene.model->linker->all_tracks;
  const double start = SolveBenchClock();
  for (MatchSet* track : tracks) TriangulateTrack(track, threshold);
  result->seconds = SolveBenchClock() - start;

  double point_error = 0.0, squares = 0.0;
  int inliers = 0, observations = 0;
  for (const MatchSet* track : tracks) {
    // Only tracks with status 1 enter the two error figures; the rest still count in "tracks" and
    // in the outlier scoring.
    if (track->status != 1) continue;
    ++inliers;
    // A planted outlier that passed as an inlier is left out of the point error, yet its residuals
    // still enter the RMSE below.
    if (!scene.truth.track_outliers[track->index]) point_error += PointErrorRelative(*track, scene.truth);
    const double rmse = ComputeTrackRMSE(*track);
    // Squaring the track's RMSE and multiplying by its observation count gives back its sum of
    // squares, so long tracks weigh more. RMSE 1 over 4 observations and 2 over 1 give 8 / 5,
    // hence about 1.26 px, not the plain mean of 1.5.
    squares += rmse * rmse * track->GetObservationCount();
    observations += track->GetObservationCount();
  }
  ScoreMarkedTracks(tracks, scene.truth, result);
  // This is the divisor of point_error, so its condition must stay the same as the one that guards
  // that sum.
  int clean_inliers = 0;
  for (const MatchSet* track : tracks)
    if (track->status == 1 && !scene.truth.track_outliers[track->index]) ++clean_inliers;
  // One inlier is enough, even a planted one; with no clean inlier the step succeeds but
  // point_err_rel keeps its initial value.
  result->success = inliers > 0;
  if (clean_inliers > 0) result->point_err_rel = point_error / clean_inliers;
  if (observations > 0) result->reproj_rmse_px = std::sqrt(squares / observations);
  result->extra.emplace_back("tracks", static_cast<double>(tracks.size()));
  result->extra.emplace_back("tracks_inlier", inliers);
  if (!result->success) result->message = "no track was triangulated below the threshold";
  // A run that triangulates nothing still returns true and explains itself in message; false is
  // for options or a scene that could not be set up.
  return true;
}

// The frame (the middle one unless --frame says otherwise) is resected from scratch against the
// true points of every track it sees; its observations carry the noise and planted outliers.
bool RunResectStep(const SolveBenchOptions& options, SolveBenchResult* result, std::string* error) {
  double threshold = 0.0;
  if (!options.Number("threshold", 3.0, &threshold, error)) return false;
  SolveBenchScene scene;
  ModelOptions model_options;
  model_options.true_points = true;
  if (!BuildSolveBenchScene(options, model_options, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  int frame = 0;
  if (!ChooseSolveBenchFrame(options, model, &frame, error)) return false;
  VideoFrame* target = model.GetFrame(frame);
  // Kept from before the resection, to report at the end how far the call moved it.
  const double focal_scale = target->focal_scale;
  std::vector<MatchSet*> seen;
  for (const FeaturePoint& feature : target->features) seen.push_back(feature.track);

  const double start = SolveBenchClock();
  try {
    // If this throws, neither assignment happens, so success keeps its initial value and the
    // message tells why. Other exception types pass through to the caller.
    result->reproj_rmse_px = ResectFrame(&model, frame, threshold);
    result->success = true;
  } catch (const InsufficientPointsException& e) {
    result->message = e.what();
  }
  result->seconds = SolveBenchClock() - start;

  const Camera& truth = scene.truth.cameras[frame];
  result->extra.emplace_back("frame", frame);
  result->extra.emplace_back("candidates", static_cast<double>(seen.size()));
  // Scored ahead of the early return, so a failed resection still reports its frame, candidates
  // and marks.
  ScoreMarkedTracks(seen, scene.truth, result);
  if (!result->success) return true;
  ScorePosedFrame(*target, truth, scene.truth.scene_size, result);
  result->extra.emplace_back("focal_scale_change", target->focal_scale - focal_scale);
  return true;
}

}  // namespace tirn::kit
