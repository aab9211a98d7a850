// tirn-cli register: moves the projects of a video set into the set's common frame and refines
// each with the tracks it shares with the others.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_set_alignment.h"
#include "advanced/video_set_registration.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/project_summary.h"

namespace tirn::cli {
namespace {

// Moves the projects of a set file into one frame and refines them jointly, with its checks placed
// ahead of the first step that saves a project. RunRegisterCommand loads the VideoSet, refuses it
// on a problem, then estimates transforms if asked, applies them and runs the joint rounds. The
// VideoSet carries transforms and matches from step to step, while one report covers the move and
// another the joint rounds. Both reports feed the summary and the exit code: 2 for bad arguments,
// 1 for a refused or incomplete run, 0 when everything succeeded.
constexpr char kRegisterUsage[] =
    "usage: tirn-cli register SET_FILE [--estimate-transforms] [--joint N]\n"
    "SET_FILE lists the projects of several solved videos of one scene (<Camera Tracks>, as in\n"
    "a video-shots file) and places each in a common frame: <Global Transformations> holds a\n"
    "count, then per video \"s x y z tx ty tz\" (scale, rotations about x, y and z in radians,\n"
    "translation), which maps a point X of the video to s (R X + t) with R = Rz Ry Rx. With\n"
    "--estimate-transforms the transforms are found instead from the 3D points of the tracks in\n"
    "<Track Matches> (as match-videos writes them), video 0 staying where it is. Every video\n"
    "with a transform is moved by it and saved back to its project. --joint N (0 to 100,\n"
    "default 0: not at all) then registers the videos jointly N times over: each video's cameras\n"
    "and points are refined with the other videos' observations of the tracks in <Good Track\n"
    "Matches> (or <Track Matches> when that section is missing), and each video and its partners\n"
    "are saved back. The joint registration needs all videos in one frame: it is not run when a\n"
    "video could not be moved. The whole set is checked first: a section without its closing tag\n"
    "or given twice, a count that disagrees with the entries after it, a transform that is not\n"
    "seven finite numbers with a scale between 1e-6 and 1e6, a transform missing for a video, a\n"
    "project listed twice (under any name or link), one that cannot be loaded, or a match the\n"
    "run uses that names a track its project does not have changes no project. The moved\n"
    "projects are written all together or not at all.\n";

constexpr char kRegisterCommand[] = "register";

// Each round of joint registration adjusts every video against the others and saves them all; the
// shared points settle within a few rounds, and more only repeat the adjustment and the saves.
constexpr int32_t kMaxJointRounds = 100;

struct RegisterOptions {
  std::string set_file;
  bool estimate = false;
  int32_t joint = 0;  // rounds of joint registration
};

// Options may come in any order and a repeated --joint keeps its last value. On false a message
// has gone to the error stream and o may be half filled, so the caller must not use it.
bool ParseRegisterOptions(const Args& args, RegisterOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--estimate-transforms") {
      o.estimate = true;
    } else if (a == "--joint") {
      // An empty result means the value was missing or refused. The lower bound of 0 is accepted
      // and means the same as leaving the option out.
      const std::optional<int32_t> n = TakeWholeNumber(kRegisterCommand, args, i, 0, kMaxJointRounds);
      if (!n) return false;
      o.joint = *n;
    } else if (o.set_file.empty() && !a.empty() && a[0] != '-') {
      // Only the first plain argument lands here. A second one, an empty one or an unknown option
      // falls through to the refusal below.
      o.set_file = a;
    } else {
      return RefuseArgument(kRegisterCommand, a);
    }
  }
  if (o.set_file.empty()) {
    std::fprintf(stderr, "tirn-cli register: give SET_FILE\n");
    return false;
  }
  return true;
}

// Goes to the error stream so that the summary on the standard output stays free of warnings.
void PrintSkipped(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "tirn-cli register: %s\n", line.c_str());
}

}  // namespace

