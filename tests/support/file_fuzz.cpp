// A time-bounded run of damaged and special files through the readers of outside files.
#include "support/file_fuzz.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "model/general_parameter.h"
#include "model/track_linker.h"
#include "support/child_process.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace tirn::test {
namespace {

// What the runner knows of an input: whether a reader must refuse it.
enum class FuzzExpectation { kMustRefuse, kEither };

enum class FuzzReader { kProject, kTracks, kSettings };

struct FuzzInput {
  std::string kind;  // for the figures and the problem lines
  FuzzReader reader = FuzzReader::kProject;
  std::string file_name;  // the extension chooses the project format
  std::string bytes;      // written as a regular file unless make_special is set
  std::function<bool(const std::string& path)> make_special;
  FuzzExpectation expect = FuzzExpectation::kEither;
};

// Child exit codes.
constexpr int kFuzzRefused = 0;
constexpr int kFuzzAccepted = 1;
constexpr int kFuzzRefusedChangedModel = 3;
constexpr int kFuzzAcceptedBrokenModel = 4;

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

// Runs in the child: loads the file into a model that already holds a project.
int LoadInFuzzChild(const FuzzInput& input, const std::string& path, const std::string& folder) {
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  RecordedPrompts prompts;
  if (input.reader == FuzzReader::kSettings) {
    std::filesystem::current_path(folder);
    GeneralParameter settings("fuzz-settings-out", "=");
    settings.Load(path);
    return settings.Entries().empty() ? kFuzzRefused : kFuzzAccepted;
  }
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
  return FuzzModelIsWhole(*model) ? kFuzzAccepted : kFuzzAcceptedBrokenModel;
}

struct FuzzSeed {
  std::string file_name;
  std::string bytes;
  // Bytes that a complete file needs: a strict prefix shorter than this is a cut file.
  size_t complete_at = 0;
  bool is_text_project = false;
};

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
  seeds.push_back({"params", "Bar Width=200\nShow Grid=1\nzoom=1.5\n", 0, false});
  return seeds;
}

FuzzReader ReaderOf(const std::string& file_name) {
  if (file_name == "params") return FuzzReader::kSettings;
  if (file_name == "tracks.txt") return FuzzReader::kTracks;
  return FuzzReader::kProject;
}

