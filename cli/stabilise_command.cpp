// tirn-cli stabilise: smooths the image motion or the solved camera path of a project and writes
// the stabilised frames as a numbered picture sequence.
#include <cstdio>
#include <optional>
#include <string>

#include "advanced/stabilisation_steps.h"
#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn::cli {
namespace {

constexpr char kStabiliseUsage[] =
    "usage: tirn-cli stabilise PROJECT OUT_FIRST_IMAGE [--model affine|homography|camera]\n"
    "         [--range N] [--warp planar|constant-depth] [--rotation-weight W]\n"
    "         [--zoom-weight W] [--translation-weight W]\n"
    "Stabilises the frames of a tracked project and writes them as pictures named from\n"
    "OUT_FIRST_IMAGE, whose number before the extension counts up by one per frame (the\n"
    "extension chooses the format). The affine and homography models fit the image motion\n"
    "between frames and smooth it with a Gaussian of N frames (default 10); the camera model\n"
    "(the default) smooths the solved camera path with the three weights (defaults 100, 100\n"
    "and 2) and re-renders each frame through a plane fitted to its points (planar, the default)\n"
    "or a plane at a constant depth. Exits 1 when a frame could not be written.\n";

struct StabiliseOptions {
  std::string project;
  StabilisationSettings settings;
};

std::optional<int> MotionModelNamed(const std::string& name) {
  if (name == "camera") return kStabiliseCameraPath;
  if (name == "homography") return kStabiliseHomography;
  if (name == "affine") return kStabiliseAffine;
  return std::nullopt;
}

std::optional<int> ViewWarpingNamed(const std::string& name) {
  if (name == "planar") return kWarpPlanarImpostor;
  if (name == "constant-depth") return kWarpConstantDepth;
  return std::nullopt;
}

// False for a malformed command line; `refusal` then says what was wrong when usage is not enough.
bool ParseStabiliseOptions(const Args& args, StabiliseOptions& o, std::string& refusal) {
  size_t positional = 0;
  StabilisationSettings& s = o.settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--model" && has_value) {
      const std::optional<int> model = MotionModelNamed(args[++i]);
      if (!model) return false;
      s.motion_model = *model;
    } else if (a == "--warp" && has_value) {
      const std::optional<int> warping = ViewWarpingNamed(args[++i]);
      if (!warping) return false;
      s.view_warping = *warping;
    } else if (a == "--range" && has_value) {
      const std::optional<int32_t> range = ParseIntToken(args[++i]);
      if (!range) return false;
      if (*range < 0) {
        refusal = kNegativeRange;
        return false;
      }
      s.range = *range;
    } else if ((a == "--rotation-weight" || a == "--zoom-weight" || a == "--translation-weight") &&
               has_value) {
      const std::optional<double> weight = ParseFiniteNumber(args[++i]);
      if (!weight || *weight < 0.0) return false;
      double& target = a == "--rotation-weight" ? s.rotation_weight
                       : a == "--zoom-weight"   ? s.zoom_weight
                                                : s.translation_weight;
      target = *weight;
    } else if (!a.empty() && a[0] != '-' && positional < 2) {
      (positional++ == 0 ? o.project : s.output_file) = a;
    } else {
      return false;
    }
  }
  return positional == 2;
}

}  // namespace

int RunStabiliseCommand(const Args& args) {
  StabiliseOptions o;
  std::string refusal;
  if (!ParseStabiliseOptions(args, o, refusal)) {
    if (!refusal.empty()) std::fprintf(stderr, "tirn-cli stabilise: %s\n", refusal.c_str());
    std::fputs(kStabiliseUsage, stderr);
    return 2;
  }
  o.project = AbsoluteFromHere(o.project);
  o.settings.output_file = AbsoluteFromHere(o.settings.output_file);

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, false)) {
    PrintLoadFailure("stabilise", *model, o.project);
    return 1;
  }
  const std::string missing = MissingForMotionModel(*model, o.settings.motion_model);
  if (!missing.empty()) {
    std::fprintf(stderr, "tirn-cli stabilise: %s\n", missing.c_str());
    return 1;
  }
  const int still_pairs = RunMotionFiltering(*model, o.settings);
  RunMotionCompensation(*model, o.settings);
  const PictureSequenceReport report = RunViewWarpingOutput(*model, o.settings);

  std::printf("stabilise summary:\n");
  std::printf("  frames: %d\n", model->GetFrameCount());
  if (o.settings.motion_model != kStabiliseCameraPath) {
    std::printf("  frame pairs without a motion fit: %d\n", still_pairs);
  }
  std::printf("  pictures written: %d of %d\n", report.frames_written, report.frames_asked);
  if (!report.Succeeded()) {
    std::fprintf(stderr, "tirn-cli stabilise: %s\n", report.Summary().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tirn::cli