int RunRegisterCommand(const Args& args) {
  RegisterOptions o;
  if (!ParseRegisterOptions(args, o)) {
    std::fputs(kRegisterUsage, stderr);
    return 2;
  }
  // Fixed before EveryProjectLoads runs, since loading a project can change the current directory.
  const std::string path = AbsoluteFromHere(o.set_file);
  VideoSet set;
  GlobalTransformReport moved;
  if (!set.Load(path, &moved.problem)) {
    std::fprintf(stderr, "tirn-cli register: %s Nothing written.\n", moved.problem.c_str());
    return 1;
  }
  if (set.VideoCount() == 0) {
    std::fprintf(stderr, "tirn-cli register: %s lists no videos. Nothing written.\n", path.c_str());
    return 1;
  }
  // The set was loaded here, so the report is marked as read by hand before it is passed on.
  moved.read = true;
  // The whole set is checked before any project is touched: a run that stopped half-way would
  // leave some videos moved, and the next run would move them twice.
  if (!set.problems.empty()) {
    // Called here for the wording: the message below prints the moved.problem it leaves. This path
    // relies on the call writing no project while set.problems is not empty, and ends with 1
    // whatever the report says.
    ApplyLoadedTransforms(set, moved);
    std::fprintf(stderr, "tirn-cli register: %s: %s Nothing written.\n", path.c_str(),
                 moved.problem.c_str());
    return 1;
  }
  std::string unloadable;
  std::vector<int32_t> track_counts;
  // Besides proving that the projects load, this fills track_counts, which the match checks below
  // need. It therefore has to come before them.
  if (!EveryProjectLoads(set, &unloadable, &track_counts)) {
    std::fprintf(stderr, "tirn-cli register: %s Nothing written.\n", unloadable.c_str());
    return 1;
  }
  // A match naming a track its video lacks is a damaged or stale file (the projects were tracked
  // again since): registering by the rest would quietly use fewer matches than the file says.
  std::string missing_track;
  if (o.joint > 0) {
    // The same choice is made again before the joint rounds: the good matches when there are any,
    // otherwise the plain ones. The two places must agree, or the run would use matches that were
    // not checked.
    const bool good = !set.good_matches.empty();
    missing_track = MissingMatchedTrack(good ? set.good_matches : set.matches,
                                        good ? "Good Track Matches" : "Track Matches", track_counts);
  }
  // Estimation works from set.matches even when good matches exist, so that list needs its own
  // check. With --joint and --estimate-transforms together and both sections present, both lists
  // are checked; the first missing track found is the one reported.
  if (missing_track.empty() && o.estimate) missing_track = MissingMatchedTrack(set.matches, "Track Matches", track_counts);
  if (!missing_track.empty()) {
    std::fprintf(stderr, "tirn-cli register: %s: %s. Nothing written.\n", path.c_str(), missing_track.c_str());
    return 1;
  }
  bool any_transform = false;
  for (bool has : set.has_transform) any_transform = any_transform || has;
  // A plain run without transforms has nothing to apply. With --estimate-transforms they may still
  // be found, and with --joint the videos can be refined where they are, so neither case stops
  // here.
  if (!any_transform && !o.estimate && o.joint == 0) {
    std::fprintf(stderr, "tirn-cli register: %s gives no <Global Transformations> (and neither "
                         "--estimate-transforms nor --joint was given): nothing to do. Nothing "
                         "written.\n", path.c_str());
    return 1;
  }
  if (o.joint > 0 && set.matches.empty() && set.good_matches.empty()) {
    std::fprintf(stderr, "tirn-cli register: %s gives no <Track Matches> to register the videos "
                         "by: nothing to do. Nothing written.\n", path.c_str());
    return 1;
  }
  moved.skipped = set.warnings;
  // Needs the matches checked above. It adds to the skipped lines, which already hold the warnings
  // of the set file, so both are printed together later.
  if (o.estimate) EstimateGlobalTransforms(set, &moved.skipped);
  // Worked out again because the estimate may have given transforms to videos that had none.
  any_transform = false;
  for (bool has : set.has_transform) any_transform = any_transform || has;
  if (any_transform) ApplyLoadedTransforms(set, moved);
  // Stops before the joint rounds, which need the moved projects.
  if (!moved.problem.empty()) {
    std::fprintf(stderr, "tirn-cli register: %s Nothing written.\n", moved.problem.c_str());
    return 1;
  }
  PrintSkipped(moved.skipped);

  // With no transform at all the videos are taken to share a frame already. Otherwise every one
  // must have been saved: 4 saved out of 5 makes this false and rules out the joint rounds.
  const bool all_moved = !any_transform || moved.saved == set.VideoCount();
  RegistrationReport joined;
  joined.read = true;
  if (o.joint > 0 && !all_moved) {
    std::fprintf(stderr, "tirn-cli register: not every video was moved into the common frame: "
                         "no joint registration.\n");
  } else if (o.joint > 0) {
    // Falls back to the plain matches, so the joint rounds find their input in good_matches either
    // way. This changes the set in memory only.
    if (set.good_matches.empty()) set.good_matches = set.matches;
    RegisterRepeatedly(set, o.joint, joined);
    PrintSkipped(joined.skipped);
  }
  std::printf("register summary:\n");
  std::printf("  videos: %d\n", set.VideoCount());
  std::printf("  projects moved and saved: %d\n", any_transform ? moved.saved : 0);
  std::printf("  registrations: %d\n", joined.registered);
  // Each round should register each video once, so 3 rounds over 4 videos need 12 registrations.
  // Without --joint both sides are 0 and the test holds; when the joint rounds were ruled out
  // above, 0 falls short and the exit code is 1. The product is taken in 64 bits so that it cannot
  // overflow.
  const bool all_joined =
      static_cast<int64_t>(joined.registered) == static_cast<int64_t>(o.joint) * set.VideoCount();
  // A skipped line alone is enough for exit code 1, even when projects were moved and saved. A
  // caller should not read 1 as nothing written.
  return all_moved && all_joined && moved.skipped.empty() && joined.skipped.empty() ? 0 : 1;
}

}  // namespace tirn::cli
