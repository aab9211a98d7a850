// tirn-cli similarity-map: draws how strongly the frames of a project are related through its
// tracks, one grey pixel per pair of frames.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "advanced/video_relation_manager.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/track_linker.h"

namespace tirn::cli {
namespace {

// Draws a frame-by-frame relation map of a project as a picture. RunSimilarityMapCommand parses
// the options, loads the project into the global model, checks for descriptors where the kind
// needs them, and hands the model to a CVideoRelationManager that builds the map and writes the
// picture. The manager then also supplies the picture error and the map whose maximum goes into
// the summary. The exit code is 2 for bad usage and 1 when loading, the descriptor check or the
// picture fails.
constexpr char kSimilarityMapUsage[] =
    "usage: tirn-cli similarity-map PROJECT OUT [--kind merge|full|subsequence|sequential]\n"
    "           [--neighbours K]\n"
    "Writes a picture of N x N pixels for a project of N frames (format by OUT's extension):\n"
    "pixel (i, j) is bright when frames i and j are related. merge (the default) is the map\n"
    "that merge-tracks works on, from each track's K (default 3) nearest tracks by descriptor;\n"
    "full and subsequence relate the frames of K (default 5) nearest tracks in other ways (K from\n"
    "1 to 100); sequential counts the tracks two frames share and needs no descriptors.\n";

constexpr char kSimilarityMapCommand[] = "similarity-map";

struct SimilarityMapOptions {
  std::string project;
  std::string out;
  std::string kind = "merge";
  // Left empty when not given, because the default depends on the kind: 3 for merge, 5 for full
  // and subsequence. The choice is made where the map is built, so --kind and --neighbours may
  // come in either order.
  std::optional<int32_t> neighbours;
};

bool ParseSimilarityMapOptions(const Args& args, SimilarityMapOptions& o) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--kind") {
      const std::optional<std::string> kind = TakeValue(kSimilarityMapCommand, args, i);
      if (!kind) return false;
      o.kind = *kind;
      // Refusing other words here lets the command treat its final else branch as merge. A new
      // kind must be added both here and in that chain.
      if (o.kind != "merge" && o.kind != "full" && o.kind != "subsequence" &&
          o.kind != "sequential") {
        return RefuseOption(kSimilarityMapCommand, a, o.kind,
                            "is not one of merge, full, subsequence, sequential");
      }
    } else if (a == "--neighbours") {
      // An empty result at this point means a missing or refused value, not an absent option, so
      // parsing ends.
      o.neighbours = TakeWholeNumber(kSimilarityMapCommand, args, i, 1, kMaxDescriptorNeighbours);
      if (!o.neighbours) return false;
    } else if (!a.empty() && a[0] != '-' && positional.size() < 2) {
      // The first plain argument is PROJECT and the second OUT. A third one, or an empty one, goes
      // to the refusal below.
      positional.push_back(a);
    } else {
      return RefuseArgument(kSimilarityMapCommand, a);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "tirn-cli similarity-map: give PROJECT and OUT\n");
    return false;
  }
  o.project = positional[0];
  o.out = positional[1];
  return true;
}

}  // namespace

int RunSimilarityMapCommand(const Args& args) {
  SimilarityMapOptions o;
  if (!ParseSimilarityMapOptions(args, o)) {
    std::fputs(kSimilarityMapUsage, stderr);
    return 2;
  }
  // Both paths are fixed before the load, so that OUT stays relative to the directory the command
  // was started in.
  o.project = AbsoluteFromHere(o.project);
  o.out = AbsoluteFromHere(o.out);
  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure("similarity-map", *model, o.project);
    return 1;
  }
  // The sequential map counts shared tracks and skips this check. For the other kinds a project
  // without a linker gets its own text, which also keeps the null linker from being dereferenced.
  if (o.kind != "sequential") {
    const std::string problem = model->linker
                                    ? DescribeMissingDescriptors(model->linker->selected_tracks, 2)
                                    : std::string("the project has no tracks.");
    if (!problem.empty()) {
      std::fprintf(stderr,
                   "tirn-cli similarity-map: the %s map needs tracks with descriptors: %s "
                   "Nothing written.\n",
                   o.kind.c_str(), problem.c_str());
      return 1;
    }
  }
  // Created after the load and the check, because it works on the loaded model.
  CVideoRelationManager manager(model);
  bool written = false;
  if (o.kind == "sequential") {
    written = manager.BuildSequentialMatchingMap(o.out);
  } else if (o.kind == "full") {
    written = manager.BuildFullMatchingMap(o.out, o.neighbours.value_or(5));
  } else if (o.kind == "subsequence") {
    written = manager.BuildSubSequenceMatchingMap(o.out, o.neighbours.value_or(5));
  } else {
    // Reached for merge only, as the parser lets no other kind through. Here K comes before the
    // path, the reverse of the calls above.
    written = manager.BuildMergeMap(o.neighbours.value_or(3), o.out);
  }
  // Either sign counts as failure: a false result, or an error text left by the picture writer
  // even when the result was true.
  if (!written || !manager.PictureError().empty()) {
    // The map was built (its descriptors were checked above): only its picture can fail.
    const std::string why = manager.PictureError().empty() ? "cannot write " + o.out : manager.PictureError();
    std::fprintf(stderr, "tirn-cli similarity-map: %s\n", why.c_str());
    return 1;
  }
  std::printf("similarity-map summary:\n");
  std::printf("  frames: %d\n", model->GetFrameCount());
  // Read from the manager's map rather than the picture, so it is the relation value itself and
  // not a grey level.
  std::printf("  largest relation: %g\n", SimilarityMapMaximum(manager.Map()));
  std::printf("  picture: %s\n", o.out.c_str());
  return 0;
}

}  // namespace tirn::cli
