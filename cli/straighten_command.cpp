// tirn-cli straighten: pulls the key-frame cameras of a stretch of a solved project towards a
// straight line, poses the other frames again from the key frames and writes the project.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/text_numbers.h"
#include "bundle/straight_path_adjustment.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/global_model.h"
#include "model/posed_frames.h"

namespace tirn::cli {
namespace {

constexpr char kStraightenCommand[] = "straighten";

constexpr char kStraightenUsage[] =
    "usage: tirn-cli straighten --project IN START END [--weight W] [--iterations N] --save OUT\n"
    "Adjusts the key frames of a solved project with their cameras between frames START and END\n"
    "held towards a straight line (W, 0 to 1e6, default 1, weighs the line against the\n"
    "reprojection error; N, 1 to 1000, default 10, is the number of iterations), poses every\n"
    "other frame from the key frames again and saves the project to OUT. Key frames are picked\n"
    "first when the project has none.\n";

// The adjustment solves normal equations in which the line's weight enters squared against the
// reprojection terms' 1: past a million those keep few of their digits, and far beyond it the
// adjusted error becomes infinite.
constexpr double kMaxLineWeight = 1e6;
// The adjustment ends when it converges, within tens of iterations; the count caps one that does
// not, and past a thousand it caps nothing.
constexpr int32_t kMaxAdjustmentIterations = 1000;

struct StraightenOptions {
  std::string project;
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  double weight = 1.0;
  int32_t iterations = 10;
  std::string save_out;
};

bool ParseStraightenOptions(const Args& args, StraightenOptions& o) {
  bool has_range = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--project") {
      if (i + 3 >= args.size()) return RefuseOption(kStraightenCommand, a, "", "needs IN START END");
      o.project = args[i + 1];
      const std::string given = args[i + 1] + " " + args[i + 2] + " " + args[i + 3];
      const std::optional<int32_t> start = ParseIntToken(args[i + 2]);
      const std::optional<int32_t> end = ParseIntToken(args[i + 3]);
      i += 3;
      if (!start || !end) return RefuseOption(kStraightenCommand, a, given, "START and END must be whole numbers");
      o.start_frame = *start;
      o.end_frame = *end;
      has_range = true;
    } else if (a == "--weight") {
      const std::optional<double> weight = TakeNumberInRange(kStraightenCommand, args, i, 0.0, kMaxLineWeight);
      if (!weight) return false;
      o.weight = *weight;
    } else if (a == "--iterations") {
      const std::optional<int32_t> iterations =
          TakeWholeNumber(kStraightenCommand, args, i, 1, kMaxAdjustmentIterations);
      if (!iterations) return false;
      o.iterations = *iterations;
    } else if (a == "--save") {
      const std::optional<std::string> out = TakeValue(kStraightenCommand, args, i);
      if (!out) return false;
      o.save_out = *out;
    } else {
      return RefuseArgument(kStraightenCommand, a);
    }
  }
  if (!has_range || o.save_out.empty()) {
    std::fprintf(stderr, "tirn-cli straighten: --project IN START END and --save OUT are needed\n");
    return false;
  }
  return true;
}

}  // namespace

int RunStraightenCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(kStraightenUsage);
  StraightenOptions o;
  if (!ParseStraightenOptions(args, o)) return UsageFailure(kStraightenUsage);
  o.project = AbsoluteFromHere(o.project);
  o.save_out = AbsoluteFromHere(o.save_out);

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure("straighten", *model, o.project);
    return 1;
  }
  const int32_t count = model->GetFrameCount();
  if (o.start_frame < 0 || o.end_frame < 0 || o.start_frame >= count || o.end_frame >= count) {
    std::fprintf(stderr,
                 "tirn-cli straighten: START and END must be frames of the project (0 to %d); "
                 "nothing written\n",
                 count - 1);
    return 1;
  }
  if (!model->IsCameraSolved() || PosedFrames(*model).empty()) {
    std::fprintf(stderr, "tirn-cli straighten: %s: the project has no solved camera; nothing written\n",
                 o.project.c_str());
    return 1;
  }
  if (model->linked_key_frames.empty()) model->SelectKeyFrames();
  const double rmse = StraightenCameraPath(model, model->linked_key_frames, o.start_frame,
                                           o.end_frame, o.weight, o.iterations);
  // The adjustment refuses too few key frames or a problem without terms and changes nothing.
  if (std::isnan(rmse)) {
    std::fprintf(stderr,
                 "tirn-cli straighten: %s: the camera path was not adjusted: it needs two key frames "
                 "(the project has %zu) held by tracks with points; nothing written\n",
                 o.project.c_str(), model->linked_key_frames.size());
    return 1;
  }
  if (!model->camera_tracker || !model->camera_tracker->SolveFramePosesFocalKnown()) {
    std::fprintf(stderr,
                 "tirn-cli straighten: %s: the frames could not be posed from the straightened key "
                 "frames; nothing written\n",
                 o.project.c_str());
    return 1;
  }
  if (!model->SaveProject(o.save_out)) {
    PrintSaveFailure(kStraightenCommand, *model, o.save_out);
    return 1;
  }
  std::printf("straighten summary:\n");
  std::printf("  key frames: %zu\n", model->linked_key_frames.size());
  std::printf("  reprojection RMSE of the key frames: %.4f px\n", rmse);
  std::printf("  frames posed: %zu of %d\n", PosedFrames(*model).size(), count);
  return 0;
}

}  // namespace tirn::cli
