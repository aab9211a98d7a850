// tirn-cli merge-tracks: joins automatic tracks of a project that follow one scene point (cut by
// occlusion, tracking loss, or a camera that comes back over the same ground) and writes the
// project.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "advanced/similarity_map.h"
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
    "OUT. K (1 to 100, default 3) neighbours per track relate the frames; a block of frames grows\n"
    "while their relation stays above T (0 to 1, default 0.5) of its best and reaches at most R\n"
    "(1 to 1000, default 3) half track lengths; a pass ends after three blocks that merge fewer\n"
    "than N (0 to 1000000, default 10) tracks; P (1 to 100, default 2) passes. M (0 to 1000000,\n"
    "default 30) is only printed. FILE receives the picture of each pass's frame relations.\n"
    "The project's tracks must carry descriptors (SIFT or hybrid tracking).\n";

constexpr char kMergeTracksCommand[] = "merge-tracks";

// Each pass rebuilds the frames' relation map from every track; after a few passes nothing is left
// to merge, and a count beyond this only keeps the run going.
constexpr int32_t kMaxMergePasses = 100;
// A block never reaches beyond the sequence; beyond this many half track lengths a larger range
// changes nothing but the size of the numbers.
constexpr int32_t kMaxBlockRange = 1000;
// The block number and the match threshold count tracks of a block. A block absorbs at most the
// tracks its few sampled frames see, thousands in the densest projects: past a million a count
// says nothing that a million does not (every block a miss), and a negative one has no meaning.
constexpr int32_t kMaxTrackCount = 1000000;

struct MergeTracksOptions {
  std::string project;
  std::string save_out;
  MatchAndMergeOptions merge;
};

bool ParseMergeTracksOptions(const Args& args, MergeTracksOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto take_whole = [&](int32_t& out, int32_t minimum, int32_t maximum) {
      const std::optional<int32_t> v = TakeWholeNumber(kMergeTracksCommand, args, i, minimum, maximum);
      if (v) out = *v;
      return v.has_value();
    };
    if (a == "--save") {
      const std::optional<std::string> out = TakeValue(kMergeTracksCommand, args, i);
      if (!out) return false;
      o.save_out = *out;
    } else if (a == "--neighbours") {
      if (!take_whole(o.merge.neighbours, 1, kMaxDescriptorNeighbours)) return false;
    } else if (a == "--block-range") {
      // A range of 0 gives every block no frames: nothing would be matched.
      if (!take_whole(o.merge.block_range, 1, kMaxBlockRange)) return false;
    } else if (a == "--block-number") {
      if (!take_whole(o.merge.merge_count, 0, kMaxTrackCount)) return false;
    } else if (a == "--passes") {
      if (!take_whole(o.merge.passes, 1, kMaxMergePasses)) return false;
    } else if (a == "--match-threshold") {
      if (!take_whole(o.merge.match_threshold, 0, kMaxTrackCount)) return false;
    } else if (a == "--block-threshold") {
      // A fraction of the block's peak: below 0 every cell passes, above 1 none does.
      const std::optional<double> t = TakeNumberInRange(kMergeTracksCommand, args, i, 0.0, 1.0);
      if (!t) return false;
      o.merge.block_threshold = *t;
    } else if (a == "--check-image") {
      const std::optional<std::string> path = TakeValue(kMergeTracksCommand, args, i);
      if (!path) return false;
      o.merge.check_image_path = *path;
    } else if (o.project.empty() && !a.empty() && a[0] != '-') {
      o.project = a;
    } else {
      return RefuseArgument(kMergeTracksCommand, a);
    }
  }
  if (o.project.empty() || o.save_out.empty()) {
    std::fprintf(stderr, "tirn-cli merge-tracks: give PROJECT and --save OUT\n");
    return false;
  }
  return true;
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
    // The picture is written once per pass, late in the run: a target no file can take is refused
    // now, not found after the work.
    if (!CheckOutputPath(kMergeTracksCommand, "--check-image", o.merge.check_image_path)) return 1;
  }
  if (!CheckOutputPath(kMergeTracksCommand, "--save", o.save_out)) return 1;

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure(kMergeTracksCommand, *model, o.project);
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
  const bool saved = model->SaveProject(o.save_out);
  if (!report.picture_failure.empty()) {
    // One line: the first failure, and what became of the project.
    std::fprintf(stderr, "tirn-cli merge-tracks: %s (%s)\n", report.picture_failure.c_str(),
                 saved ? ("the merged project was saved to " + o.save_out).c_str()
                       : "the project was not saved either");
    return 1;
  }
  if (!saved) {
    PrintSaveFailure(kMergeTracksCommand, *model, o.save_out);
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
