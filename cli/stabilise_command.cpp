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
#include "model/project_data.h"

namespace tirn::cli {
namespace {

// Turns the command line into a project path and a set of stabilisation settings, then runs three
// steps over one shared model: motion filtering, motion compensation and the output of the warped
// pictures. Parsing finishes before the model is touched. The load, the check for data the chosen
// motion model needs and the check for overlapping output follow in that order, and each one ends
// the run with status 1 when it fails. The picture report from the last step decides the final
// exit status.
constexpr char kStabiliseCommand[] = "stabilise";

// Printed both for a help request and after bad arguments. The limits stand here as plain text,
// while the parser takes them from kMaxSmoothingRange and kMaxSmoothingWeight, so a change to
// either constant needs a change here too.
constexpr char kStabiliseUsage[] =
    "usage: tirn-cli stabilise PROJECT OUT_FIRST_IMAGE [--model affine|homography|camera]\n"
    "         [--range N] [--warp planar|constant-depth] [--rotation-weight W]\n"
    "         [--zoom-weight W] [--translation-weight W]\n"
    "Stabilises the frames of a tracked project and writes them as pictures named from\n"
    "OUT_FIRST_IMAGE, whose number before the extension counts up by one per frame (the\n"
    "extension chooses the format). The affine and homography models fit the image motion\n"
    "between frames and smooth it with a Gaussian of N frames (0 to 1000000, default 10); the\n"
    "camera model (the default) smooths the solved camera path with the three weights (0 to 1e6,\n"
    "defaults 100, 100 and 2) and re-renders each frame through a plane fitted to its points\n"
    "(planar, the default) or a plane at a constant depth. Each picture is written whole or not\n"
    "at all (a pipe or a device in its place is refused), and an output that names a picture of\n"
    "the project's own sequence is refused before anything is written. Exits 1 when a frame could\n"
    "not be written; a picture that no file can take (a folder that cannot be written, a full\n"
    "disk) stops the run there, naming it.\n";

// The output path lives inside settings, not beside project, because the overlap check and the
// processing steps receive only the model and settings. An option that is not given leaves its
// field in settings at the default.
struct StabiliseOptions {
  std::string project;
  StabilisationSettings settings;
};

// The match is exact and case-sensitive, and an unknown name gives nullopt so that the caller can
// refuse it. A new model name also has to go into the usage text and the refusal message in
// ParseStabiliseOptions.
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

// The camera path smoothing solves normal equations in which a weight enters squared against the
// data terms' 1: at a million some four of the sixteen digits of the data remain, and from 1e8 the
// factorisation finds no solution at all.
constexpr double kMaxSmoothingWeight = 1e6;
// The Gaussian never reaches past the sequence, which holds at most a project's frames.
constexpr int32_t kMaxSmoothingRange = static_cast<int32_t>(kMaxProjectFrames);

// The value of a weight option: a finite number from 0 to the bound above.
bool TakeWeight(const Args& args, size_t& i, double& weight) {
  // Moves i on to the value, so the caller's loop continues with the argument after it. On failure
  // weight keeps what it held before.
  const std::optional<double> value = TakeNumberInRange(kStabiliseCommand, args, i, 0.0, kMaxSmoothingWeight);
  if (value) weight = *value;
  return value.has_value();
}

// Goes through the arguments once, left to right, so a repeated option keeps its last value.
// Options and the two paths may be mixed: in "in.prj --range 5 out001.png" the first path becomes
// the project and the second the output.
bool ParseStabiliseOptions(const Args& args, StabiliseOptions& o) {
  size_t positional = 0;
  StabilisationSettings& s = o.settings;
  for (size_t i = 0; i < args.size(); ++i) {
    // The reference stays on the option itself when a helper advances i to its value, so a refusal
    // below still names the option.
    const std::string& a = args[i];
    if (a == "--model") {
      const std::optional<std::string> name = TakeValue(kStabiliseCommand, args, i);
      if (!name) return false;
      const std::optional<int> model = MotionModelNamed(*name);
      if (!model) return RefuseOption(kStabiliseCommand, a, *name, "is not affine, homography or camera");
      s.motion_model = *model;
    } else if (a == "--warp") {
      const std::optional<std::string> name = TakeValue(kStabiliseCommand, args, i);
      if (!name) return false;
      const std::optional<int> warping = ViewWarpingNamed(*name);
      if (!warping) return RefuseOption(kStabiliseCommand, a, *name, "is not planar or constant-depth");
      s.view_warping = *warping;
    } else if (a == "--range") {
      const std::optional<std::string> text = TakeValue(kStabiliseCommand, args, i);
      if (!text) return false;
      const std::optional<int32_t> range = ParseIntToken(*text);
      if (!range) return RefuseOption(kStabiliseCommand, a, *text, "is not a whole number");
      // A negative number gets its own message, separate from text that is no number. Both ends of
      // the range are accepted: 0 and kMaxSmoothingRange are stored, -1 and kMaxSmoothingRange + 1
      // are refused.
      if (*range < 0) return RefuseOption(kStabiliseCommand, a, *text, kNegativeRange);
      if (*range > kMaxSmoothingRange) {
        return RefuseOption(kStabiliseCommand, a, *text,
                            FormatC("needs a whole number from 0 to %d", kMaxSmoothingRange));
      }
      s.range = *range;
    } else if (a == "--rotation-weight") {
      if (!TakeWeight(args, i, s.rotation_weight)) return false;
    } else if (a == "--zoom-weight") {
      if (!TakeWeight(args, i, s.zoom_weight)) return false;
    } else if (a == "--translation-weight") {
      if (!TakeWeight(args, i, s.translation_weight)) return false;
    } else if (!a.empty() && a[0] != '-' && positional < 2) {
      (positional++ == 0 ? o.project : s.output_file) = a;
    } else {
      // Reached by an unknown option, an empty argument, a third path and anything else starting
      // with a dash. A path that begins with a dash must therefore be written as "./-name".
      return RefuseArgument(kStabiliseCommand, a);
    }
  }
  if (positional < 2) {
    std::fprintf(stderr, "tirn-cli stabilise: PROJECT and OUT_FIRST_IMAGE are needed\n");
    return false;
  }
  return true;
}

}  // namespace

int RunStabiliseCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(kStabiliseUsage);
  StabiliseOptions o;
  if (!ParseStabiliseOptions(args, o)) return UsageFailure(kStabiliseUsage);
  o.project = AbsoluteFromHere(o.project);
  o.settings.output_file = AbsoluteFromHere(o.settings.output_file);

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, false)) {
    PrintLoadFailure("stabilise", *model, o.project);
    return 1;
  }
  // An empty string means the project holds what the chosen model needs; otherwise the text is the
  // reason shown to the user.
  const std::string missing = MissingForMotionModel(*model, o.settings.motion_model);
  if (!missing.empty()) {
    std::fprintf(stderr, "tirn-cli stabilise: %s\n", missing.c_str());
    return 1;
  }
  // Checked before the long steps: the frames read later would be pictures written earlier.
  if (const std::string overlap = OutputOverwritingTheSequence(*model, o.settings); !overlap.empty()) {
    std::fprintf(stderr, "tirn-cli stabilise: %s; choose another OUT_FIRST_IMAGE. Nothing written.\n",
                 overlap.c_str());
    return 1;
  }
  // The three calls must keep this order. They get the same model and settings, and the count
  // returned here serves only the summary, without affecting the exit status.
  const int still_pairs = RunMotionFiltering(*model, o.settings);
  RunMotionCompensation(*model, o.settings);
  const PictureSequenceReport report = RunViewWarpingOutput(*model, o.settings);

  // The summary comes before the success test, so a run that failed part way still shows how many
  // pictures were written.
  std::printf("stabilise summary:\n");
  std::printf("  frames: %d\n", model->GetFrameCount());
  // Pairs of frames are fitted only by the affine and homography models, so the count means
  // nothing for the camera path.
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
