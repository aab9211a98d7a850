// tirn-cli match-videos: finds the tracks that several solved videos of one scene share and
// writes them into the video-shots file that lists the videos.
#include <cstdio>
#include <string>

#include "advanced/video_shots.h"
#include "cli/commands.h"
#include "cli/project_summary.h"

namespace tirn::cli {
namespace {

// Passes the shots file to MatchVideos and turns the report it returns into messages and an exit
// code. The matching and the rewriting of the file happen inside that one call; what follows only
// reads the report and the video count.
constexpr char kMatchVideosUsage[] =
    "usage: tirn-cli match-videos SHOTS_FILE\n"
    "SHOTS_FILE lists the projects of several videos of one scene, each solved on its own:\n"
    "  <Camera Tracks>\n  COUNT\n  one project path per line (relative to the file's folder)\n"
    "  </Camera Tracks>\n"
    "Every pair of videos is matched through the tracks' descriptors and epipolar geometry; a\n"
    "pair that shares more than 100 tracks adds them to the file's <Track Matches> section\n"
    "(\"a b ta tb\": video numbers from 0, track positions in each project). The projects need\n"
    "SIFT or hybrid tracks saved with their descriptors. The file is rewritten only when every\n"
    "pair could be matched; a pair whose projects cannot be loaded or matched is named, and the\n"
    "file then keeps the matches it held.\n";

}  // namespace

int RunMatchVideosCommand(const Args& args) {
  // Takes exactly one path. Anything starting with a dash, --help included, gets the usage text
  // and code 2.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kMatchVideosUsage, stderr);
    return 2;
  }
  const std::string path = AbsoluteFromHere(args[0]);
  VideoShots shots;
  const VideoMatchingReport report = MatchVideos(shots, path);
  // Skipped pairs are named before the result is checked, so they show even when nothing was
  // written.
  for (const std::string& line : report.skipped_pairs) {
    std::fprintf(stderr, "tirn-cli match-videos: %s\n", line.c_str());
  }
  if (!report.written) {
    std::fprintf(stderr, "tirn-cli match-videos: %s Nothing written.\n", report.problem.c_str());
    return 1;
  }
  std::printf("match-videos summary:\n");
  std::printf("  videos: %d\n", shots.VideoCount());
  std::printf("  pairs matched: %d\n", report.pairs_matched);
  std::printf("  pairs skipped: %d\n", static_cast<int>(report.skipped_pairs.size()));
  std::printf("  track matches: %d\n", report.matches);
  // A skipped pair makes the exit code 1 even after the summary, so a script can tell an
  // incomplete match from a full one.
  return report.skipped_pairs.empty() ? 0 : 1;
}

}  // namespace tirn::cli
