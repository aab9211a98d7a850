// The tirn-eval command.
#include "support/eval_tool.h"

#include <charconv>
#include <cmath>

#include "support/evaluation.h"
#include "support/ground_truth_file.h"

namespace tirn::kit {

namespace {

// The caller picks the stream: requested help goes to the normal output, while usage shown after a
// mistake goes to the error stream.
void PrintEvalUsage(std::FILE* f) {
  std::fprintf(f,
               "usage: tirn-eval [--rotation-only] [--scene-size S] [--undo-focal-stretch] [--summary] GT "
               "ESTIMATE\n"
               "Aligns the cameras of ESTIMATE to those of GT (files with one line per frame: name "
               "width height, K, R, t) and reports their errors. --undo-focal-stretch: for a camera "
               "that keeps its viewing direction, first takes back the stretch in depth that the "
               "ratio of ESTIMATE's focal lengths to GT's brings (along a push, the respacing of "
               "its line that a trend of that ratio with depth brings).\n");
}

}  // namespace

// Parses all arguments before opening a file, so bad usage returns 2 without any reading; failures
// to read or to match the cameras return 1.
int RunEvalTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  EvaluationOptions options;
  bool per_frame = true;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends parsing at once, so arguments after it are not examined.
    if (a == "--help" || a == "-h") {
      PrintEvalUsage(out);
      return 0;
    } else if (a == "--rotation-only") {
      options.rotation_only = true;
    } else if (a == "--undo-focal-stretch") {
      options.undo_focal_stretch = true;
    } else if (a == "--summary") {
      per_frame = false;
    } else if (a == "--scene-size") {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "tirn-eval: --scene-size needs a value\n");
        return 2;
      }
      // Advancing i consumes the value, which keeps it from being taken as a file name on the next
      // round.
      const std::string& v = args[++i];
      const auto r = std::from_chars(v.data(), v.data() + v.size(), options.scene_size);
      // The whole text must be a number: "2.5m" stops at the m and is refused. The finite test is
      // needed because from_chars accepts "inf" and "nan". Zero is refused because the scoring
      // treats only a positive size as given.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(options.scene_size) ||
          !(options.scene_size > 0.0)) {
        std::fprintf(err, "tirn-eval: bad scene size '%s'\n", v.c_str());
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(err, "tirn-eval: unknown option '%s'\n", a.c_str());
      PrintEvalUsage(err);
      return 2;
    } else {
      // Options and files may be mixed, but file order matters: the first is the ground truth, the
      // second the estimate. A lone "-" also counts as a file name.
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    PrintEvalUsage(err);
    return 2;
  }
  std::vector<Camera> truth, estimate;
  std::string error;
  // The second file is read only if the first succeeded, so `error` describes the first failure.
  if (!ReadCameraFile(files[0], &truth, &error) || !ReadCameraFile(files[1], &estimate, &error)) {
    std::fprintf(err, "tirn-eval: %s\n", error.c_str());
    return 1;
  }
  CameraEvaluation evaluation;
  if (!EvaluateCameras(truth, estimate, options, &evaluation, &error)) {
    std::fprintf(err, "tirn-eval: %s\n", error.c_str());
    return 1;
  }
  PrintEvaluation(evaluation, per_frame, out);
  return 0;
}

}  // namespace tirn::kit
