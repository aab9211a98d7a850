// Two shots of one scene, each tracked and solved on its own, brought into one frame: the kit's
// textured set filmed by an orbit and by a sideways truck (different paths, so the two solves
// come out in different frames and scales). The shots are matched through their SIFT tracks (as
// tirn-cli match-videos does), the transform of the second into the first is estimated from the
// shared 3D points, and both are moved and registered jointly (as tirn-cli register
// --estimate-transforms does). Both shots' cameras are then scored together against the truth
// after one similarity, as tirn-eval scores a single shot. To tell where an error comes from it
// also prints each shot scored alone, how many track matches join tracks of one true point, the
// estimated transform against the one the truth gives, and each project's reprojection error.
//
// The default second shot moves sideways past the set like the truck preset but turns to keep
// the set in view: a straight truck with a fixed orientation leaves the focal length free (any
// focal length explains pure sideways motion, with the depths stretched to match), so its solve
// can score well on cameras alone while its points are not a similar copy of the orbit's, and no
// similarity can join the two.
//
// Usage: bench_video_registration [FRAMES_PER_SHOT] [WIDTHxHEIGHT] [OUT_FOLDER] [SECOND_SHOT]
// (FRAMES_PER_SHOT 0 keeps each shot's own; SECOND_SHOT is "pan-truck" or a kit preset.)
#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_set_alignment.h"
#include "advanced/video_set_registration.h"
#include "advanced/video_shots.h"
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
#include "support/temp_folder.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/tracking_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using tirn::bench::SecondsSince;
using tirn::kit::Camera;

struct Shot {
  std::string name;
  tirn::kit::SyntheticSequence sequence;
  std::string project;
};

