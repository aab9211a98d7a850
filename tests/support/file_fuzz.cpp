// A time-bounded run of damaged and special files through the readers of outside files.
#include "support/file_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>

#include "model/general_parameter.h"
#include "model/track_linker.h"
#include "image/picture.h"
#include "support/child_process.h"
#include "support/file_fuzz_children.h"
#include "support/kit_image.h"
#include "support/loaded_model_checks.h"
#include "support/project_kit.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scratch_dir.h"
#include "views/virtual_object_scene.h"

namespace tirn::test {
namespace {

// What the runner knows of an input: whether a reader must refuse it.
enum class FuzzExpectation { kMustRefuse, kEither };

enum class FuzzReader {
  kProject,
  kTracks,
  kSettings,
  kVirtualObjects,
  kWavefront,
  kBatchScript,
  kVideoShots,
  kVideoSet,
  kPictureSave,     // a picture written onto the file
  kPictureWriter,   // numbered pictures written over complete ones until a signal comes
};

struct FuzzInput {
  std::string kind;  // for the figures and the problem lines
  FuzzReader reader = FuzzReader::kProject;
  std::string file_name;  // the extension chooses the project format
  std::string bytes;      // written as a regular file unless make_special is set
  std::function<bool(const std::string& path)> make_special;
  FuzzExpectation expect = FuzzExpectation::kEither;
  InterruptedPictureWrite picture_run;  // for kPictureWriter
};

// The pictures of the solved kit project, linked into every input's folder so that a project
// that refers to them finds its picture size, as a moved project with its pictures does.
constexpr char kFuzzPictureFolder[] = "pics";

// The fields a refused load must leave as they were.
std::string FuzzFingerprint(const CameraMotion& model) {
  return model.sequence_pattern + "|" + std::to_string(model.GetFrameCount()) + "|" +
         std::to_string(model.linker ? model.linker->all_tracks.size() : 0) + "|" +
         std::to_string(model.manual_tracks.size()) + "|" + std::to_string(model.fx) + "|" +
         std::to_string(model.track_colors.size()) + "|" + std::to_string(model.min_track_length);
}

// Every observation names a feature of its frame that names the track back.
bool FuzzModelIsWhole(const CameraMotion& model) {
  auto whole = [&model](const std::vector<MatchSet*>& tracks, bool manual) {
    for (const MatchSet* track : tracks) {
      for (int32_t i = 0; i < track->GetObservationCount(); ++i) {
        const TrackObservation& o = *track->GetObservation(i);
        const VideoFrame* frame = model.GetFrame(o.frame);
        if (!frame) return false;
        const std::vector<FeaturePoint>& features = manual ? frame->manual_features : frame->features;
        if (o.feature_index < 0 || o.feature_index >= static_cast<int32_t>(features.size()) ||
            features[static_cast<size_t>(o.feature_index)].track != track) {
          return false;
        }
      }
    }
    return true;
  };
  return (!model.linker || whole(model.linker->all_tracks, false)) && whole(model.manual_tracks, true);
}

// Runs in the child: a virtual-object file into a scene that holds a cube already. Whatever the
// file holds, the cube stays, and every object kept has a placement.
int LoadVirtualObjectsInFuzzChild(const std::string& path) {
  VirtualObjectScene scene;
  auto* held = new CVirtualCube();
  held->position = Eigen::Vector3d(1, 2, 3);
  scene.AddObject(held);
  const VirtualObjectFileResult result = scene.LoadObjects(path);
  if (scene.objects.empty() || scene.objects.front() != held || held->position != Eigen::Vector3d(1, 2, 3)) {
    return kFuzzRefusedChangedModel;
  }
  for (const CVirtualObject* object : scene.objects) {
    if (!object->ValueProblem().empty()) return kFuzzAcceptedUnsoundValue;
    const auto* wavefront = dynamic_cast<const CWavefrontObject*>(object);
    if (wavefront && !wavefront->HasModel()) return kFuzzAcceptedBrokenModel;
  }
  return result.opened && !result.malformed ? kFuzzAccepted : kFuzzRefused;
}

// Runs in the child: an OBJ model read, unitized and given normals, as the view imports it.
int LoadWavefrontInFuzzChild(const std::string& path) {
  CWavefrontObject object;
  if (!object.Load(path)) return object.HasModel() ? kFuzzAcceptedBrokenModel : kFuzzRefused;
  if (!object.pivot.allFinite()) return kFuzzAcceptedUnsoundValue;
  for (const double b : object.box) {
    if (!std::isfinite(b) || std::fabs(b) > 1.2) return kFuzzAcceptedUnsoundValue;  // unitized: within 1.1
  }
  return kFuzzAccepted;
}

// Runs in the child: loads the file into a model that already holds a project.
int LoadInFuzzChild(const FuzzInput& input, const std::string& path, const std::string& folder) {
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  RecordedPrompts prompts;
  switch (input.reader) {
    case FuzzReader::kBatchScript:
      return ReadBatchScriptInFuzzChild(path);
    case FuzzReader::kVideoShots:
      return MatchVideosInFuzzChild(path);
    case FuzzReader::kVideoSet:
      return ApplyVideoSetInFuzzChild(path, folder);
    case FuzzReader::kPictureSave: {
      Picture picture(8, 6);
      return picture.Save(path) ? kFuzzAccepted : kFuzzRefused;
    }
    case FuzzReader::kPictureWriter:
      return WritePicturesInFuzzChild(folder, input.picture_run);
    default:
      break;
  }
  if (input.reader == FuzzReader::kSettings) {
    std::filesystem::current_path(folder);
    GeneralParameter settings("fuzz-settings-out", "\t=\t");
    settings.Load(path);
    return settings.Entries().empty() ? kFuzzRefused : kFuzzAccepted;
  }
  if (input.reader == FuzzReader::kVirtualObjects) return LoadVirtualObjectsInFuzzChild(path);
  if (input.reader == FuzzReader::kWavefront) return LoadWavefrontInFuzzChild(path);
  // A model that holds a sequence and settings of its own, and no manual tracks: a load keeps the
  // manual tracks it finds, which would then name features of frames that are gone.
  HeapModel model;
  model->SetupImageSequence({folder + "/held/img01.png", 1, 9, 1});
  model->fx = 777.0;
  model->min_track_length = 7;
  model->track_colors = {{1, 2, 3, 0}};
  const std::string before = FuzzFingerprint(*model);
  const bool loaded = input.reader == FuzzReader::kProject ? model->LoadProject(path, true)
                                                           : model->ImportFeatureTracks(path);
  if (!loaded) return FuzzFingerprint(*model) == before ? kFuzzRefused : kFuzzRefusedChangedModel;
  if (!FuzzModelIsWhole(*model)) return kFuzzAcceptedBrokenModel;
  if (!FindUnsoundValue(*model).empty()) return kFuzzAcceptedUnsoundValue;
  // As `convert` would: saved in the other format, the project must load again. A project without
  // frames is never written as text, and a pattern the text's sequence lines cannot hold is no case.
  const std::string& pattern = model->sequence_pattern;
  if (input.reader == FuzzReader::kProject && model->GetFrameCount() > 0 && pattern.size() < 4000 &&
      pattern.find_first_of(std::string("<:\r\n\0", 5)) == std::string::npos) {
    const bool binary = std::filesystem::path(path).extension() == ".tirb";
    const std::string converted = folder + (binary ? "/converted.tir" : "/converted.tirb");
    HeapModel again;
    if (!model->SaveProject(converted) || !again->LoadProject(converted, true)) return kFuzzAcceptedUnconvertible;
  }
  // What the project holds must reach the 3D packages as numbers, or not at all.
  const ExportCheck exports = ExportCameraFiles(*model, folder);
  if (!exports.problem.empty()) return kFuzzBadExport;
  return kFuzzAccepted + exports.written;
}

struct FuzzSeed {
  std::string file_name;
  std::string bytes;
  // Bytes that a complete file needs: a strict prefix shorter than this is a cut file, unless it
  // ends at `whole_at` or in the blank space after it (a shorter whole file).
  size_t complete_at = 0;
  bool is_text_project = false;
  size_t whole_at = std::string::npos;

