// tirn-cli register: moves the projects of a video set into the set's common frame.
#include <cstdio>
#include <string>

#include "advanced/video_set.h"
#include "cli/commands.h"
#include "cli/project_summary.h"

namespace tirn::cli {
namespace {

constexpr char kRegisterUsage[] =
    "usage: tirn-cli register SET_FILE\n"
    "SET_FILE lists the projects of several solved videos of one scene (<Camera Tracks>, as in\n"
    "a video-shots file) and places each in a common frame: <Global Transformations> holds a\n"
    "count, then per video \"s x y z tx ty tz\" (scale, rotations about x, y and z in radians,\n"
    "translation), which maps a point X of the video to s (R X + t) with R = Rz Ry Rx. Every\n"
    "video with a transform is moved by it and saved back to its project; videos without one,\n"
    "and projects that cannot be loaded or saved, are left as they are and named.\n";

}  // namespace

int RunRegisterCommand(const Args& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kRegisterUsage, stderr);
    return 2;
  }
  const std::string path = AbsoluteFromHere(args[0]);
  VideoSet set;
  const GlobalTransformReport report = ApplyGlobalTransforms(set, path);
  if (!report.read) {
    std::fprintf(stderr, "tirn-cli register: %s Nothing written.\n", report.problem.c_str());
    return 1;
  }
  for (const std::string& line : report.skipped) {
    std::fprintf(stderr, "tirn-cli register: %s\n", line.c_str());
  }
  std::printf("register summary:\n");
  std::printf("  videos: %d\n", set.VideoCount());
  std::printf("  projects moved and saved: %d\n", report.saved);
  return report.saved == set.VideoCount() && report.skipped.empty() ? 0 : 1;
}

}  // namespace tirn::cli