// Cuts before and after every line of a text project that holds a tag.
void AddTagCuts(const FuzzSeed& seed, std::vector<FuzzInput>& inputs) {
  for (size_t at = 0; at < seed.bytes.size();) {
    const size_t end = seed.bytes.find('\n', at);
    const size_t next = end == std::string::npos ? seed.bytes.size() : end + 1;
    if (seed.bytes[at] == '<') {
      for (const size_t cut : {at, next}) {
        if (cut >= seed.complete_at) continue;
        inputs.push_back({"cut at a tag", FuzzReader::kProject, seed.file_name, seed.bytes.substr(0, cut), {},
                          FuzzExpectation::kMustRefuse});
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
    for (const char* name : {"special.tir", "special.tirb", "special.TIRB", "tracks.txt", "params"}) {
      // The settings file is written back when its store goes: never next to a real device.
      if (std::string(name) == "params" && std::string(kind).find("/dev/") != std::string::npos) continue;
      inputs.push_back({std::string(kind), ReaderOf(name), name, "", make, FuzzExpectation::kMustRefuse});
    }
  }
  return inputs;
}

class FileFuzzRun {
 public:
  FileFuzzRun(std::FILE* out, std::FILE* err, std::string keep) : out_(out), err_(err), keep_(std::move(keep)) {}

  void Load(const FuzzInput& input) {
    ScratchDir folder("tirn-file-fuzz");
    const std::string path = folder.File(input.file_name);
    if (input.make_special) {
      if (!input.make_special(path)) return;  // this machine cannot make it
    } else {
      WriteFileBytes(path, input.bytes);
    }
    ++figures_.inputs;
    const ChildResult result = RunInChild([&] { return LoadInFuzzChild(input, path, folder.path().string()); }, 10.0);
    if (result.timed_out) return Problem(input, ++figures_.hangs, "hang");
    if (!result.exited) return Problem(input, ++figures_.crashes, "crash, signal " + std::to_string(result.signal));
    switch (result.exit_code) {
      case kFuzzRefused:
        ++figures_.refused;
        return;
      case kFuzzAccepted:
        ++figures_.accepted;
        if (input.expect == FuzzExpectation::kMustRefuse) Problem(input, ++figures_.wrong_successes, "accepted");
        return;
      case kFuzzRefusedChangedModel:
        return Problem(input, ++figures_.damaged_models, "refused but the model changed");
      case kFuzzAcceptedBrokenModel:
        return Problem(input, ++figures_.damaged_models, "accepted into a broken model");
      default:
        return Problem(input, ++figures_.crashes, "exit code " + std::to_string(result.exit_code));
    }
  }

  const FileFuzzFigures& Figures() const { return figures_; }

 private:
  void Problem(const FuzzInput& input, long count, const std::string& what) {
    std::fprintf(err_, "problem: %s: %s (%s, %zu bytes)\n", what.c_str(), input.kind.c_str(),
                 input.file_name.c_str(), input.bytes.size());
    if (keep_.empty() || input.make_special) return;
    std::filesystem::create_directories(keep_);
    WriteFileBytes(keep_ + "/" + std::to_string(count) + "-" + input.file_name, input.bytes);
  }

  std::FILE* out_;
  std::FILE* err_;
  std::string keep_;
  FileFuzzFigures figures_;
};

// One random edit of the kinds a half-written, merged or hand-edited file shows.
std::string MutateFuzzBytes(std::string bytes, std::mt19937& random) {
  auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  static const char* const kNumbers[] = {"-1", "0", "2147483647", "-2147483648", "99999999999",
                                         "1e308", "1e999", "nan", "inf", "1.#INF00", "-0"};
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
        bytes.replace(digit, (end == std::string::npos ? bytes.size() : end) - digit, kNumbers[pick(11)]);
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
  double seconds = 60.0;
  uint32_t seed = 20261214;
  std::string keep;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--seed" && i + 1 < args.size()) {
      seed = static_cast<uint32_t>(std::stoul(args[++i]));
    } else if (args[i] == "--keep" && i + 1 < args.size()) {
      keep = args[++i];
    } else if (!args[i].empty() && std::isdigit(static_cast<unsigned char>(args[i][0]))) {
      seconds = std::stod(args[i]);
    } else {
      std::fprintf(err, "usage: tirn-file-fuzz [SECONDS] [--seed N] [--keep FOLDER]\n");
      return 2;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  ScratchDir seeds_folder("tirn-file-fuzz-seeds");
  const std::vector<FuzzSeed> seeds = MakeFuzzSeeds(seeds_folder);

  // The fixed inputs first: every tag cut of every text project and every special file.
  std::vector<FuzzInput> fixed = MakeSpecialInputs(seeds_folder);
  for (const FuzzSeed& s : seeds) {
    if (s.is_text_project) AddTagCuts(s, fixed);
  }
  FileFuzzRun run(out, err, keep);
  long fixed_done = 0;
  for (const FuzzInput& input : fixed) {
    if (std::chrono::steady_clock::now() > deadline) break;
    run.Load(input);
    ++fixed_done;
  }
  // Then random cuts and edits until the time is up.
  std::mt19937 random(seed);
  long random_done = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const FuzzSeed& s = seeds[random() % seeds.size()];
    FuzzInput input;
    input.file_name = s.file_name;
    input.reader = ReaderOf(s.file_name);
    if (random() % 2 == 0 && s.complete_at > 0) {
      const size_t cut = random() % s.complete_at;
      input.kind = "cut at a byte";
      input.bytes = s.bytes.substr(0, cut);
      input.expect = FuzzExpectation::kMustRefuse;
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
               "file fuzz: %.0f s, %ld inputs (%ld of %zu fixed: tag cuts and special files; %ld "
               "random cuts and edits)\n",
               elapsed, f.inputs, fixed_done, fixed.size(), random_done);
  std::fprintf(out, "  refused %ld, accepted %ld\n", f.refused, f.accepted);
  std::fprintf(out, "  crashes %ld, hangs %ld, wrong successes %ld, damaged models %ld\n", f.crashes,
               f.hangs, f.wrong_successes, f.damaged_models);
  return f.Clean() ? 0 : 1;
}

}  // namespace tirn::test
