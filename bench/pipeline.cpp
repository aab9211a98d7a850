// The whole pipeline from rendered pictures: feature tracking, track and key-frame choice, and
// the free-move solve with one unknown focal length (camera model 0x1112, starting from the
// default 1.586 x width), on the bundled sample at 640x360 and 1280x720 and on the orbit preset at
// 960x540 over 120 frames; and the rotating-camera solve (ROTATION_ONLY, 0x1112 from the same
// start) on the pan preset at 640x360 and 960x540. Prints seconds per frame in all and per stage,
// and the solved cameras' errors against the truth after a similarity alignment (the figures
// tirn-eval prints; for the pan the rotations and focal lengths only); and the zoom solve (camera
// model 0x1114, a focal length per frame from the same start) on the zoom-ramp preset at 640x360
// and 960x540, with its per-frame focal errors against a target of 0.16 s per frame.
// `bench_pipeline [REPEATS] long` runs instead the long-shot rows: the orbit preset's whole sweep
// over 60, 240 and 1,000 frames at 640x360 and 1280x720 (the same motion, slower per frame), with
// the cores each stage kept busy (process CPU time over wall time), the per-frame seconds of each
// stage, and a fit of the whole and the solve's time against the frame count (the exponents
// between 60 and 240 and between 240 and 1,000 frames, and over the whole range; 1 is linear).
// `all` runs both sets. A preset name after the set (`walk`: slow forward motion) runs the
// long-shot rows on that preset's path instead of the orbit's; a picture width and a frame count
// after it keep only the rows of that width (and that frame count). Every row prints the machine's
// load and the CPU seconds beside its wall times, since a loaded machine stretches them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "solve/focal_variable_solve.h"
#include "solve/freemove_solve.h"
#include "solve/rotate_camera_solve.h"
#include "solve/solve_services.h"
#include "solve/unposed_frames.h"
#include "support/evaluation.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/quiet_output.h"
#include "support/temp_folder.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/tracking_services.h"

