// tirn-cli export: writes a project's cameras and points, its tracks, or its pictures as a movie.
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "export/avi_movie_writer.h"
#include "export/movie_codec_chooser.h"
#include "export/track_statistics.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"

namespace tirn::cli {
namespace {

// Turns the arguments into one ExportOptions, loads the project into the global model and hands
// that model to a writer chosen by kind. Parsing finishes before any project is touched, so a bad
// option costs no load. The movie kind takes its own path, which reads the pictures one by one,
// copies each into a single buffer and passes that to the AVI writer. The other kinds go through
// ExportKind and share one success line and one failure message. Listing the codecs needs no
// project and ends the command early.
constexpr char kExportCommand[] = "export";

constexpr char kExportUsage[] =
    "usage: tirn-cli export PROJECT OUT [--kind KIND] [--flags N] [--scale S]\n"
    "                       [--tracker klt|sift|hybrid] [--codec NAME]\n"
    "       tirn-cli export --list-codecs\n"
    "KIND: cameras (the default: a camera text file, 3ds max script or Maya scene by OUT's\n"
    "      extension .txt, .ms or .ma; --flags 1 cameras, 2 points, 3 both; --scale, 1e-6 to\n"
    "      1e6, multiplies every length), tracks, keypoints (needs a SIFT or hybrid tracker),\n"
    "      lifetime, histogram, photo-tourism, movie (the pictures at 25 frames/s, --codec from\n"
    "      --list-codecs, mjpeg by default)\n";

// The range of --scale, which multiplies every length written: lengths are written with seven
// decimals and kept within 1e9, so a scale below a millionth leaves a scene of metres a few digits,
// one above a million takes a large scene out of range, and 0 or a negative scale collapses or
// inverts the scene.
constexpr double kMinExportScale = 1e-6;
constexpr double kMaxExportScale = 1e6;

// Frames per second of a movie made from the project's pictures.
constexpr int32_t kExportMovieRate = 25;

// The initial values are the command's defaults, and parsing overwrites only what the user gives.
// An empty tracker_mode means that the tracking manager's mode is left as it stands.
struct ExportOptions {
  std::string project;
  std::string out;
  std::string kind = "cameras";
  int32_t flags = 3;
  double scale = 1.0;
  std::optional<int32_t> tracker_mode;
  std::string codec = NamedMovieCodecChooser::kDefaultCodec;
  bool list_codecs = false;
};

// Returns false on the first bad argument. The loop never steps over an option's value itself:
// that is left to the Take helpers, which get i for it. A repeated option overwrites the earlier
// value.
bool ParseExportOptions(const Args& args, ExportOptions& o) {
  static const char* const kKinds[] = {"cameras",   "tracks",        "keypoints", "lifetime",
                                       "histogram", "photo-tourism", "movie"};
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--list-codecs") {
      o.list_codecs = true;
    } else if (a == "--kind") {
      const std::optional<std::string> kind = TakeValue(kExportCommand, args, i);
      if (!kind) return false;
      o.kind = *kind;
      bool known = false;
      // A name accepted here needs its own branch in ExportKind or RunExportCommand: one without
      // would be written as photo-tourism, the last case there.
      for (const char* k : kKinds) known = known || o.kind == k;
      if (!known) {
        return RefuseOption(kExportCommand, a, o.kind,
                            "is not one of cameras, tracks, keypoints, lifetime, histogram, photo-tourism, movie");
      }
    } else if (a == "--flags") {
      const std::optional<std::string> text = TakeValue(kExportCommand, args, i);
      if (!text) return false;
      const auto flags = ParseIntToken(*text);
      // The flags are two bits, 1 for cameras and 2 for points, so 3 is both and 0, also accepted,
      // neither.
      if (!flags || *flags < 0 || *flags > 3) {
        return RefuseOption(kExportCommand, a, *text, "needs 1 (cameras), 2 (points), 3 (both) or 0");
      }
      o.flags = *flags;
    } else if (a == "--scale") {
      const auto scale = TakeNumberInRange(kExportCommand, args, i, kMinExportScale, kMaxExportScale);
      if (!scale) return false;
      o.scale = *scale;
    } else if (a == "--tracker") {
      o.tracker_mode = TakeTrackerMode(kExportCommand, args, i);
      if (!o.tracker_mode) return false;
    } else if (a == "--codec") {
      const std::optional<std::string> codec = TakeValue(kExportCommand, args, i);
      if (!codec) return false;
      o.codec = *codec;
      // The codec is looked up as soon as it is read, whatever the kind, so an unknown name is
      // refused even with --kind tracks.
      if (!FindAviMovieCodec(o.codec)) {
        std::string offered;
        // The first name goes in bare and later ones after a comma, so two codecs read "a, b"; an
        // empty list is reported as "none".
        for (const MovieCodec& known : AviMovieCodecs()) offered += (offered.empty() ? "" : ", ") + known.name;
        return RefuseOption(kExportCommand, a, o.codec,
                            "is not an encoder this system offers for AVI movies (" +
                                (offered.empty() ? std::string("none") : offered) + ")");
      }
    } else if (a.rfind("--", 0) != 0) {
      // Only a leading "--" marks an option, so a name such as "-x" counts as a path.
      positional.push_back(a);
    } else {
      return RefuseArgument(kExportCommand, a);
    }
  }
  // The listing takes no paths. This test has to come before the one for two paths, which would
  // refuse a lone --list-codecs.
  if (o.list_codecs) return positional.empty() || RefuseArgument(kExportCommand, positional.front());
  if (positional.size() != 2) {
    std::fprintf(stderr, "tirn-cli export: give PROJECT and OUT\n");
    return false;
  }
  o.project = positional[0];
  o.out = positional[1];
  return true;
}