  bool IsCutFile(size_t cut) const {
    if (cut >= complete_at) return false;
    if (whole_at == std::string::npos || cut < whole_at) return true;
    const size_t next = bytes.find_first_not_of(" \t\r\n", whole_at);
    return next != std::string::npos && next < cut;
  }
};

// The solved kit project: the sample scene's true cameras, points and noise-free tracks over a
// shortened sequence, with its first picture (a plain one of the right size) in `pictures`.
bool BuildSolvedKitProject(CameraMotion& model, const std::filesystem::path& pictures) {
  kit::SyntheticSequence sequence;
  kit::PresetOptions options;
  options.frames = 24;
  std::string error;
  if (!kit::MakePreset("sample", options, &sequence, &error) || sequence.cameras.empty()) return false;
  std::filesystem::create_directories(pictures);
  const kit::Camera& first = sequence.cameras.front();
  if (!kit::WritePng(pictures / first.name, kit::Rgb8Image(first.width, first.height), &error)) return false;
  kit::ModelTruth truth;
  kit::ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  model_options.picture_folder = pictures;
  kit::PopulateModel(sequence, kit::MakeTracks(sequence.scene, sequence.cameras, kit::TrackOptions()),
                     model_options, &model, &truth);
  model.sequence_pattern = (pictures / first.name).string();
  for (MatchSet* track : model.linker->all_tracks) track->status = 1;
  model.min_track_length = 2;
  model.track_colors.assign(model.linker->all_tracks.size(), TrackColor{200, 100, 50, 0});
  return true;
}

// A cube as an OBJ file: 8 vertices, 12 triangles.
constexpr char kFuzzCubeObj[] =
    "# cube\nv -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\n"
    "f 4 1 5\nf 4 5 8\n";

std::vector<FuzzSeed> MakeFuzzSeeds(const ScratchDir& folder) {
  std::vector<FuzzSeed> seeds;
  auto add_project = [&](CameraMotion& model, const std::string& stem) {
    for (const char* ext : {".tir", ".tirb"}) {
      const std::string path = folder.File(stem + ext);
      if (!model.SaveProject(path)) continue;
      FuzzSeed seed{stem + ext, ReadFileBytes(path), 0, std::string(ext) == ".tir"};
      if (seed.is_text_project) {
        seed.complete_at = seed.bytes.find("</Camera Track>") + std::strlen("</Camera Track>");
      } else {
        seed.complete_at = seed.bytes.size();
      }
      seeds.push_back(std::move(seed));
    }
  };
  RecordedPrompts prompts;
  {
    HeapModel model;
    BuildSampleProject(*model, folder.path().string(), true);
    add_project(*model, "tracks-descriptors");
    model->save_descriptors = false;
    add_project(*model, "tracks");
    if (model->ExportFeatureTracks(folder.File("tracks.txt"))) {
      seeds.push_back({"tracks.txt", ReadFileBytes(folder.File("tracks.txt")), 0, false});
    }
  }
  {
    // Frames and cameras only: the sections a save may leave out are missing.
    HeapModel model;
    model->SetupImageSequence({folder.File("seq/img001.png"), 1, 6, 1});
    add_project(*model, "no-tracks");
  }
  {
    HeapModel model;
    if (BuildSolvedKitProject(*model, folder.path() / kFuzzPictureFolder)) add_project(*model, "solved");
  }
  seeds.push_back({"params", "Bar Width=200\nShow Grid=1\nzoom = 1.5\nNear Plane\t=\t0.1\n", 0, false});
  // The lists of projects; the projects they name are copied beside each input.
  for (const ListFileSeed& list : {FuzzBatchScriptSeed(), FuzzVideoShotsSeed(), FuzzVideoSetSeed()}) {
    seeds.push_back({list.file_name, list.bytes, list.complete_at, false, list.whole_at});
  }
  WriteFileBytes(folder.File("model.obj"), kFuzzCubeObj);
  seeds.push_back({"model.obj", kFuzzCubeObj, 0, false});
  {
    VirtualObjectScene scene;
    auto* cube = new CVirtualCube();
    cube->position = Eigen::Vector3d(0.5, -2, 10);
    cube->scale = 25;
    scene.AddObject(cube);
    auto* model = new CWavefrontObject(folder.File("model.obj"));
    model->SetRotation(Eigen::AngleAxisd(0.5, Eigen::Vector3d(0, 0.6, 0.8)).toRotationMatrix());
    scene.AddObject(model);
    if (scene.SaveObjects(folder.File("scene.vof"))) {
      seeds.push_back({"scene.vof", ReadFileBytes(folder.File("scene.vof")), 0, false});
    }
  }
  return seeds;
}

FuzzReader ReaderOf(const std::string& file_name) {
  const std::string extension = std::filesystem::path(file_name).extension().string();
  if (file_name == "params") return FuzzReader::kSettings;
  if (file_name == FuzzBatchScriptSeed().file_name) return FuzzReader::kBatchScript;
  if (file_name == FuzzVideoShotsSeed().file_name) return FuzzReader::kVideoShots;
  if (file_name == FuzzVideoSetSeed().file_name) return FuzzReader::kVideoSet;
  if (extension == ".png") return FuzzReader::kPictureSave;
  if (file_name == "tracks.txt") return FuzzReader::kTracks;
  if (extension == ".vof") return FuzzReader::kVirtualObjects;
  if (extension == ".obj") return FuzzReader::kWavefront;
  return FuzzReader::kProject;
}

// Damaged copies that both project readers must refuse: in a binary project each camera-model
// value set to 0, -1, nan, a tiny or a huge number where the solve cannot take it; in a text
// project each section given twice, and each section every save writes left out.
void AddStructureEdits(const FuzzSeed& seed, std::vector<FuzzInput>& inputs) {
  auto add = [&](const std::string& kind, std::string bytes) {
    inputs.push_back({kind, FuzzReader::kProject, seed.file_name, std::move(bytes), {}, FuzzExpectation::kMustRefuse, {}});
  };
  const std::string& b = seed.bytes;
  if (b.rfind("#camera track binary", 0) == 0) {
    const size_t pattern_end = b.find('\n', b.find('\n') + 1);
    if (pattern_end == std::string::npos || pattern_end + 69 > b.size()) return;
    const size_t at = pattern_end + 1;
    auto put = [&](size_t offset, const void* value, size_t size) {
      std::string edited = b;
      edited.replace(at + offset, size, static_cast<const char*>(value), size);
      return edited;
    };
    // step (4), motion type (12), camera model (16): values no save writes.
    for (const int32_t value : {0, -1, 0x7fffffff}) {
      if (value <= 0) add("step " + std::to_string(value), put(4, &value, 4));
      add("motion type " + std::to_string(value), put(12, &value, 4));
    }
    for (const uint32_t value : {0u, 0xffffffffu, 0x1113u, 0x11112u}) {
      add("camera model " + std::to_string(value), put(16, &value, 4));
    }
    // fx (20), fy (28), cx (36), cy (44), skew (52), aspect (60).
    const char* const names[] = {"fx", "fy", "cx", "cy", "skew", "aspect"};
    for (int field = 0; field < 6; ++field) {
      for (const double value : {0.0, -1.0, std::nan(""), 4.9e-324, 1e300}) {
        if (field >= 2 && field <= 4 && (value == 0.0 || value == -1.0 || value == 4.9e-324)) continue;
        add(std::string(names[field]) + " " + std::to_string(value), put(20 + 8 * field, &value, 8));
      }
    }
    return;
  }
  if (!seed.is_text_project) return;
  for (const char* name : {"Image Sequence", "Motion Type", "intrinsic parameter", "Feature Tracks",
                           "Manual Tracks", "Track Color", "Match Link", "Camera Track", "Unposed Frames"}) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    const size_t begin = b.find(open);
    const size_t end = b.find(close, begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos) continue;
    const std::string section = b.substr(begin, end + close.size() - begin);
    add(std::string("section given twice: ") + name, b + "\n" + section + "\n");
    const bool always_written = std::string(name) != "Manual Tracks" && std::string(name) != "Track Color" &&
                                std::string(name) != "Unposed Frames";
    // Older files (no revision line) leave out the feature tracks when they have none.
    const bool revised = b.find("\n#revision ") == b.find('\n');
    if (always_written && (revised || std::string(name) != "Feature Tracks")) {
      add(std::string("section left out: ") + name, b.substr(0, begin) + b.substr(end + close.size()));
    }
  }
}

// Cuts before and after every line of a text project that holds a tag.
void AddTagCuts(const FuzzSeed& seed, std::vector<FuzzInput>& inputs) {
  for (size_t at = 0; at < seed.bytes.size();) {
    const size_t end = seed.bytes.find('\n', at);
    const size_t next = end == std::string::npos ? seed.bytes.size() : end + 1;
    if (seed.bytes[at] == '<') {
      for (const size_t cut : {at, next}) {
        if (!seed.IsCutFile(cut)) continue;
        inputs.push_back({"cut at a tag", FuzzReader::kProject, seed.file_name, seed.bytes.substr(0, cut), {},
                          FuzzExpectation::kMustRefuse, {}});
      }
    }
    at = next;
  }
}

std::vector<FuzzInput> MakeSpecialInputs(const ScratchDir& folder) {
  std::vector<FuzzInput> inputs;
  const std::string folder_path = folder.path().string();
  const std::pair<const char*, std::function<bool(const std::string&)>> kinds[] = {
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"link to /dev/urandom", [](const std::string& p) { return symlink("/dev/urandom", p.c_str()) == 0; }},
      {"link to /dev/null", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }},
      {"link to a pipe",
       [folder_path](const std::string& p) {
         const std::string pipe = folder_path + "/linked-pipe";
         mkfifo(pipe.c_str(), 0600);
         return symlink(pipe.c_str(), p.c_str()) == 0;
       }},
      {"link loop",
       [](const std::string& p) { return symlink(std::filesystem::path(p).filename().c_str(), p.c_str()) == 0; }},
      {"dangling link", [](const std::string& p) { return symlink("/nonexistent-tirn/x", p.c_str()) == 0; }},
      {"socket",
       [](const std::string& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (fd < 0 || p.size() >= sizeof address.sun_path) return false;
         std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
         const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return bound;
       }},
  };
  for (const auto& [kind, make] : kinds) {
    for (const char* name : {"special.tir", "special.tirb", "special.TIRB", "tracks.txt", "params",
                             "special.vof", "special.obj", "script.txt", "shots.txt", "set.txt",
                             "picture.png"}) {
      // The settings file is written back when its store goes: never next to a real device.
      if (std::string(name) == "params" && std::string(kind).find("/dev/") != std::string::npos) continue;
      inputs.push_back({std::string(kind), ReaderOf(name), name, "", make, FuzzExpectation::kMustRefuse, {}});
    }
  }
  // A virtual-object file whose model is a device or a pipe: the object is left out, at once.
  const std::pair<const char*, std::function<bool(const std::string&)>> models[] = {
      {"model /dev/zero", [](const std::string&) { return true; }},
      {"model a pipe",
       [](const std::string& p) { return mkfifo((std::filesystem::path(p).parent_path() / "pipe.obj").c_str(), 0600) == 0; }},
  };
  for (const auto& [kind, make_model] : models) {
    const bool device = std::string(kind).find("/dev/") != std::string::npos;
    inputs.push_back({std::string("virtual objects with ") + kind, FuzzReader::kVirtualObjects, "scene.vof", "",
                      [device, make = make_model](const std::string& p) {
                        const std::string model = device ? "/dev/zero" : (std::filesystem::path(p).parent_path() / "pipe.obj").string();
                        WriteFileBytes(p, "1\n1\n" + model + "\n0 0 0 \n100\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n-1 1 -1 1 -1 1\n");
                        return make(p);
                      },
                      FuzzExpectation::kEither, {}});
  }
  return inputs;
}