namespace {

struct PipelineCase {
  const char* preset;
  int width, height, frames;
  bool rotating = false;  // the rotating-camera solve instead of the free-move one
  bool zoom = false;      // the free-move solve with a focal length per frame (0x1114)
  bool long_shot = false;  // a row of the long-shot set, part of the fit
};

// The zoom solve's target: seconds per frame of the whole pipeline.
constexpr double kZoomTargetSecondsPerFrame = 0.16;

struct PipelineRun {
  bool solved = false;
  tirn::StageTime tracking, key_frames, total, solve;
  tirn::FreeMoveStageSeconds free_move;
  tirn::RotateCameraStageSeconds rotate;
  tirn::FocalVariableStageSeconds zoom_solve;
  size_t key_frame_count = 0;
  tirn::kit::CameraEvaluation evaluation;
  bool evaluated = false;
  double focal_px = 0.0;
};

PipelineRun RunPipeline(const std::vector<std::string>& files, const std::string& pattern,
                        const std::vector<tirn::kit::Camera>& truth, bool rotating, bool zoom) {
  PipelineRun run;
  CameraMotion model;
  {
    tirn::test::QuietOutput quiet;
    const tirn::StageTimer whole;
    model.SetupImageSequence({pattern, 0, static_cast<int32_t>(files.size()) - 1, 1});
    model.TrackFeatures(-1, -1);
    run.tracking = whole.Elapsed();
    const tirn::StageTimer selecting;
    const bool selected = model.SelectTracks() && model.SelectKeyFrames();
    run.key_frames = selecting.Elapsed();
    const tirn::StageTimer solving;
    if (selected) {
      // What the camera tracker does before and after a free-move solve, with the stages timed.
      model.RebuildManualFeatures();
      model.SetDefaultIntrinsics();
      model.solve_random_seed = 1;
      model.SetRunning();
      if (rotating) {
        model.motion_type = ROTATION_ONLY;
        run.solved = TrackRotateCamera(&model, &run.rotate);
      } else if (zoom) {
        model.camera_model = tirn::kCameraFocalVariable;
        run.solved = TrackFocalVariable(&model, &run.zoom_solve);
      } else {
        run.solved = TrackFocalConstant(&model, &run.free_move);
      }
      model.Stop();
      if (run.solved && !rotating) model.NormalizeMedianDepth(300.0);
      tirn::FinishSolve(&model, run.solved);
    }
    run.solve = solving.Elapsed();
    run.total = whole.Elapsed();
  }
  run.key_frame_count = model.linked_key_frames.size();
  run.focal_px = model.fx * model.focal_scale;
  std::vector<tirn::kit::Camera> estimate;
  const std::vector<tirn::kit::Camera> all = tirn::kit::ModelCameras(model);
  for (int32_t f : tirn::PosedFrames(model)) estimate.push_back(all[f]);
  std::string error;
  tirn::kit::EvaluationOptions evaluation_options;
  evaluation_options.rotation_only = rotating;
  run.evaluated = run.solved && !estimate.empty() &&
                  tirn::kit::EvaluateCameras(truth, estimate, evaluation_options, &run.evaluation,
                                             &error);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string set = argc > 2 ? argv[2] : "short";
  // An argument after the set that does not start with a digit names the long rows' preset.
  int next = 3;
  std::string long_preset = "orbit";
  if (argc > next && !std::isdigit(static_cast<unsigned char>(argv[next][0]))) {
    long_preset = argv[next++];
  }
  if ((set != "short" && set != "long" && set != "all") || argc > next + 2) {
    std::fprintf(stderr,
                 "usage: bench_pipeline [REPEATS] [short|long|all] [PRESET] [WIDTH [FRAMES]]\n");
    return 2;
  }
  const int only_width = argc > next ? std::atoi(argv[next]) : 0;
  const int only_frames = argc > next + 1 ? std::atoi(argv[next + 1]) : 0;
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    manager->SetMode(1);  // KLT, as tirn-cli uses it
    manager->ApplyParameters();
  }
  std::printf("Track + select + solve (camera model 0x1112 from the default focal 1.586 x width; "
              "free move, pan: rotation only, zoom-ramp: 0x1114), KLT tracker, seed 1, best of %d "
              "run(s)\n",
              repeats);
  TempFolder folder("tirn-bench-pipeline");
  const std::vector<PipelineCase> short_cases = {
      {"sample", 640, 360, 60}, {"sample", 1280, 720, 60}, {"orbit", 960, 540, 120},
      {"pan", 640, 360, 60, true},   {"pan", 960, 540, 60, true},
      {"zoom-ramp", 640, 360, 60, false, true}, {"zoom-ramp", 960, 540, 120, false, true}};
  // One preset's whole path (the orbit's 100-degree sweep, the walk's 4.5 m towards the set) over
  // more and more frames.
  std::vector<PipelineCase> long_cases;
  for (int width : {640, 1280}) {
    for (int frames : {60, 240, 1000}) {
      if ((only_width > 0 && width != only_width) || (only_frames > 0 && frames != only_frames))
        continue;
      long_cases.push_back({long_preset.c_str(), width, width * 9 / 16, frames, false, false, true});
    }
  }
  std::vector<PipelineCase> cases;
  if (set != "long") cases = short_cases;
  if (set != "short") cases.insert(cases.end(), long_cases.begin(), long_cases.end());
  // Seconds of the whole pipeline and of the solve by picture width and frame count, for the fit.
  struct LongTimes {
    const PipelineCase* row;
    double total, solve;
  };
  std::vector<LongTimes> long_totals;
  for (const PipelineCase& c : cases) {
    PresetOptions options;
    options.frames = c.frames;
    options.width = c.width;
    options.height = c.height;
    SyntheticSequence sequence;
    std::string error;
    if (!MakePreset(c.preset, options, &sequence, &error)) return 1;
    const auto where = folder.path() / (std::string(c.preset) + "-" + std::to_string(c.width));
    RenderReport report;
    if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, where, &report, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<std::string> files;
    for (const Camera& camera : sequence.cameras) files.push_back((where / camera.name).string());

    PipelineRun best;
    tirn::bench::ResetPeakResident();
    for (int r = 0; r < repeats; ++r) {
      PipelineRun run = RunPipeline(files, files.front(), sequence.cameras, c.rotating, c.zoom);
      if (r == 0 || run.total.wall < best.total.wall) best = std::move(run);
    }
    const double n = c.frames;
    const tirn::FreeMoveStageSeconds& s = best.free_move;
    const tirn::RotateCameraStageSeconds& r = best.rotate;
    std::printf("\n%s %dx%d, %d frames, %zu key frames: %s\n", c.preset, c.width, c.height, c.frames,
                best.key_frame_count, best.solved ? "solved" : "FAILED");
    std::printf("  machine          %s; peak memory %.0f MiB\n",
                tirn::bench::MachineConditions().c_str(),
                static_cast<double>(tirn::bench::PeakResidentKb()) / 1024.0);
    std::printf("  all stages       %7.3f s  %.4f s/frame  CPU %.1f s\n", best.total.wall,
                best.total.wall / n, best.total.cpu);
    std::printf("  solve            %7.3f s  %.4f s/frame  CPU %.1f s\n", best.solve.wall,
                best.solve.wall / n, best.solve.cpu);
    std::printf("  cores used       tracking %.2f, key choice %.2f, solve %.2f, all %.2f "
                "(CPU / wall time, %d cores)\n",
                best.tracking.Cores(), best.key_frames.Cores(), best.solve.Cores(),
                best.total.Cores(), static_cast<int>(std::thread::hardware_concurrency()));
    if (c.long_shot) long_totals.push_back({&c, best.total.wall, best.solve.wall});
    const std::vector<std::pair<const char*, tirn::StageTime>> free_move_stages = {
        {"tracking", best.tracking},
        {"track/key choice", best.key_frames},
        {"triple selection", s.selection},
        {"initial triple", s.initial_triple},
        {"key-frame adding", s.key_frames},
        {"global adjust", s.global_adjustment},
        {"per-frame fits", s.frame_poses},
        {"full adjust", s.full_adjustment},
    };
    const std::vector<std::pair<const char*, tirn::StageTime>> rotating_stages = {
        {"tracking", best.tracking},
        {"track/key choice", best.key_frames},
        {"triple selection", r.selection},
        {"homography phase", r.homography_phase},
        {"calibration", r.calibration},
        {"rotation phase", r.rotation_phase},
        {"per-frame fits", r.frame_fits},
        {"full adjust", r.full_adjustment},
    };
    const tirn::FocalVariableStageSeconds& z = best.zoom_solve;
    const std::vector<std::pair<const char*, tirn::StageTime>> zoom_stages = {
        {"tracking", best.tracking},
        {"track/key choice", best.key_frames},
        {"projective recon", z.projective_reconstruction},
        {"self-calibration", z.self_calibration},
        {"key-frame adding", z.key_frames},
        {"global adjust", z.global_adjustment},
        {"per-frame fits", z.frame_fits},
        {"smooth/full adj", z.final_adjustments},
    };
    if (c.zoom) std::printf("  target           %.2f s/frame\n", kZoomTargetSecondsPerFrame);
    for (const auto& [name, time] :
         c.zoom ? zoom_stages : (c.rotating ? rotating_stages : free_move_stages))
      std::printf("  %-16s %7.3f s  %.4f s/frame  %5.1f%%  %.2f cores  CPU %.1f s\n", name,
                  time.wall, time.wall / n, 100.0 * time.wall / best.total.wall, time.Cores(),
                  time.cpu);
    if (best.evaluated) {
      const CameraEvaluation& e = best.evaluation;
      std::printf("  frames posed %d of %d; centre error mean %.5f max %.5f of the path; rotation "
                  "mean %.4f max %.4f deg; focal %.2f px, error mean %.5f\n",
                  e.frames_posed, e.frames_total, e.centre.mean, e.centre.max, e.rotation.mean,
                  e.rotation.max, best.focal_px, e.focal.mean);
      if (c.zoom) {
        std::printf("  per-frame focal error median %.5f max %.5f\n", e.focal.median, e.focal.max);
      }
    }
    std::fflush(stdout);
  }
  std::fflush(stdout);
  // time ~ frames^p between successive frame counts and over the whole range of each width.
  for (int width : {640, 1280}) {
    std::vector<LongTimes> rows;
    for (const LongTimes& entry : long_totals) {
      if (entry.row->width == width) rows.push_back(entry);
    }
    if (rows.size() < 2) continue;
    std::sort(rows.begin(), rows.end(),
              [](const LongTimes& a, const LongTimes& b) { return a.row->frames < b.row->frames; });
    const auto exponent = [](const LongTimes& from, const LongTimes& to, double LongTimes::*times) {
      return std::log(to.*times / from.*times) /
             std::log(static_cast<double>(to.row->frames) / from.row->frames);
    };
    std::printf("\nfit of %s at %dx%d (1.00 is linear; %s):\n", long_preset.c_str(), width,
                width * 9 / 16, tirn::bench::MachineConditions().c_str());
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      std::printf("  %d to %d frames: all stages ~ frames^%.2f, solve ~ frames^%.2f\n",
                  rows[i].row->frames, rows[i + 1].row->frames,
                  exponent(rows[i], rows[i + 1], &LongTimes::total),
                  exponent(rows[i], rows[i + 1], &LongTimes::solve));
    }
    if (rows.size() > 2) {
      std::printf("  %d to %d frames: all stages ~ frames^%.2f, solve ~ frames^%.2f\n",
                  rows.front().row->frames, rows.back().row->frames,
                  exponent(rows.front(), rows.back(), &LongTimes::total),
                  exponent(rows.front(), rows.back(), &LongTimes::solve));
    }
    std::printf("  seconds per frame");
    for (const LongTimes& entry : rows) {
      std::printf("  %d: %.4f", entry.row->frames, entry.total / entry.row->frames);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