bool TrackAndSolve(Shot& shot, const std::filesystem::path& folder) {
  const std::filesystem::path pictures = folder / shot.name;
  tirn::kit::RenderReport render;
  std::string error;
  if (!tirn::kit::RenderSequence(shot.sequence.scene, shot.sequence.cameras,
                                 shot.sequence.render, pictures, &render, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const int frames = static_cast<int>(shot.sequence.cameras.size());
  CameraMotion model;
  model.Initialize();
  const auto start = Clock::now();
  bool solved = false;
  {
    tirn::test::QuietOutput quiet;
    model.SetupImageSequence(
        {(pictures / shot.sequence.cameras[0].name).string(), 0, frames - 1, 1});
    model.TrackFeatures(-1, -1);
    if (model.SelectTracks() && model.SelectKeyFrames()) {
      solved = tirn::bench::SolveFromDefaultFocal(&model);
    }
  }
  std::printf("  %s: %d frames, %zu tracks, %s, %zu frames posed; %.1f s\n", shot.name.c_str(),
              frames, model.linker->all_tracks.size(), solved ? "solved" : "solve FAILED",
              tirn::PosedFrames(model).size(), SecondsSince(start));
  shot.project = (folder / (shot.name + ".tir")).string();
  return solved && model.SaveProject(shot.project);
}

// The second shot: "pan-truck" (40 frames sideways past the set, turning to keep it framed) or
// a kit preset by name.
bool MakeSecondShot(const std::string& name, const tirn::kit::PresetOptions& options,
                    tirn::kit::SyntheticSequence* sequence, std::string* error) {
  if (name != "pan-truck") return tirn::kit::MakePreset(name, options, sequence, error);
  tirn::kit::PathSpec path;
  path.kind = tirn::kit::PathKind::kDolly;
  path.frames = options.frames > 0 ? options.frames : 40;
  path.start = Eigen::Vector3d(-3.0, 2.0, 9.0);
  path.end = Eigen::Vector3d(3.0, 2.4, 8.0);
  tirn::kit::Intrinsics intrinsics;
  if (options.width > 0) {
    intrinsics.focal_px *= static_cast<double>(options.width) / intrinsics.width;
    intrinsics.width = options.width;
  }
  if (options.height > 0) intrinsics.height = options.height;
  *sequence = tirn::kit::MakeSequence(tirn::kit::SceneSpec(), path, intrinsics);
  sequence->name = name;
  return true;
}

// A shot's true and posed cameras, named by shot and picture.
void CollectCameras(const Shot& shot, std::vector<Camera>& truth, std::vector<Camera>& estimate) {
  CameraMotion model;
  model.Initialize();
  {
    tirn::test::QuietOutput quiet;
    model.LoadProject(shot.project, false);
  }
  for (Camera camera : shot.sequence.cameras) {
    camera.name = shot.name + "/" + camera.name;
    truth.push_back(camera);
  }
  const std::vector<Camera> all = tirn::kit::ModelCameras(model);
  for (int32_t f : tirn::PosedFrames(model)) {
    Camera camera = all[static_cast<size_t>(f)];
    camera.name = shot.name + "/" + camera.name;
    estimate.push_back(camera);
  }
}

// Each shot scored under its own similarity: how well it was solved, whatever its frame. Keeps
// each shot's similarity (its solve's world -> the true world).
void ScoreEachAlone(const std::vector<Shot>& shots, std::vector<tirn::kit::Similarity>* alone) {
  alone->clear();
  for (const Shot& shot : shots) {
    std::vector<Camera> truth, estimate;
    CollectCameras(shot, truth, estimate);
    tirn::kit::CameraEvaluation evaluation;
    std::string error;
    if (!tirn::kit::EvaluateCameras(truth, estimate, {}, &evaluation, &error)) {
      std::printf("    %s alone: cannot be scored: %s\n", shot.name.c_str(), error.c_str());
      alone->emplace_back();
      continue;
    }
    std::printf("    %s alone, its own similarity (%s): centre error mean %.5f max %.5f of the "
                "scene size; rotation mean %.3f deg; focal length error mean %.4f\n",
                shot.name.c_str(), tirn::kit::AlignmentName(evaluation.alignment),
                evaluation.centre.mean, evaluation.centre.max, evaluation.rotation.mean,
                evaluation.focal.mean);
    alone->push_back(evaluation.similarity);
  }
}

// How many track matches join tracks whose points lie together in the true world (each shot's
// points taken there by its own similarity), within 2 % of the spread of those points.
void ScoreMatches(const std::vector<Shot>& shots, const tirn::VideoSet& set,
                  const std::vector<tirn::kit::Similarity>& alone) {
  std::vector<std::unique_ptr<CameraMotion>> models;
  for (const Shot& shot : shots) {
    models.push_back(std::make_unique<CameraMotion>());
    models.back()->Initialize();
    tirn::test::QuietOutput quiet;
    models.back()->LoadProject(shot.project, true);
  }
  // How far each shot's points, taken to the true world by its own similarity, lie from the
  // nearest true scene point (median over the matched tracks).
  std::vector<std::vector<double>> off(shots.size());
  auto nearest = [&](int32_t video, const Eigen::Vector3d& p) {
    double best = 1e300;
    for (const auto& q : shots[static_cast<size_t>(video)].sequence.scene.points) {
      best = std::min(best, (q.position - p).norm());
    }
    return best;
  };
  std::vector<double> distances;
  Eigen::Vector3d low = Eigen::Vector3d::Constant(1e300), high = -low;
  for (const tirn::VideoTrackMatch& m : set.matches) {
    const auto& a = models[static_cast<size_t>(m.video_a)]->linker->all_tracks;
    const auto& b = models[static_cast<size_t>(m.video_b)]->linker->all_tracks;
    if (m.track_a < 0 || m.track_b < 0 || m.track_a >= static_cast<int32_t>(a.size()) ||
        m.track_b >= static_cast<int32_t>(b.size())) {
      continue;
    }
    const MatchSet& ta = *a[static_cast<size_t>(m.track_a)];
    const MatchSet& tb = *b[static_cast<size_t>(m.track_b)];
    if (!ta.HasPoint() || !tb.HasPoint()) continue;
    const Eigen::Vector3d pa =
        alone[static_cast<size_t>(m.video_a)].Apply(Eigen::Vector3d(ta.X, ta.Y, ta.Z));
    const Eigen::Vector3d pb =
        alone[static_cast<size_t>(m.video_b)].Apply(Eigen::Vector3d(tb.X, tb.Y, tb.Z));
    off[static_cast<size_t>(m.video_a)].push_back(nearest(m.video_a, pa));
    off[static_cast<size_t>(m.video_b)].push_back(nearest(m.video_b, pb));
    low = low.cwiseMin(pa);
    high = high.cwiseMax(pa);
    distances.push_back((pa - pb).norm());
  }
  const double spread = distances.empty() ? 0.0 : (high - low).norm();
  for (size_t v = 0; v < off.size(); ++v) {
    std::sort(off[v].begin(), off[v].end());
    if (!off[v].empty()) {
      std::printf("  %s's matched points from the nearest scene point: median %.4f\n",
                  shots[v].name.c_str(), off[v][off[v].size() / 2]);
    }
  }
  std::vector<double> sorted = distances;
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    std::printf("  matched points apart in the true world: median %.4f, quarter %.4f\n",
                sorted[sorted.size() / 2], sorted[sorted.size() / 4]);
  }
  int close = 0;
  for (double d : distances) close += d < 0.02 * spread ? 1 : 0;
  std::printf("  matches with points on both sides: %zu, of which %d join one true point (within "
              "2 %% of their spread %.3f)\n",
              distances.size(), close, spread);
}

// The median reprojection error (pixels) of the tracks with points, per shot as saved: shows
// whether cameras and points were moved together.
void ScoreReprojection(const std::vector<Shot>& shots) {
  for (const Shot& shot : shots) {
    CameraMotion model;
    model.Initialize();
    {
      tirn::test::QuietOutput quiet;
      model.LoadProject(shot.project, false);
    }
    std::vector<double> errors;
    for (const MatchSet* track : model.linker->all_tracks) {
      if (!track->HasPoint()) continue;
      for (int32_t k = 0; k < track->GetObservationCount(); ++k) {
        const TrackObservation& o = *track->GetObservation(k);
        const VideoFrame* frame = model.GetFrame(o.frame);
        if (frame) {
          errors.push_back(frame->ComputePointReprojectionError(o.x, o.y, track->X, track->Y,
                                                                track->Z));
        }
      }
    }
    std::sort(errors.begin(), errors.end());
    std::printf("    %s: reprojection error median %.3f px over %zu observations\n",
                shot.name.c_str(), errors.empty() ? 0.0 : errors[errors.size() / 2],
                errors.size());
  }
}

void Score(const char* label, const std::vector<Shot>& shots) {
  std::vector<Camera> truth, estimate;
  for (const Shot& shot : shots) CollectCameras(shot, truth, estimate);
  tirn::kit::CameraEvaluation evaluation;
  std::string error;
  if (!tirn::kit::EvaluateCameras(truth, estimate, {}, &evaluation, &error)) {
    std::printf("  %s: cannot be scored: %s\n", label, error.c_str());
    return;
  }
  std::printf("  %s, one similarity for both shots: %d of %d frames posed; centre error mean "
              "%.5f max %.5f of the scene size; rotation mean %.3f max %.3f deg\n",
              label, evaluation.frames_posed, evaluation.frames_total, evaluation.centre.mean,
              evaluation.centre.max, evaluation.rotation.mean, evaluation.rotation.max);
  for (const Shot& shot : shots) {
    double sum = 0.0, worst = 0.0;
    int n = 0;
    for (const tirn::kit::FrameEvaluation& f : evaluation.frames) {
      if (f.name.rfind(shot.name + "/", 0) != 0 || !f.posed) continue;
      sum += f.centre_error;
      worst = std::max(worst, f.centre_error);
      ++n;
    }
    std::printf("    %s: centre error mean %.5f max %.5f of the scene size over %d frames\n",
                shot.name.c_str(), n ? sum / n : 0.0, worst, n);
  }
  ScoreReprojection(shots);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  PresetOptions options;
  if (argc > 1) options.frames = std::atoi(argv[1]);
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &options.width, &options.height) != 2) {
    std::fprintf(stderr, "usage: bench_video_registration [FRAMES_PER_SHOT] [WIDTHxHEIGHT] "
                         "[OUT_FOLDER] [SECOND_PRESET]\n");
    return 2;
  }
  std::unique_ptr<TempFolder> scratch;
  const std::filesystem::path folder =
      tirn::bench::OutputFolder(argc, argv, 3, "tirn-bench-videos", &scratch);
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  FeatureTrackingManager::Instance()->SetMode(0);  // SIFT: the tracks carry descriptors
  FeatureTrackingManager::Instance()->ApplyParameters();

  std::vector<Shot> shots(2);
  shots[0].name = "orbit";
  shots[1].name = argc > 4 ? argv[4] : "pan-truck";
  for (Shot& shot : shots) {
    std::string error;
    const bool made = &shot == &shots[0] ? MakePreset(shot.name, options, &shot.sequence, &error)
                                         : MakeSecondShot(shot.name, options, &shot.sequence, &error);
    if (!made) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::printf("Two shots of the textured set, each solved on its own (SIFT tracks)\n");
  for (Shot& shot : shots) {
    if (!TrackAndSolve(shot, folder)) return 1;
  }
  Score("as solved", shots);
  std::vector<tirn::kit::Similarity> alone;
  ScoreEachAlone(shots, &alone);

  const std::string list = (folder / "shots.txt").string();
  {
    std::FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "<Camera Tracks>\n2\n%s.tir\n%s.tir\n</Camera Tracks>\n", shots[0].name.c_str(),
                 shots[1].name.c_str());
    std::fclose(f);
  }
  auto start = Clock::now();
  tirn::VideoShots matched;
  tirn::VideoMatchingReport matching;
  {
    tirn::test::QuietOutput quiet;
    matching = tirn::MatchVideos(matched, list);
  }
  std::printf("  matching: %d track matches; %.1f s\n", matching.matches, SecondsSince(start));
  if (!matching.written) {
    std::fprintf(stderr, "%s\n", matching.problem.c_str());
    return 1;
  }

  start = Clock::now();
  tirn::VideoSet set;
  tirn::GlobalTransformReport moved;
  std::vector<std::string> notes;
  {
    tirn::test::QuietOutput quiet;
    set.Load(list);
  }
  ScoreMatches(shots, set, alone);
  {
    tirn::test::QuietOutput quiet;
    tirn::EstimateGlobalTransforms(set, &notes);
    tirn::ApplyLoadedTransforms(set, moved);
  }
  std::printf("  transforms: %d projects moved (scale of the second shot into the first %.4f); %.1f s\n",
              moved.saved, set.VideoCount() > 1 ? set.transforms[1].s : 0.0, SecondsSince(start));
  for (const std::string& note : notes) std::printf("    %s\n", note.c_str());
  if (alone.size() == 2) {
    // The transform that takes the second shot's solve onto the first's, from their true
    // similarities.
    const tirn::kit::Similarity& o = alone[0];
    const tirn::kit::Similarity& t = alone[1];
    std::printf("  true scale of the second shot into the first %.4f\n", t.scale / o.scale);
    // X_first = S_o^-1 S_t X_second = (t.scale / o.scale) Ro^T Rt X + Ro^T (t.t - o.t) / o.scale.
    const Eigen::Matrix3d R_true = o.rotation.transpose() * t.rotation;
    const Eigen::Vector3d t_true = o.rotation.transpose() * (t.translation - o.translation) / o.scale;
    const tirn::SimilarityTransform& e = set.transforms[1];
    const Eigen::AngleAxisd apart(R_true.transpose() * e.R);
    std::printf("  estimated transform against the true one: rotation %.3f deg apart, offset %.4f "
                "vs %.4f long, %.4f apart\n",
                apart.angle() * 180.0 / 3.14159265358979, (e.s * e.t).norm(), t_true.norm(),
                (e.s * e.t - t_true).norm());
  }
  Score("after the transforms", shots);
  if (moved.saved < set.VideoCount()) {
    // As tirn-cli register: the joint registration needs every shot in the common frame.
    std::printf("  not every shot was placed in the common frame: no joint registration\n");
    return 1;
  }
  std::printf("  matched points in the common frame, taken to the true world by the orbit's own "
              "similarity:\n");
  if (!alone.empty()) ScoreMatches(shots, set, std::vector<tirn::kit::Similarity>(shots.size(), alone[0]));

  start = Clock::now();
  tirn::RegistrationReport joined;
  {
    tirn::test::QuietOutput quiet;
    set.good_matches = set.matches;
    tirn::RegisterRepeatedly(set, 1, joined);
  }
  std::printf("  joint registration: %d videos; %.1f s\n", joined.registered, SecondsSince(start));
  Score("after joint registration", shots);
  std::printf("  folder: %s\n", folder.c_str());
  return 0;
}