class FileFuzzRun {
 public:
  FileFuzzRun(std::FILE* out, std::FILE* err, std::string keep, std::filesystem::path pictures)
      : out_(out), err_(err), keep_(std::move(keep)), pictures_(std::move(pictures)) {}

  void Load(const FuzzInput& input) {
    ScratchDir folder("tirn-file-fuzz");
    const std::string path = folder.File(input.file_name);
    std::error_code error;
    std::filesystem::create_directory_symlink(pictures_, folder.path() / kFuzzPictureFolder, error);
    if (input.reader == FuzzReader::kVideoShots || input.reader == FuzzReader::kVideoSet) {
      // The projects the list names, fresh for each input: a set moves them.
      const std::filesystem::path seeds = pictures_.parent_path();
      std::filesystem::copy_file(seeds / "tracks.tir", folder.path() / kFuzzListedText, error);
      std::filesystem::copy_file(seeds / "solved.tirb", folder.path() / kFuzzListedBinary, error);
    }
    if (input.reader == FuzzReader::kPictureWriter) {
      if (!PrepareInterruptedPictures(folder.path().string(), input.picture_run)) return;
    } else if (input.make_special) {
      if (!input.make_special(path)) return;  // this machine cannot make it
    } else {
      WriteFileBytes(path, input.bytes);
    }
    ++figures_.inputs;
    const ChildResult result = RunInChild([&] { return LoadInFuzzChild(input, path, folder.path().string()); }, 10.0);
    if (result.timed_out) return Problem(input, ++figures_.hangs, "hang");
    if (input.reader == FuzzReader::kPictureWriter) return CheckPictureWriter(input, result, folder);
    if (!result.exited) return Problem(input, ++figures_.crashes, "crash, signal " + std::to_string(result.signal));
    // Whatever a writer left half-done it must remove, whether it finished or refused.
    if (const std::string left = LeftoverTemporary(folder.path().string()); !left.empty()) {
      Problem(input, ++figures_.damaged_outputs, "a temporary was left: " + left);
    }
    const int code = result.exit_code;
    if (code >= kFuzzAccepted && code <= kFuzzAcceptedExportsMax) {
      ++figures_.accepted;
      if (input.reader == FuzzReader::kProject) {
        figures_.exports_written += code - kFuzzAccepted;
        figures_.exports_refused += kFuzzAcceptedExportsMax - code;
      }
      if (input.expect == FuzzExpectation::kMustRefuse) Problem(input, ++figures_.wrong_successes, "accepted");
      return;
    }
    switch (code) {
      case kFuzzRefused:
        ++figures_.refused;
        return;
      case kFuzzRefusedChangedModel:
        return Problem(input, ++figures_.damaged_models, "refused but the model changed");
      case kFuzzAcceptedBrokenModel:
        return Problem(input, ++figures_.damaged_models, "accepted into a broken model");
      case kFuzzAcceptedUnsoundValue:
        return Problem(input, ++figures_.unsound_values, "accepted a value that is not finite or out of range");
      case kFuzzAcceptedUnconvertible:
        return Problem(input, ++figures_.wrong_successes, "accepted a project that does not load once converted");
      case kFuzzBadExport:
        return Problem(input, ++figures_.bad_exports, "an export wrote nan or inf, or wrote after refusing");
      default:
        return Problem(input, ++figures_.crashes, "exit code " + std::to_string(code));
    }
  }