void PrintMovieCodecs() {
  for (const MovieCodec& codec : AviMovieCodecs()) {
    std::printf("%-10s %s%s\n", codec.name.c_str(), codec.description.c_str(),
                codec.lossless ? " (lossless)" : "");
  }
}

// Writes every frame's picture into the movie, bottom row first as the writer takes them.
int WriteProjectMovie(const CameraMotion& model, const std::string& out, const std::string& codec) {
  // Frame 0 is read below to get the movie's size, so an empty project has to stop here.
  if (model.GetFrameCount() == 0) {
    std::fprintf(stderr, "tirn-cli export: nothing written to %s: the project has no frames\n", out.c_str());
    return 1;
  }
  NamedMovieCodecChooser chooser(codec);
  SetMovieCodecService(&chooser);
  // The service holds a pointer to the local chooser. Declared after the chooser, this guard is
  // destroyed before it on every return, so the pointer is cleared while its target still exists.
  // The movie writer, declared later still, is gone before both.
  struct RestoreChooser {
    ~RestoreChooser() { SetMovieCodecService(nullptr); }
  } restore;

  Picture picture;
  const std::string& first = model.GetFrame(0)->image_file_name;
  if (!picture.Load(first)) {
    std::fprintf(stderr, "tirn-cli export: cannot read %s: %s\n", first.c_str(), picture.LastError().c_str());
    return 1;
  }
  AviMovieWriter movie;
  movie.SetFileName(out);
  movie.SetRate(kExportMovieRate);
  const int32_t width = picture.Width();
  const int32_t height = picture.Height();
  // The format call returns the size of one whole picture in bytes, and dividing by the height
  // gives the step between rows: 64 bytes for 4 rows make a step of 16. The step can exceed the
  // bytes a picture row holds; it must never be smaller, since the copy below writes RowBytes into
  // each step.
  std::vector<uint8_t> bits(static_cast<size_t>(movie.SetFormatFromSize(width, height)));
  const size_t row_bytes = bits.size() / static_cast<size_t>(height);
  const int32_t opened = movie.Open();
  // Zero means opened, 1 that no codec was chosen; for other codes the writer's own error text is
  // printed.
  if (opened != 0) {
    std::fprintf(stderr, "tirn-cli export: nothing written to %s: %s\n", out.c_str(),
                 opened == 1 ? "no codec chosen" : movie.LastError().c_str());
    movie.Close();
    return 1;
  }
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const std::string& name = model.GetFrame(i)->image_file_name;
    // Frame 0 is still in memory from the size check, so loading starts with frame 1.
    if (i > 0 && !picture.Load(name)) {
      std::fprintf(stderr, "tirn-cli export: cannot read %s: %s\n", name.c_str(), picture.LastError().c_str());
      movie.Close(false);
      return 1;
    }
    // The buffer and the movie format were sized from the first picture, so a picture of another
    // size cannot be copied into them and ends the export.
    if (picture.Width() != width || picture.Height() != height) {
      std::fprintf(stderr, "tirn-cli export: %s is %dx%d, the movie %dx%d\n", name.c_str(),
                   picture.Width(), picture.Height(), width, height);
      movie.Close(false);
      return 1;
    }
    for (int32_t row = 0; row < height; ++row) {
      std::memcpy(bits.data() + row_bytes * row, picture.StoredRow(row), static_cast<size_t>(picture.RowBytes()));
    }
    // Only a negative code is a failure.
    if (const int32_t code = movie.WriteFrame(bits.data()); code < 0) {
      std::fprintf(stderr, "tirn-cli export: cannot write frame %d of %s: %s\n", i, movie.file_name().c_str(),
                   AviMovieWriter::ErrorText(code).c_str());
      movie.Close(false);
      return 1;
    }
  }
  // Success is printed only once Close has returned true, because closing can still fail after
  // every frame was accepted.
  if (!movie.Close()) {
    std::fprintf(stderr, "tirn-cli export: nothing written to %s: %s\n", out.c_str(), movie.LastError().c_str());
    return 1;
  }
  std::printf("movie:         %s (%d frames, %dx%d, %d frames/s, %s)\n", movie.file_name().c_str(),
              model.GetFrameCount(), width, height, kExportMovieRate, codec.c_str());
  return 0;
}

