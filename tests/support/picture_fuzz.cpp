// The picture round of the file fuzz runner: damaged frames through the built tirn-cli track.
#include "support/picture_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "image/picture.h"
#include "support/file_fuzz_children.h"
#include "support/picture_fuzz_forms.h"
#include "support/picture_fuzz_frames.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace tirn::test {
namespace {

constexpr int kFrames = 6;
constexpr double kRunSeconds = 30.0;
// Above the whole sequence's peak: more than any reader of a small damaged frame may take.
constexpr long kMemoryAllowanceKb = 256 * 1024;
constexpr char kEarlierProject[] = "an earlier project\n";
// Files longer than this are not handed to the picture library in this process to compare with.
constexpr uint64_t kLongestTailCompared = uint64_t{256} << 20;

std::string FrameName(int frame, const std::string& ext) { return "frame000" + std::to_string(frame) + "." + ext; }

// A finished tirn-cli run: how it ended, what it printed and its peak resident memory.
struct CliRun {
  bool timed_out = false;
  bool memory_killed = false;
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  long peak_kb = 0;
  std::string out;
  std::string err;
};

long ResidentKb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The running program's own peak resident memory, 0 once it has ended. The peak that wait4 reports
// is no measure of the child: the kernel carries the high-water mark of the memory the child had
// before its exec, a copy of this whole process, into it.
long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Runs the program with its output and errors caught in `streams`, killing it at the time limit
// or once its resident memory passes `memory_cap_kb`.
CliRun RunCli(const std::string& program, const std::vector<std::string>& args, const std::string& streams,
              long memory_cap_kb) {
  std::fflush(nullptr);
  const std::string out_path = streams + "/out", err_path = streams + "/err";
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  CliRun run;
  if (child < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunSeconds);
  int status = 0;
  // Sampled until the child ends: the high-water mark keeps any peak between two samples, and a
  // run too short to be sampled is too short to have taken much.
  while (waitpid(child, &status, WNOHANG) == 0) {
    run.timed_out = std::chrono::steady_clock::now() > deadline;
    run.peak_kb = std::max(run.peak_kb, PeakResidentKb(child));
    run.memory_killed = ResidentKb(child) > memory_cap_kb;
    if (run.timed_out || run.memory_killed) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exited = WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = ReadFileBytes(out_path);
  run.err = ReadFileBytes(err_path);
  return run;
}

// The frames tracked of the run's summary, or -1 when it printed none.
int FramesTracked(const std::string& out) {
  const size_t at = out.find("  frames tracked: ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 18);
}

// One form's sequence: the frames' bytes, for PNG libpng's decoding of each, and how closely an
// accepted frame's pixels must follow the picture library's own decoding of it.
struct FuzzSequence {
  std::string ext;
  std::string form;  // how the frames are stored, e.g. "rows bottom-up"
  std::vector<std::string> frames;
  std::vector<std::string> references;  // libpng's pixels of each frame (PNG only)
  std::vector<Picture> shown;           // the picture library's decoding of each whole frame
  int tolerance = 0;                    // JPEG decoders differ by one level
  FrameVerdict cut_verdict = FrameVerdict::kEither;  // formats whose readers must notice a cut
  std::string Name() const { return form.empty() ? ext : ext + " (" + form + ")"; }
};

struct PictureInput {
  const FuzzSequence* sequence = nullptr;
  int frame = 3;  // the frame damaged
  DamagedFrame damage;
};

class PictureFuzzRun {
 public:
  PictureFuzzRun(std::FILE* out, std::FILE* err, std::string program, std::string keep, PictureFuzzFigures figures)
      : out_(out), err_(err), program_(std::move(program)), keep_(std::move(keep)), figures_(figures) {}

  // The peak memory of a run on the whole sequence, which the limit stands on; false when that
  // run fails.
  bool MeasureBaseline(const FuzzSequence& sequence) {
    ScratchDir folder("tirn-picture-fuzz");
    const std::string first = WriteSequence(folder, sequence, nullptr);
    const CliRun run = RunCli(program_, TrackWords(folder, first), folder.path().string(), 8L << 20);
    figures_.baseline_kb = std::max(figures_.baseline_kb, run.peak_kb);
    if (run.exited && run.exit_code == 0 && FramesTracked(run.out) == kFrames) return true;
    std::fprintf(err_, "the whole %s sequence does not track (exit %d):\n%s\n", sequence.Name().c_str(), run.exit_code,
                 run.err.c_str());
    return false;
  }

  void Run(const PictureInput& input) {
    ScratchDir folder("tirn-picture-fuzz");
    const std::string first = WriteSequence(folder, *input.sequence, &input);
    if (first.empty()) return;  // this machine cannot make the special file
    ++figures_.inputs;
    const long limit_kb = figures_.baseline_kb + kMemoryAllowanceKb;
    const CliRun run = RunCli(program_, TrackWords(folder, first), folder.path().string(), 4 * limit_kb);
    figures_.peak_kb = std::max(figures_.peak_kb, run.peak_kb);
    if (run.timed_out) return Problem(input, ++figures_.hangs, "hang");
    if (run.memory_killed || run.peak_kb > limit_kb) {
      return Problem(input, ++figures_.memory_blowups, "peak memory " + std::to_string(run.peak_kb >> 10) + " MB");
    }
    const bool sanitizer = run.err.find("runtime error:") != std::string::npos ||
                           run.err.find("Sanitizer") != std::string::npos;
    if (!run.exited || sanitizer || (run.exit_code != 0 && run.exit_code != 1)) {
      return Problem(input, ++figures_.crashes,
                     "crash: signal " + std::to_string(run.signal) + ", exit " + std::to_string(run.exit_code) +
                         (sanitizer ? ", a sanitizer report" : ""));
    }
    CheckOutputs(input, run, folder);
    Judge(input, run, folder);
  }

  const PictureFuzzFigures& Figures() const { return figures_; }

 private:
  std::vector<std::string> TrackWords(const ScratchDir& folder, const std::string& first) const {
    return {"track", "--sequence", first, "0", std::to_string(kFrames - 1), "--save", folder.File("out.tir")};
  }

  // The frames (one of them damaged, when `input` is given) in "seq", and an earlier project
  // where the run saves. Returns the first frame's path; empty when the damage cannot be made.
  std::string WriteSequence(const ScratchDir& folder, const FuzzSequence& sequence, const PictureInput* input) {
    std::filesystem::create_directories(folder.path() / "seq");
    WriteFileBytes(folder.File("out.tir"), kEarlierProject);
    for (int k = 0; k < kFrames; ++k) {
      const std::string path = (folder.path() / "seq" / FrameName(k, sequence.ext)).string();
      if (!input || k != input->frame) {
        WriteFileBytes(path, sequence.frames[k]);
        continue;
      }
      const DamagedFrame& damage = input->damage;
      if (damage.make_special) {
        if (!damage.make_special(path)) return "";
        continue;
      }
      WriteFileBytes(path, damage.bytes);
      if (damage.extend_to > damage.bytes.size() && truncate(path.c_str(), static_cast<off_t>(damage.extend_to)) != 0) {
        return "";
      }
    }
    return (folder.path() / "seq" / FrameName(0, sequence.ext)).string();
  }

  // A run that fails leaves the earlier project; no run leaves a temporary.
  void CheckOutputs(const PictureInput& input, const CliRun& run, const ScratchDir& folder) {
    const std::string saved = ReadFileBytes(folder.File("out.tir"));
    if (run.exit_code != 0 && saved != kEarlierProject) {
      Problem(input, ++figures_.damaged_outputs, "a failed run changed the project it was to save");
    }
    for (const std::string& where : {folder.path().string(), folder.File("seq")}) {
      if (const std::string left = LeftoverTemporary(where); !left.empty()) {
        Problem(input, ++figures_.temporaries_left, "a temporary was left: " + left);
      }
    }
  }

  // Whether the damaged frame was taken, whether a line names it, and whether it should have
  // been taken.
  void Judge(const PictureInput& input, const CliRun& run, const ScratchDir& folder) {
    const int k = input.frame;
    const std::string path = (folder.path() / "seq" / FrameName(k, input.sequence->ext)).string();
    const bool named = k == 0 ? run.err.find("cannot read the first picture " + path) != std::string::npos
                              : run.err.find("tirn-cli track: frame " + std::to_string(k) + ": ") != std::string::npos;
    const bool accepted = k == 0 ? !named && FramesTracked(run.out) >= 1 : FramesTracked(run.out) > k;
    FrameVerdict verdict = input.damage.verdict;
    if (verdict == FrameVerdict::kByReference) {
      // What libpng refuses is damaged; what it reads may still be refused by a stricter check.
      const std::string pixels = ReferencePngPixels(input.damage.bytes);
      verdict = pixels.empty() ? FrameVerdict::kMustRefuse : FrameVerdict::kEither;
      if (!accepted && pixels == input.sequence->references[k]) ++figures_.refused_though_libpng_reads;
    }
    accepted ? ++figures_.accepted : ++figures_.refused;
    if (accepted && verdict == FrameVerdict::kMustRefuse) {
      return Problem(input, ++figures_.wrong_successes, "the damaged frame was tracked");
    }
    if (accepted && !input.damage.make_special) {
      if (const std::string wrong = WrongPixels(input, path); !wrong.empty()) {
        return Problem(input, ++figures_.wrong_successes, wrong);
      }
    }
    if (!accepted && !named) return Problem(input, ++figures_.unnamed_refusals, "the run ended without naming the frame");
    if (!accepted && verdict == FrameVerdict::kMustAccept) {
      Problem(input, ++figures_.whole_refused, "a whole picture was refused: " + FirstErrorLine(run.err, path));
    }
  }

  // Why the pixels the reader gives for an accepted damaged frame are not the picture library's
  // own decoding of it (turned as its orientation says), or empty when they are. A frame whose
  // tail is too long to hand to the library here is compared with its whole frame when the tail
  // follows the picture's end, and left alone otherwise.
  std::string WrongPixels(const PictureInput& input, const std::string& path) {
    ++figures_.pixels_compared;
    Picture read, library;
    if (!read.Load(path)) return "tracked, but the reader refuses it here: " + read.LastError();
    if (input.damage.extend_to > kLongestTailCompared) {
      if (input.damage.verdict != FrameVerdict::kMustAccept) return --figures_.pixels_compared, "";
      library = input.sequence->shown[input.frame];
    } else if (std::string why; !LibraryDecoding(path, library, why)) {
      return "tracked, but the picture library refuses it: " + why;
    }
    if (read.Width() != library.Width() || read.Height() != library.Height()) {
      return "read as " + std::to_string(read.Width()) + "x" + std::to_string(read.Height()) + ", the library gives " +
             std::to_string(library.Width()) + "x" + std::to_string(library.Height());
    }
    int worst = 0;
    for (size_t i = 0; i < read.Pixels().size(); ++i) {
      worst = std::max(worst, std::abs(int{read.Pixels()[i]} - int{library.Pixels()[i]}));
    }
    if (worst <= input.sequence->tolerance) return "";
    return "its pixels differ from the picture library's decoding by up to " + std::to_string(worst) + " levels";
  }

  static std::string FirstErrorLine(const std::string& err, const std::string& path) {
    const size_t at = err.find(path);
    if (at == std::string::npos) return "";
    const size_t start = err.rfind('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return err.substr(from, err.find('\n', at) - from);
  }

  void Problem(const PictureInput& input, long count, const std::string& what) {
    std::fprintf(err_, "problem: %s: %s frame %d, %s (%zu bytes%s)\n", what.c_str(), input.sequence->Name().c_str(),
                 input.frame, input.damage.kind.c_str(), input.damage.bytes.size(),
                 input.damage.extend_to > 0 ? ", extended" : "");
    if (keep_.empty() || input.damage.make_special) return;
    std::filesystem::create_directories(keep_);
    WriteFileBytes(keep_ + "/" + std::to_string(count) + "-frame" + std::to_string(input.frame) + "." +
                       input.sequence->ext,
                   input.damage.bytes);
  }

  std::FILE* out_;
  std::FILE* err_;
  std::string program_;
  std::string keep_;
  PictureFuzzFigures figures_;
};

// The tirn-cli of the build tree this runner belongs to (tests/ and cli/ are siblings).
std::string BuiltCliProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "cli" / "tirn-cli").string();
}

// How one form stores a frame: its extension, what it holds, and how it is written.
struct FrameForm {
  const char* ext;
  const char* form;
  std::function<bool(const Picture& shown, const std::string& path, std::string& why)> write;
  int tolerance = 0;
  FrameVerdict cut_verdict = FrameVerdict::kEither;
  bool lossless = true;  // whole frames read exactly like the PNG
};

std::vector<FrameForm> FrameForms() {
  auto saved = [](int quality) {
    return [quality](const Picture& shown, const std::string& path, std::string& why) {
      return shown.Save(path, quality) || (why = shown.LastError(), false);
    };
  };
  auto bytes = [](std::function<std::string(const Picture&)> make) {
    return [make](const Picture& shown, const std::string& path, std::string&) {
      WriteFileBytes(path, make(shown));
      return true;
    };
  };
  auto turned = [](int orientation) {
    return [orientation](const Picture& shown, const std::string& path, std::string& why) {
      return WriteWithOrientation(shown, path, orientation, why);
    };
  };
  const FrameVerdict refuse = FrameVerdict::kMustRefuse;
  return {
      {"png", "", saved(95)},
      {"jpg", "", saved(95), 1, refuse, false},
      {"tga", "rows bottom-up", bytes([](const Picture& p) { return TgaBytes(p, RowOrder::kBottomUp); })},
      {"tga", "rows top-down", bytes([](const Picture& p) { return TgaBytes(p, RowOrder::kTopDown); })},
      {"bmp", "rows bottom-up", bytes([](const Picture& p) { return BmpBytes(p, RowOrder::kBottomUp); })},
      {"bmp", "rows top-down", bytes([](const Picture& p) { return BmpBytes(p, RowOrder::kTopDown); })},
      {"ppm", "binary", bytes([](const Picture& p) { return PnmBytes(p, '6'); }), 0, refuse},
      {"tif", "orientation 6", turned(6), 0, refuse},
      {"jpg", "orientation 8", turned(8), 1, refuse, false},
      // A cut text file may still hold every sample, the last one shortened.
      {"ppm", "text", bytes([](const Picture& p) { return PnmBytes(p, '3'); })},
      {"dpx", "", saved(95), 0, refuse},
      {"exr", "", saved(95)},
      {"gif", "", saved(95), 0, FrameVerdict::kEither, false},
      {"ico", "", saved(95)},
      {"jp2", "", saved(95), 0, FrameVerdict::kEither, false},
  };
}

// Renders the sequence once and writes it in every form; every whole frame must read like the
// PNG, or for lossy forms like the picture library's own decoding.
bool MakeSequences(std::vector<FuzzSequence>& sequences, PictureFuzzFigures& figures, std::FILE* err) {
  ScratchDir folder("tirn-picture-fuzz-seeds");
  const std::string pictures = folder.File("png");
  if (kit::RunSceneToolQuietly({"--frames", std::to_string(kFrames), "--size", "160x90", "orbit", pictures}) != 0) {
    std::fprintf(err, "the sequence cannot be rendered\n");
    return false;
  }
  std::vector<Picture> shown(kFrames);
  std::vector<std::string> png_bytes;
  for (int k = 0; k < kFrames; ++k) {
    const std::string path = pictures + "/" + FrameName(k, "png");
    png_bytes.push_back(ReadFileBytes(path));
    if (!shown[k].Load(path)) return std::fprintf(err, "%s\n", shown[k].LastError().c_str()), false;
  }
  for (const FrameForm& form : FrameForms()) {
    FuzzSequence sequence{form.ext, form.form, {}, {}, {}, form.tolerance, form.cut_verdict};
    for (int k = 0; k < kFrames; ++k) {
      const std::string path = folder.File(std::to_string(sequences.size()) + "-" + FrameName(k, form.ext));
      std::string why;
      if (std::string(form.ext) == "png" && form.form[0] == '\0') {
        WriteFileBytes(path, png_bytes[k]);
        sequence.references.push_back(ReferencePngPixels(png_bytes[k]));
      } else if (!form.write(shown[k], path, why)) {
        std::fprintf(err, "frame %d cannot be written as %s: %s\n", k, sequence.Name().c_str(), why.c_str());
        return false;
      }
      sequence.frames.push_back(ReadFileBytes(path));
      Picture read, library;
      if (!read.Load(path)) {
        std::fprintf(err, "problem: a whole %s frame is refused: %s\n", sequence.Name().c_str(), read.LastError().c_str());
        ++figures.whole_misread;
        library = shown[k];
      } else if (!form.lossless && !LibraryDecoding(path, library, why)) {
        std::fprintf(err, "the picture library refuses a whole %s frame: %s\n", sequence.Name().c_str(), why.c_str());
        return false;
      }
      const Picture& expected = form.lossless ? shown[k] : library;
      int worst = read.Width() == expected.Width() && read.Height() == expected.Height() ? 0 : 256;
      for (size_t i = 0; worst < 256 && i < read.Pixels().size(); ++i) {
        worst = std::max(worst, std::abs(int{read.Pixels()[i]} - int{expected.Pixels()[i]}));
      }
      if (worst > form.tolerance) {
        std::fprintf(err, "problem: a whole %s frame reads unlike the %s (up to %d levels apart, or turned)\n",
                     sequence.Name().c_str(), form.lossless ? "PNG" : "picture library's decoding", worst);
        ++figures.whole_misread;
      }
      sequence.shown.push_back(form.lossless ? shown[k] : library);
    }
    sequences.push_back(std::move(sequence));
  }
  return true;
}

// The damage of a frame of the sequence: PNG and JPEG have edits of their own.
std::vector<DamagedFrame> FixedDamage(const FuzzSequence& sequence, const std::string& bytes) {
  if (sequence.ext == "png") return FixedPngDamage(bytes);
  if (sequence.ext == "jpg" && sequence.form.empty()) return FixedJpegDamage(bytes);
  return FixedOtherDamage(bytes, sequence.cut_verdict);
}
DamagedFrame RandomDamage(const FuzzSequence& sequence, const std::string& bytes, std::mt19937& random) {
  if (sequence.ext == "png") return RandomPngDamage(bytes, random);
  if (sequence.ext == "jpg" && sequence.form.empty()) return RandomJpegDamage(bytes, random);
  return RandomOtherDamage(bytes, sequence.cut_verdict, random);
}

}  // namespace

int RunPictureFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  FuzzRunOptions options;
  options.seed = 20261215;
  std::string program = BuiltCliProgram();
  if (!ParseFuzzRunOptions(args, &options, &program,
                           "usage: tirn-file-fuzz pictures [SECONDS] [--seed N] [--inputs N] "
                           "[--keep FOLDER] [--cli PROGRAM]",
                           err)) {
    return 2;
  }
  const double seconds = options.seconds;
  const uint32_t seed = options.seed;
  const long max_inputs = options.max_inputs;
  const std::string keep = options.keep;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  std::vector<FuzzSequence> sequences;
  PictureFuzzFigures whole_figures;
  if (!MakeSequences(sequences, whole_figures, err)) return 1;
  PictureFuzzRun run(out, err, program, keep, whole_figures);
  for (FuzzSequence& sequence : sequences) {
    if (!run.MeasureBaseline(sequence)) return 1;
  }
  auto more = [&] {
    return std::chrono::steady_clock::now() < deadline && (max_inputs < 0 || run.Figures().inputs < max_inputs);
  };
  // The fixed inputs first, for the fourth and the first frame, the forms taken in turn so that a
  // bounded round reaches every form; then random ones.
  std::vector<std::vector<PictureInput>> fixed_by_form;
  size_t fixed_count = 0;
  for (const FuzzSequence& sequence : sequences) {
    std::vector<PictureInput>& inputs = fixed_by_form.emplace_back();
    for (const int frame : {3, 0}) {
      for (DamagedFrame& damage : FixedDamage(sequence, sequence.frames[frame])) {
        inputs.push_back({&sequence, frame, std::move(damage)});
      }
    }
    fixed_count += inputs.size();
  }
  long fixed_done = 0, random_done = 0;
  for (size_t i = 0; more() && static_cast<size_t>(fixed_done) < fixed_count; ++i) {
    for (const std::vector<PictureInput>& inputs : fixed_by_form) {
      if (i >= inputs.size() || !more()) continue;
      run.Run(inputs[i]);
      ++fixed_done;
    }
  }
  std::mt19937 random(seed);
  while (more()) {
    const FuzzSequence& sequence = sequences[random() % sequences.size()];
    const int frame = random() % 4 == 0 ? 0 : 3;
    run.Run({&sequence, frame, RandomDamage(sequence, sequence.frames[frame], random)});
    ++random_done;
  }
  const PictureFuzzFigures& f = run.Figures();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(out, "picture fuzz: %.0f s, %zu forms, %ld inputs (%ld of %zu fixed; %ld random cuts and edits)\n",
               elapsed, sequences.size(), f.inputs, fixed_done, fixed_count, random_done);
  std::fprintf(out, "  damaged frame tracked %ld, refused %ld (%ld of them read whole by libpng's own reader)\n",
               f.accepted, f.refused, f.refused_though_libpng_reads);
  std::fprintf(out,
               "  crashes %ld, hangs %ld, wrong successes %ld (pixels of %ld compared with the library's), "
               "unnamed refusals %ld, whole pictures refused %ld, whole frames misread %ld\n",
               f.crashes, f.hangs, f.wrong_successes, f.pixels_compared, f.unnamed_refusals, f.whole_refused,
               f.whole_misread);
  std::fprintf(out, "  memory: whole sequence %ld MB, largest run %ld MB, past the limit %ld\n", f.baseline_kb >> 10,
               f.peak_kb >> 10, f.memory_blowups);
  std::fprintf(out, "  projects changed by a failed run %ld, temporaries left %ld\n", f.damaged_outputs,
               f.temporaries_left);
  return f.Clean() ? 0 : 1;
}

}  // namespace tirn::test