  const FileFuzzFigures& Figures() const { return figures_; }

 private:
  // An interrupted writer ends by its signal (or, when the signal came late, by itself); the
  // pictures it met must then be whole.
  void CheckPictureWriter(const FuzzInput& input, const ChildResult& result, const ScratchDir& folder) {
    const int expected = input.picture_run.signal_number;
    if (!result.exited && result.signal != expected) {
      return Problem(input, ++figures_.crashes, "crash, signal " + std::to_string(result.signal));
    }
    ++figures_.interrupted_writes;
    const std::string wrong = CheckInterruptedPictures(folder.path().string(), input.picture_run);
    if (!wrong.empty()) Problem(input, ++figures_.damaged_outputs, wrong);
  }

  void Problem(const FuzzInput& input, long count, const std::string& what) {
    std::fprintf(err_, "problem: %s: %s (%s, %zu bytes)\n", what.c_str(), input.kind.c_str(),
                 input.file_name.c_str(), input.bytes.size());
    // Special files cannot be kept; lists that only need links beside them are kept as bytes.
    if (keep_.empty() || (input.make_special && input.bytes.empty())) return;
    std::filesystem::create_directories(keep_);
    WriteFileBytes(keep_ + "/" + std::to_string(count) + "-" + input.file_name, input.bytes);
  }