// The last return catches whatever the tests above it let through, so the movie kind must be
// handled by the caller before this is reached.
bool ExportKind(const CameraMotion& model, const ExportOptions& o) {
  if (o.kind == "cameras") return model.Export(o.out, o.flags, o.scale);
  if (o.kind == "tracks") return model.ExportFeatureTracks(o.out);
  if (o.kind == "keypoints") return model.Export3DPoints(o.out);
  if (o.kind == "lifetime") return WriteTrackLifetime(model, o.out);
  if (o.kind == "histogram") return WriteTrackLifetimeHistogram(model, o.out);
  return WritePhotoTourismProject(model, o.out);
}

}  // namespace

int RunExportCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(kExportUsage);
  ExportOptions o;
  if (!ParseExportOptions(args, o)) return UsageFailure(kExportUsage);
  // No project was asked for in this case and o.project is empty, so this has to return before the
  // load.
  if (o.list_codecs) {
    PrintMovieCodecs();
    return 0;
  }
  o.project = AbsoluteFromHere(o.project);
  o.out = AbsoluteFromHere(o.out);
  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure(kExportCommand, *model, o.project);
    return 1;
  }
  if (o.tracker_mode) {
    if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) manager->SetMode(*o.tracker_mode);
  }
  // WriteProjectMovie prints its own messages and gives the exit code, so its result is returned
  // directly, without the shared failure message below.
  if (o.kind == "movie") return WriteProjectMovie(*model, o.out, o.codec);
  if (!ExportKind(*model, o)) {
    PrintExportFailure("export", o.out);
    return 1;
  }
  std::printf("exported:      %s (%s)\n", o.out.c_str(), o.kind.c_str());
  return 0;
}

}  // namespace tirn::cli
