// The tirn-scene command.
#include "support/scene_tool.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/ground_truth_file.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"

namespace tirn::kit {

namespace {

void PrintSceneUsage(std::FILE* f) {
  std::fprintf(f,
               "usage: tirn-scene [--frames N] [--size WxH] [--focal PX] [--seed S] [--supersampling N] "
               "[--project FILE] PRESET FOLDER\n"
               "       tirn-scene --list\n"
               "Renders a synthetic sequence (PNG frames and %s) into FOLDER.\n"
               "--focal sets the true focal length in pixels (the presets' own is 560 at 640 wide).\n"
               "--project also saves a project of the pictures with the true cameras and the\n"
               "noise-free tracks of the scene points, each with its true point.\n",
               kGroundTruthFileName);
}

template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseNumber(text.substr(0, x), width) &&
         ParseNumber(text.substr(x + 1), height) && *width > 0 && *height > 0;
}

void ListPresets(std::FILE* out) {
  for (const std::string& name : PresetNames()) {
    SyntheticSequence sequence;
    std::string ignored;
    MakePreset(name, PresetOptions(), &sequence, &ignored);
    std::fprintf(out, "%-10s %s\n", name.c_str(), sequence.description.c_str());
  }
}

bool TakesValue(const std::string& option) {
  return option == "--frames" || option == "--size" || option == "--seed" || option == "--focal" ||
         option == "--supersampling" || option == "--project";
}

bool ParseValue(const std::string& option, const std::string& value, PresetOptions* options) {
  if (option == "--frames") return ParseNumber(value, &options->frames) && options->frames > 0;
  if (option == "--size") return ParseSize(value, &options->width, &options->height);
  if (option == "--focal") {
    return ParseNumber(value, &options->focal_px) && std::isfinite(options->focal_px) &&
           options->focal_px > 0.0;
  }
  if (option == "--seed") return ParseNumber(value, &options->seed) && options->seed > 0;
  return ParseNumber(value, &options->supersampling) && options->supersampling > 0 &&
         options->supersampling <= 16;
}

// A solved project as if the solve had been exact: true intrinsics, poses and points.
bool SaveTrueProject(const SyntheticSequence& sequence, const std::string& folder,
                     const std::string& path) {
  CameraMotion model;
  ModelTruth truth;
  ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  model_options.picture_folder = std::filesystem::absolute(folder);
  PopulateModel(sequence, MakeTracks(sequence.scene, sequence.cameras, TrackOptions()), model_options,
                &model, &truth);
  if (!sequence.cameras.empty()) {
    model.sequence_pattern = (model_options.picture_folder / sequence.cameras[0].name).string();
  }
  for (MatchSet* track : model.linker->all_tracks) track->status = 1;  // true points need no adjusting
  model.min_track_length = 2;
  return model.SaveProject(std::filesystem::absolute(path).string());
}

}  // namespace

int RunSceneTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  PresetOptions options;
  std::string project;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      PrintSceneUsage(out);
      return 0;
    }
    if (a == "--list") {
      ListPresets(out);
      return 0;
    }
    if (a == "--project" && i + 1 < args.size()) {
      project = args[++i];
      continue;
    }
    if (TakesValue(a)) {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "tirn-scene: %s needs a value\n", a.c_str());
        return 2;
      }
      const std::string& v = args[++i];
      if (!ParseValue(a, v, &options)) {
        std::fprintf(err, "tirn-scene: bad value '%s' for %s\n", v.c_str(), a.c_str());
        return 2;
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(err, "tirn-scene: unknown option '%s'\n", a.c_str());
      PrintSceneUsage(err);
      return 2;
    }
    positional.push_back(a);
  }
  if (positional.size() != 2) {
    PrintSceneUsage(err);
    return 2;
  }
  SyntheticSequence sequence;
  std::string error;
  if (!MakePreset(positional[0], options, &sequence, &error)) {
    std::fprintf(err, "tirn-scene: %s (see tirn-scene --list)\n", error.c_str());
    return 2;
  }
  RenderReport report;
  if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, positional[1], &report,
                      &error)) {
    std::fprintf(err, "tirn-scene: %s\n", error.c_str());
    return 1;
  }
  const int width = sequence.cameras.empty() ? 0 : sequence.cameras.front().width;
  const int height = sequence.cameras.empty() ? 0 : sequence.cameras.front().height;
  std::fprintf(out, "tirn-scene: %s: %d frames %dx%d rendered in %.3f s on one thread (%.1f ms per frame)\n",
               sequence.name.c_str(), report.frames_written, width, height, report.seconds,
               report.frames_written > 0 ? 1000.0 * report.seconds / report.frames_written : 0.0);
  std::fprintf(out, "scene size %.4f, %zu scene points%s\n", sequence.scene.size,
               sequence.scene.points.size(), sequence.rotation_only ? ", rotating camera" : "");
  std::fprintf(out, "ground truth: %s\n", report.ground_truth.string().c_str());
  if (!project.empty()) {
    if (!SaveTrueProject(sequence, positional[1], project)) {
      std::fprintf(err, "tirn-scene: cannot save the project %s\n", project.c_str());
      return 1;
    }
    std::fprintf(out, "project with the true cameras: %s\n", project.c_str());
  }
  return 0;
}

int RunSceneToolQuietly(const std::vector<std::string>& args) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  const int code = RunSceneTool(args, sink != nullptr ? sink : stdout, stderr);
  if (sink != nullptr) std::fclose(sink);
  return code;
}

}  // namespace tirn::kit
