// Match&Merge on rendered pictures of the kit's out-and-back orbit: SIFT (or hybrid) tracking,
// then the merge with its default settings. Each track is named by the kit's scene point under
// its observations (cast through the true cameras onto the set), which scores the merges:
// precision (merged tracks of one point among merges whose tracks both have a point) and recall
// (tracks of one point that ended up together, of all that could), and every merge by geometry
// (the absorbed track's surface point against the observations of the track it joined). The merge-pass map is compared
// with the true overlap of the views (the share of its weight on frame pairs that see common
// points), and the free-move solve (camera model 0x1112, seed 1) is scored against the truth
// before and after the merge, as tirn-eval scores it.
//
// Usage: bench_match_merge [sift|hybrid] [FRAMES] [WIDTHxHEIGHT] [OUT_FOLDER]
// OUT_FOLDER (default: a temporary folder) receives the pictures, the projects before and after
// the merge, the merge-pass map "merge_map.png" and the true overlap "true_overlap.png".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "advanced/similarity_map.h"
#include "advanced/video_relation_manager.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/freemove_solve.h"
#include "solve/solve_services.h"
#include "support/bench_runs.h"
#include "support/evaluation.h"
#include "support/quiet_output.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_raycast.h"
#include "support/scene_tracks.h"
#include "support/temp_folder.h"
#include "support/track_merge_kit.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/tracking_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using tirn::bench::SecondsSince;
using tirn::kit::Camera;
using tirn::kit::FrameRaycaster;
using tirn::kit::Scene;

// The scene point whose spot lies under a picture position, or -1 (texture between the spots,
// the background, or no spot within its radius).
class PointFinder {
 public:
  explicit PointFinder(const Scene& scene) : scene_(scene) {
    for (size_t p = 0; p < scene.points.size(); ++p) {
      const tirn::kit::ScenePoint& point = scene.points[p];
      if (point.surface >= 0)
        cells_[{point.surface, point.cell_u, point.cell_v}] = static_cast<int>(p);
    }
  }

  int Find(const FrameRaycaster& raycaster, double x, double y) const {
    const tirn::kit::SurfaceHit hit = raycaster.Cast(x, y);
    if (hit.surface < 0) return -1;
    const tirn::kit::Surface& surface = scene_.surfaces[hit.surface];
    if (surface.point_spacing <= 0.0) return -1;
    const Eigen::Vector3d at = surface.At(hit.u, hit.v);
    const int cu = static_cast<int>(std::floor(hit.u / surface.point_spacing));
    const int cv = static_cast<int>(std::floor(hit.v / surface.point_spacing));
    const double radius = tirn::kit::SpotShape::kRadius * surface.point_spacing;
    int best = -1;
    double best_distance = radius;
    for (int du = -1; du <= 1; ++du) {
      for (int dv = -1; dv <= 1; ++dv) {
        const auto it = cells_.find({hit.surface, cu + du, cv + dv});
        if (it == cells_.end()) continue;
        const double d = (scene_.points[it->second].position - at).norm();
        if (d < best_distance) {
          best_distance = d;
          best = it->second;
        }
      }
    }
    return best;
  }

 private:
  const Scene& scene_;
  std::map<std::tuple<int, int, int>, int> cells_;
};

// What the truth says about a track: the scene point most of its observations fall on (when
// that is at least half of them; -1 otherwise) and the surface point under it (the component-wise
// median of its observations cast onto the set; no value when fewer than half hit the set).
struct TrackTruth {
  int point = -1;
  std::optional<Eigen::Vector3d> position;
};

