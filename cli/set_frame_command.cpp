// tirn-cli set-frame: re-expresses a solved project in a coordinate frame of the user's choosing
// (a floor through chosen tracks, an origin, an X axis and a known length) and writes it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/camera_value_limits.h"
#include "model/global_model.h"
#include "model/scene_coord_manager.h"

namespace tirn::cli {
namespace {

// Puts a solved project into a frame chosen through named tracks and saves the result.
// ParseSetFrameOptions gathers a FloorFrameRequest, keeping track names as text, and
// RunSetFrameCommand loads the project into the global model, has FitFloorFrame apply the request
// and checks that the new values can be stored. Saving is the last step that can fail, so each
// earlier failure returns with only the model in memory changed. The exit code is 2 for bad usage,
// 1 for a failed step and 0 after a save.
constexpr char kSetFrameCommand[] = "set-frame";

constexpr char kSetFrameUsage[] =
    "usage: tirn-cli set-frame PROJECT --points A,B,C[,...] [--origin A] [--x-axis A,B]\n"
    "                          [--length A,B,LENGTH] --save OUT\n"
    "Moves and turns the solved scene so that the 3D points of the tracks named by --points lie on\n"
    "the floor z = 0 with the cameras above it (X along their largest spread, origin at their\n"
    "centre), puts the origin on the floor under track A (--origin), turns X along the floor from\n"
    "A towards B (--x-axis), scales the scene so that A and B are LENGTH apart (--length), and saves\n"
    "the project to OUT. A track is N (automatic track N of the project, counted from 0) or mN\n"
    "(manual track N); each needs a 3D point. Exports of OUT carry the new frame.\n";

// Points are written with seven decimals (project and camera files): a scene scaled so that a
// known length is below a thousandth would keep fewer than four digits of it.
constexpr double kMinKnownLength = 1e-3;

// The paths are needed, as is the floor list of the request. The other track names stay empty when
// their option is not given, and the closing message relies on that.
struct SetFrameOptions {
  std::string project;
  std::string save_out;
  FloorFrameRequest request;
};

// Empty parts are kept: "3,,m2" gives "3", "" and "m2", and an empty text gives one empty part.
// The result therefore has one part more than the text has commas, which is what the counts in the
// parser rely on.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    // May equal the length of the text after a trailing comma. The next pass then finds no comma,
    // adds an empty part and returns.
    start = comma + 1;
  }
}

bool ParseSetFrameOptions(const Args& args, SetFrameOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These five options each take a value, so it is fetched and split once here. --origin and
    // --save use the unsplit text, which keeps a comma in a file name intact.
    if (a == "--points" || a == "--origin" || a == "--x-axis" || a == "--length" || a == "--save") {
      const std::optional<std::string> value = TakeValue(kSetFrameCommand, args, i);
      if (!value) return false;
      const std::vector<std::string> parts = SplitCommas(*value);
      if (a == "--points") {
        // Counts parts only: "0,4" is refused, while "0,4,x" passes here. Whether the names mean
        // usable tracks is left to FitFloorFrame.
        if (parts.size() < 3) return RefuseOption(kSetFrameCommand, a, *value, "needs at least 3 tracks");
        o.request.floor = parts;
      } else if (a == "--origin") {
        o.request.origin = *value;
      } else if (a == "--x-axis") {
        if (parts.size() != 2) return RefuseOption(kSetFrameCommand, a, *value, "needs two tracks A,B");
        o.request.x_from = parts[0];
        o.request.x_to = parts[1];
      } else if (a == "--length") {
        if (parts.size() != 3) {
          return RefuseOption(kSetFrameCommand, a, *value, "needs A,B,LENGTH with a positive length");
        }
        // For "2,5,1.8" only the third part is read as a number, and the whole value goes along
        // with it for the message. The upper limit is that of camera values; the lower one is
        // explained at kMinKnownLength.
        const std::optional<double> length =
            NumberInRange(kSetFrameCommand, a, *value, parts[2], kMinKnownLength, kMaxCameraValue,
                          "A,B,LENGTH with a positive length");
        if (!length) return false;
        o.request.length_from = parts[0];
        o.request.length_to = parts[1];
        o.request.length = *length;
      } else {
        o.save_out = *value;
      }
    } else if (!a.empty() && a[0] != '-' && o.project.empty()) {
      // Taken once; a second plain argument is refused below, because OUT must come through
      // --save.
      o.project = a;
    } else {
      return RefuseArgument(kSetFrameCommand, a);
    }
  }
  // --origin, --x-axis and --length may be left out. An empty floor list can only mean that
  // --points was not given, since the option stores at least three parts.
  if (o.project.empty() || o.request.floor.empty() || o.save_out.empty()) {
    std::fprintf(stderr, "tirn-cli set-frame: PROJECT, --points and --save OUT are needed\n");
    return false;
  }
  return true;
}

}  // namespace

int RunSetFrameCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(kSetFrameUsage);
  SetFrameOptions o;
  if (!ParseSetFrameOptions(args, o)) return UsageFailure(kSetFrameUsage);
  // Both paths are fixed before LoadProject, which can move the current directory; otherwise a
  // relative OUT could end up in the project's folder.
  o.project = AbsoluteFromHere(o.project);
  o.save_out = AbsoluteFromHere(o.save_out);

  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure(kSetFrameCommand, *model, o.project);
    return 1;
  }
  // The floor is turned so that the cameras lie above it, which needs solved cameras.
  if (!model->IsCameraSolved()) {
    std::fprintf(stderr, "tirn-cli set-frame: %s: the project has no solved camera; nothing written\n",
                 o.project.c_str());
    return 1;
  }
  std::string error;
  // Works on the model in memory. On failure the command returns without saving, so a partly
  // changed model does not reach a file.
  if (!FitFloorFrame(*model, o.request, &error)) {
    std::fprintf(stderr, "tirn-cli set-frame: %s: %s; nothing written\n", o.project.c_str(), error.c_str());
    return 1;
  }
  // A scale that throws the cameras beyond what a project file holds would save a file that does
  // not load back.
  if (const std::string unstorable = UnstorableCameraValue(*model); !unstorable.empty()) {
    // The check has to follow the fit, because it is the scaling that can push values out of
    // range. A tiny LENGTH is not the only cause to expect: a large one enlarges the whole scene.
    std::fprintf(stderr, "tirn-cli set-frame: %s: the scaled scene cannot be saved: %s; nothing written\n",
                 o.save_out.c_str(), unstorable.c_str());
    return 1;
  }
  if (!model->SaveProject(o.save_out)) {
    PrintSaveFailure(kSetFrameCommand, *model, o.save_out);
    return 1;
  }
  // The three texts after the count are the origin label, the origin track and the length note.
  // With --origin 7 and no --length they read ", origin under track 7" and nothing more; without
  // --origin the first two are both empty.
  std::printf("set-frame: %zu floor tracks on z = 0%s%s%s; saved %s\n", o.request.floor.size(),
              o.request.origin.empty() ? "" : ", origin under track ",
              o.request.origin.c_str(), o.request.length_from.empty() ? "" : ", scaled to the known length",
              o.save_out.c_str());
  return 0;
}

}  // namespace tirn::cli