  std::FILE* out_;
  std::FILE* err_;
  std::string keep_;
  std::filesystem::path pictures_;
  FileFuzzFigures figures_;
};

// One random edit of the kinds a half-written, merged or hand-edited file shows.
std::string MutateFuzzBytes(std::string bytes, std::mt19937& random) {
  auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  static const char* const kNumbers[] = {"-1",  "0",   "2147483647", "-2147483648", "99999999999", "1e308",
                                         "1e999", "nan", "inf",        "1.#INF00",    "-0",          "-296",
                                         "abc",  "1e-320"};
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = pick(bytes.size());
    const size_t line = bytes.rfind('\n', at) == std::string::npos ? 0 : bytes.rfind('\n', at) + 1;
    const size_t line_end = std::min(bytes.size(), bytes.find('\n', at) == std::string::npos ? bytes.size() : bytes.find('\n', at) + 1);
    switch (pick(6)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1u << pick(8)));
        break;
      case 1:  // a line lost
        bytes.erase(line, line_end - line);
        break;
      case 2:  // a line repeated
        bytes.insert(line, bytes.substr(line, line_end - line));
        break;
      case 3: {  // a number replaced
        const size_t digit = bytes.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        const size_t end = bytes.find_first_not_of("0123456789.-", digit);
        bytes.replace(digit, (end == std::string::npos ? bytes.size() : end) - digit, kNumbers[pick(std::size(kNumbers))]);
        break;
      }
      case 4:  // a block of bytes lost
        bytes.erase(at, pick(64) + 1);
        break;
      default:  // line ends changed to CR LF
        if (bytes[at] == '\n') bytes.insert(at, "\r");
        break;
    }
  }
  return bytes;
}

}  // namespace

int RunFileFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  FuzzRunOptions options;
  options.seed = 20261214;
  if (!ParseFuzzRunOptions(args, &options, nullptr,
                           "usage: tirn-file-fuzz [SECONDS] [--seed N] [--inputs N] [--keep FOLDER]",
                           err)) {
    return 2;
  }
  const double seconds = options.seconds;
  const uint32_t seed = options.seed;
  const long max_inputs = options.max_inputs;
  const std::string keep = options.keep;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  ScratchDir seeds_folder("tirn-file-fuzz-seeds");
  const std::vector<FuzzSeed> seeds = MakeFuzzSeeds(seeds_folder);

  // The fixed inputs first: every tag cut of every text project and every special file.
  std::vector<FuzzInput> fixed = MakeSpecialInputs(seeds_folder);
  for (const FuzzSeed& s : seeds) {
    if (s.is_text_project) AddTagCuts(s, fixed);
    AddStructureEdits(s, fixed);
  }
  // Lists of videos that match-videos and register must refuse, keeping the file's bytes and
  // every project's.
  for (const ListFileCase& list : FuzzVideoListCases()) {
    for (const FuzzReader reader : {FuzzReader::kVideoShots, FuzzReader::kVideoSet}) {
      if (list.set_only && reader == FuzzReader::kVideoShots) continue;
      const bool set = reader == FuzzReader::kVideoSet;
      FuzzInput input;
      input.kind = list.kind;
      input.reader = reader;
      input.file_name = set ? FuzzVideoSetSeed().file_name : FuzzVideoShotsSeed().file_name;
      input.bytes = list.bytes;
      if (set && input.bytes.find("<Global Transformations>") == std::string::npos) {
        input.bytes += FuzzVideoListTransforms();
      }
      input.expect = FuzzExpectation::kMustRefuse;
      if (list.make_links) {
        input.make_special = [bytes = input.bytes, links = list.make_links](const std::string& path) {
          WriteFileBytes(path, bytes);
          return links(std::filesystem::path(path).parent_path().string());
        };
      }
      fixed.push_back(std::move(input));
    }
  }
  // Numbered pictures written over complete ones until a signal ends the writer, at several
  // moments, with and without a pipe in the place of one picture.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    for (const int delay_ms : {0, 3, 15, 60}) {
      for (const int pipe_at : {-1, 2}) {
        FuzzInput input;
        input.kind = std::string("pictures interrupted by ") + strsignal(signal_number) + " after " +
                     std::to_string(delay_ms) + " ms" + (pipe_at >= 0 ? ", a pipe among them" : "");
        input.reader = FuzzReader::kPictureWriter;
        input.file_name = "frame0.png";
        input.picture_run = {signal_number, delay_ms, pipe_at};
        fixed.push_back(std::move(input));
      }
    }
  }
  FileFuzzRun run(out, err, keep, seeds_folder.path() / kFuzzPictureFolder);
  auto more = [&] {
    return std::chrono::steady_clock::now() < deadline && (max_inputs < 0 || run.Figures().inputs < max_inputs);
  };
  long fixed_done = 0;
  for (const FuzzInput& input : fixed) {
    if (!more()) break;
    run.Load(input);
    ++fixed_done;
  }
  // Then random cuts and edits until the time is up.
  std::mt19937 random(seed);
  long random_done = 0;
  while (more()) {
    const FuzzSeed& s = seeds[random() % seeds.size()];
    FuzzInput input;
    input.file_name = s.file_name;
    input.reader = ReaderOf(s.file_name);
    if (random() % 2 == 0 && s.complete_at > 0) {
      const size_t cut = random() % s.complete_at;
      input.kind = "cut at a byte";
      input.bytes = s.bytes.substr(0, cut);
      input.expect = s.IsCutFile(cut) ? FuzzExpectation::kMustRefuse : FuzzExpectation::kEither;
    } else {
      input.kind = "random edit";
      input.bytes = MutateFuzzBytes(s.bytes, random);
    }
    run.Load(input);
    ++random_done;
  }
  const FileFuzzFigures& f = run.Figures();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(out,
               "file fuzz: %.0f s, %ld inputs (%ld of %zu fixed: tag cuts, special files and "
               "lists of videos; %ld random cuts and edits)\n",
               elapsed, f.inputs, fixed_done, fixed.size(), random_done);
  std::fprintf(out, "  refused %ld, accepted %ld\n", f.refused, f.accepted);
  std::fprintf(out, "  camera exports of accepted projects: %ld written, %ld refused\n", f.exports_written,
               f.exports_refused);
  std::fprintf(out,
               "  crashes %ld, hangs %ld, wrong successes %ld, damaged models %ld, unsound values %ld, "
               "non-finite or stray exports %ld\n",
               f.crashes, f.hangs, f.wrong_successes, f.damaged_models, f.unsound_values, f.bad_exports);
  std::fprintf(out,
               "  picture writes interrupted by a signal %ld; cut pictures or temporaries left "
               "behind %ld\n",
               f.interrupted_writes, f.damaged_outputs);
  return f.Clean() ? 0 : 1;
}

}  // namespace tirn::test