std::vector<TrackTruth> TruthOfTracks(const CameraMotion& model,
                                      const tirn::kit::SyntheticSequence& sequence) {
  const PointFinder finder(sequence.scene);
  std::vector<std::unique_ptr<FrameRaycaster>> raycasters;
  for (const Camera& camera : sequence.cameras) {
    raycasters.push_back(std::make_unique<FrameRaycaster>(sequence.scene, camera));
  }
  std::vector<TrackTruth> truths;
  for (const MatchSet* track : model.linker->all_tracks) {
    std::map<int, int> votes;
    std::vector<double> xs, ys, zs;
    const int n = track->GetObservationCount();
    for (int k = 0; k < n; ++k) {
      const TrackObservation& o = *track->GetObservation(k);
      if (o.frame < 0 || o.frame >= static_cast<int>(raycasters.size())) continue;
      ++votes[finder.Find(*raycasters[o.frame], o.x, o.y)];
      const tirn::kit::SurfaceHit hit = raycasters[o.frame]->Cast(o.x, o.y);
      if (hit.surface < 0) continue;
      const Eigen::Vector3d at = sequence.scene.surfaces[hit.surface].At(hit.u, hit.v);
      xs.push_back(at.x());
      ys.push_back(at.y());
      zs.push_back(at.z());
    }
    TrackTruth truth;
    int best_votes = 0;
    for (const auto& [point, count] : votes) {
      if (point >= 0 && count > best_votes) {
        truth.point = point;
        best_votes = count;
      }
    }
    if (2 * best_votes < n) truth.point = -1;
    if (2 * static_cast<int>(xs.size()) >= n && !xs.empty()) {
      auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
      };
      truth.position = Eigen::Vector3d(median(xs), median(ys), median(zs));
    }
    truths.push_back(truth);
  }
  return truths;
}

// Median pixel distance between a track's observations and the projections, by the true cameras,
// of a surface point: how far the point lies from being the track's point.
double MedianReprojectionPx(const MatchSet& track, const Eigen::Vector3d& point,
                            const std::vector<Camera>& cameras) {
  std::vector<double> distances;
  for (int k = 0; k < track.GetObservationCount(); ++k) {
    const TrackObservation& o = *track.GetObservation(k);
    if (o.frame < 0 || o.frame >= static_cast<int>(cameras.size())) continue;
    const Camera& c = cameras[o.frame];
    const Eigen::Vector3d x = c.K * (c.R * point + c.t);
    if (x.z() <= 0.0) continue;
    distances.push_back((x.head<2>() / x.z() - Eigen::Vector2d(o.x, o.y)).norm());
  }
  if (distances.empty()) return INFINITY;
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  return distances[distances.size() / 2];
}

struct SolveFigures {
  bool solved = false;
  int posed = 0, frames = 0;
  double seconds = 0.0;
  tirn::kit::CameraEvaluation evaluation;
};

SolveFigures Solve(CameraMotion& model, const std::vector<Camera>& truth) {
  SolveFigures figures;
  figures.frames = model.GetFrameCount();
  const auto start = Clock::now();
  {
    tirn::test::QuietOutput quiet;
    if (model.SelectTracks() && model.SelectKeyFrames()) {
      figures.solved = tirn::bench::SolveFromDefaultFocal(&model);
    }
  }
  figures.seconds = SecondsSince(start);
  if (!figures.solved) return figures;
  std::vector<Camera> estimate;
  const std::vector<Camera> all = tirn::kit::ModelCameras(model);
  for (int32_t f : tirn::PosedFrames(model)) estimate.push_back(all[f]);
  figures.posed = static_cast<int>(estimate.size());
  std::string error;
  if (estimate.empty() ||
      !tirn::kit::EvaluateCameras(truth, estimate, {}, &figures.evaluation, &error)) {
    figures.solved = false;
  }
  return figures;
}

void PrintSolve(const char* label, const SolveFigures& s) {
  if (!s.solved) {
    std::printf("  solve %s: failed (%.1f s)\n", label, s.seconds);
    return;
  }
  const tirn::kit::CameraEvaluation& e = s.evaluation;
  std::printf(
      "  solve %s: %d of %d frames posed; centre error mean %.5f max %.5f of the path; "
      "rotation mean %.3f max %.3f deg; focal error mean %.4f; %.1f s\n",
      label, s.posed, s.frames, e.centre.mean, e.centre.max, e.rotation.mean, e.rotation.max,
      e.focal.mean, s.seconds);
}

