// tirn-cli merge-tracks: joins automatic tracks of a project that follow one scene point (cut by
// occlusion, tracking loss, or a camera that comes back over the same ground) and writes the
// project.
#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "advanced/video_relation_manager.h"
#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn::cli {
namespace {

constexpr char kMergeTracksUsage[] =
    "usage: tirn-cli merge-tracks PROJECT --save OUT [--neighbours K] [--block-threshold T]\n"
    "           [--block-range R] [--block-number N] [--passes P] [--match-threshold M]\n"
    "           [--check-image FILE]\n"
    "Finds frames that see the same scene through the tracks' descriptors, matches the tracks\n"
    "of such frames and merges the tracks of one scene point into one, then saves the project to\n"
    "OUT. K (default 3) neighbours per track relate the frames; a block of frames grows while\n"
    "their relation stays above T (default 0.5) of its best and reaches at most R (default 3)\n"
    "half track lengths; a pass ends after three blocks that merge fewer than N (default 10)\n"
    "tracks; P (default 2) passes. FILE receives the picture of each pass's frame relations.\n"
    "The project's tracks must carry descriptors (SIFT or hybrid tracking).\n";

struct MergeTracksOptions {
  std::string project;
  std::string save_out;
  MatchAndMergeOptions merge;
};

bool ParseMergeTracksOptions(const Args& args, MergeTracksOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    auto int_value = [&](int32_t& out, int32_t minimum) {
      const std::optional<int32_t> v = ParseIntToken(args[++i]);
      if (!v || *v < minimum) return false;
      out = *v;
      return true;
    };
    if (a == "--save" && has_value) {
      o.save_out = args[++i];
    } else if (a == "--neighbours" && has_value) {
      if (!int_value(o.merge.neighbours, 1)) return false;
    } else if (a == "--block-range" && has_value) {
      if (!int_value(o.merge.block_range, 0)) return false;
    } else if (a == "--block-number" && has_value) {
      if (!int_value(o.merge.merge_count, 0)) return false;
    } else if (a == "--passes" && has_value) {
      if (!int_value(o.merge.passes, 0)) return false;
    } else if (a == "--match-threshold" && has_value) {
      if (!int_value(o.merge.match_threshold, INT32_MIN)) return false;
    } else if (a == "--block-threshold" && has_value) {
      const std::optional<double> t = ParseFiniteNumber(args[++i]);
      if (!t) return false;
      o.merge.block_threshold = *t;
    } else if (a == "--check-image" && has_value) {
      o.merge.check_image_path = args[++i];
    } else if (o.project.empty() && !a.empty() && a[0] != '-') {
      o.project = a;
    } else {
      return false;
    }
  }
  return !o.project.empty() && !o.save_out.empty();
}

}  // namespace

int RunMergeTracksCommand(const Args& args) {
  MergeTracksOptions o;
  if (!ParseMergeTracksOptions(args, o)) {
    std::fputs(kMergeTracksUsage, stderr);
    return 2;
  }
  o.project = AbsoluteFromHere(o.project);
  o.save_out = AbsoluteFromHere(o.save_out);
  if (!o.merge.check_image_path.empty()) {
    o.merge.check_image_path = AbsoluteFromHere(o.merge.check_image_path);
  }

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure("merge-tracks", *model, o.project);
    return 1;
  }
  const std::string problem = DescribeMatchAndMergeProblem(*model, o.merge);
  if (!problem.empty()) {
    std::fprintf(stderr,
                 "tirn-cli merge-tracks: the tracks cannot be merged: %s Nothing written.\n",
                 problem.c_str());
    return 1;
  }
  CVideoRelationManager manager(model);
  const auto start = std::chrono::steady_clock::now();
  const MatchAndMergeReport report = manager.MatchAndMerge(o.merge);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!report.ran) {
    std::fprintf(stderr, "tirn-cli merge-tracks: %s Nothing written.\n", report.problem.c_str());
    return 1;
  }
  if (!model->SaveProject(o.save_out)) {
    std::fprintf(stderr, "tirn-cli merge-tracks: cannot save %s\n", o.save_out.c_str());
    return 1;
  }
  std::printf("merge-tracks summary:\n");
  std::printf("  tracks before: %d\n", report.tracks_before);
  std::printf("  tracks after: %d\n", report.tracks_after);
  std::printf("  tracks merged: %d\n", report.tracks_before - report.tracks_after);
  std::printf("  blocks matched: %d\n", report.blocks_merged);
  std::printf("  seconds: %.2f\n", seconds);
  return 0;
}

}  // namespace tirn::cli
