// tirn-solve-bench steps of the single-frame foundations: track triangulation.
#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/triangulation.h"
#include "support/evaluation.h"
#include "support/solve_bench.h"
#include "support/solve_scenes.h"

namespace tirn::kit {

namespace {

// Planted outlier tracks among `tracks` that are marked (status 3), and marked tracks that were
// planted.
void ScoreMarkedTracks(const std::vector<MatchSet*>& tracks, const ModelTruth& truth,
                       SolveBenchResult* result) {
  std::vector<bool> planted, marked;
  for (const MatchSet* track : tracks) {
    planted.push_back(truth.track_outliers[track->index]);
    marked.push_back(track->status == 3);
  }
  OutlierScore score;
  ScoreOutliers(planted, marked, &score);
  if (score.planted > 0) result->outlier_recall = score.recall;
  result->extra.emplace_back("outliers_planted", score.planted);
  result->extra.emplace_back("outliers_marked", score.marked);
  result->extra.emplace_back("outlier_precision", score.precision);
}

}  // namespace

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

  std::vector<MatchSet*>& tracks = scene.model->linker->all_tracks;
  const double start = SolveBenchClock();
  for (MatchSet* track : tracks) TriangulateTrack(track, threshold);
  result->seconds = SolveBenchClock() - start;

  double point_error = 0.0, squares = 0.0;
  int inliers = 0, observations = 0;
  for (const MatchSet* track : tracks) {
    if (track->status != 1) continue;
    ++inliers;
    if (!scene.truth.track_outliers[track->index]) point_error += PointErrorRelative(*track, scene.truth);
    const double rmse = ComputeTrackRMSE(*track);
    squares += rmse * rmse * track->GetObservationCount();
    observations += track->GetObservationCount();
  }
  ScoreMarkedTracks(tracks, scene.truth, result);
  int clean_inliers = 0;
  for (const MatchSet* track : tracks)
    if (track->status == 1 && !scene.truth.track_outliers[track->index]) ++clean_inliers;
  result->success = inliers > 0;
  if (clean_inliers > 0) result->point_err_rel = point_error / clean_inliers;
  if (observations > 0) result->reproj_rmse_px = std::sqrt(squares / observations);
  result->extra.emplace_back("tracks", static_cast<double>(tracks.size()));
  result->extra.emplace_back("tracks_inlier", inliers);
  if (!result->success) result->message = "no track was triangulated below the threshold";
  return true;
}

}  // namespace tirn::kit