// The share of frame pairs' common scene points: cell (i, j) = |V_i n V_j| / min(|V_i|, |V_j|)
// over the points each true camera sees.
tirn::SimilarityMap TrueOverlap(const tirn::kit::SyntheticSequence& sequence) {
  const int n = static_cast<int>(sequence.cameras.size());
  std::vector<std::vector<bool>> visible(n);
  for (int f = 0; f < n; ++f) {
    const FrameRaycaster raycaster(sequence.scene, sequence.cameras[f]);
    for (size_t p = 0; p < sequence.scene.points.size(); ++p) {
      Eigen::Vector2d pixel;
      visible[f].push_back(tirn::kit::PointVisible(sequence.scene, raycaster, sequence.cameras[f],
                                                   static_cast<int>(p), &pixel));
    }
  }
  tirn::SimilarityMap overlap = tirn::SimilarityMap::Zero(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      int both = 0, vi = 0, vj = 0;
      for (size_t p = 0; p < visible[i].size(); ++p) {
        both += visible[i][p] && visible[j][p];
        vi += visible[i][p];
        vj += visible[j][p];
      }
      overlap(i, j) = std::min(vi, vj) > 0 ? static_cast<float>(both) / std::min(vi, vj) : 0.0f;
    }
  }
  return overlap;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  const std::string tracker = argc > 1 ? argv[1] : "sift";
  if (tracker != "sift" && tracker != "hybrid") {
    std::fprintf(stderr,
                 "usage: bench_match_merge [sift|hybrid] [FRAMES] [WIDTHxHEIGHT] [OUT_FOLDER]\n");
    return 2;
  }
  PresetOptions options;
  if (argc > 2) options.frames = std::atoi(argv[2]);
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &options.width, &options.height) != 2) return 2;
  std::unique_ptr<TempFolder> scratch;
  const std::filesystem::path folder =
      tirn::bench::OutputFolder(argc, argv, 4, "tirn-bench-merge", &scratch);

  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  FeatureTrackingManager::Instance()->SetMode(tracker == "sift" ? 0 : 2);
  FeatureTrackingManager::Instance()->ApplyParameters();

  SyntheticSequence sequence;
  std::string error;
  if (!MakePreset("out-and-back", options, &sequence, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path pictures = folder / "pictures";
  RenderReport render;
  if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, pictures, &render,
                      &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int frames = static_cast<int>(sequence.cameras.size());
  std::printf("Match&Merge on the out-and-back orbit: %d frames of %dx%d, %s tracks\n", frames,
              sequence.cameras[0].width, sequence.cameras[0].height, tracker.c_str());

  auto model = std::make_unique<CameraMotion>();
  model->Initialize();
  const auto tracking_start = Clock::now();
  {
    tirn::test::QuietOutput quiet;
    model->SetupImageSequence({(pictures / sequence.cameras[0].name).string(), 0, frames - 1, 1});
    model->TrackFeatures(-1, -1);
    model->SelectTracks();
  }
  const double tracking_seconds = SecondsSince(tracking_start);
  model->SaveProject((folder / "tracked.tir").string());
  const std::vector<TrackTruth> truths = TruthOfTracks(*model, sequence);
  std::vector<int> points;
  int with_point = 0;
  std::vector<bool> selected;
  for (size_t t = 0; t < truths.size(); ++t) {
    points.push_back(truths[t].point);
    with_point += truths[t].point >= 0;
    selected.push_back(model->linker->all_tracks[t]->state == 0);
  }
  std::printf("  tracking: %zu tracks (%zu selected), %d on a scene point; %.1f s\n",
              model->linker->all_tracks.size(), model->linker->selected_tracks.size(), with_point,
              tracking_seconds);

  // The first pass's map against the truth.
  {
    auto copy = std::make_unique<CameraMotion>();
    copy->Initialize();
    tirn::CVideoRelationManager manager(copy.get());
    {
      tirn::test::QuietOutput quiet;
      copy->LoadProject((folder / "tracked.tir").string(), true);
      manager.BuildMergeMap(3, (folder / "merge_map.png").string());
    }
    const tirn::SimilarityMap overlap = TrueOverlap(sequence);
    tirn::SaveSimilarityMapImage(overlap, 1.0f, true, (folder / "true_overlap.png").string());
    // The diagonal band holds the tracks cut short by the tracker; beyond it lie the frames the
    // camera passes twice.
    const int band = std::max(1, model->min_track_length);
    double on_overlap = 0.0, total = 0.0, far_on_overlap = 0.0, far_total = 0.0;
    for (int i = 0; i < frames; ++i) {
      for (int j = 0; j < frames; ++j) {
        const double v = manager.Map()(i, j);
        total += v;
        if (overlap(i, j) >= 0.2f) on_overlap += v;
        if (std::abs(i - j) <= band) continue;
        far_total += v;
        if (overlap(i, j) >= 0.2f) far_on_overlap += v;
      }
    }
    std::printf("  merge-pass map: %.1f%% of its weight on frame pairs that share at least 20%% of "
                "their points; more than %d frames apart: %.1f%% of the map's weight, %.1f%% of it "
                "on such pairs\n",
                100.0 * on_overlap / std::max(total, 1e-12), band,
                100.0 * far_total / std::max(total, 1e-12),
                100.0 * far_on_overlap / std::max(far_total, 1e-12));
  }

  const SolveFigures before = Solve(*model, sequence.cameras);
  model = std::make_unique<CameraMotion>();
  model->Initialize();
  {
    tirn::test::QuietOutput quiet;
    model->LoadProject((folder / "tracked.tir").string(), true);
  }
  const TrackOrigins origins(*model);
  CameraMotion original_tracks;
  original_tracks.Initialize();
  {
    tirn::test::QuietOutput quiet;
    original_tracks.LoadProject((folder / "tracked.tir").string(), false);
  }
  tirn::CVideoRelationManager manager(model.get());
  const auto merge_start = Clock::now();
  tirn::MatchAndMergeReport report;
  {
    tirn::test::QuietOutput quiet;
    report = manager.MatchAndMerge(tirn::MatchAndMergeOptions());
  }
  const double merge_seconds = SecondsSince(merge_start);
  if (!report.ran) {
    std::fprintf(stderr, "Match&Merge refused: %s\n", report.problem.c_str());
    return 1;
  }
  model->SaveProject((folder / "merged.tir").string());
  const std::vector<std::vector<int>> groups = origins.Trace(*model);
  const MergeScore score = ScoreMerges(groups, points, selected);
  // Every merge judged by geometry: the absorbed track's surface point seen by the true cameras
  // where the track that absorbed it was observed.
  int judged = 0, consistent = 0;
  for (size_t f = 0; f < groups.size(); ++f) {
    for (size_t m = 1; m < groups[f].size(); ++m) {
      const TrackTruth& member = truths[groups[f][m]];
      if (!member.position) continue;
      ++judged;
      const MatchSet& head = *original_tracks.linker->all_tracks[groups[f][0]];
      if (MedianReprojectionPx(head, *member.position, sequence.cameras) <= 3.0) ++consistent;
    }
  }
  std::printf("  Match&Merge: %d -> %d tracks (%d merges) in %d blocks; %.2f s\n",
              report.tracks_before, report.tracks_after, score.merges, report.blocks_merged,
              merge_seconds);
  std::printf(
      "  precision %.4f (%d of %d merges whose tracks both lie on a scene point), recall "
      "%.4f (%d of %d duplicate selected tracks of a point joined)\n",
      score.Precision(), score.correct_merges, score.scored_merges, score.Recall(), score.recovered,
      score.duplicates);
  std::printf("  geometric precision %.4f (%d of %d merged tracks whose surface point projects "
              "within 3 px of the track it joined, by the true cameras)\n",
              judged ? static_cast<double>(consistent) / judged : 1.0, consistent, judged);
  const SolveFigures after = Solve(*model, sequence.cameras);
  PrintSolve("before the merge", before);
  PrintSolve("after the merge", after);
  std::printf("  folder: %s\n", folder.c_str());
  return 0;
}
