// The picture round of the file fuzz runner: damaged frames through the built tirn-cli track.
#include "support/picture_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "image/picture.h"
#include "support/file_fuzz_children.h"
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
  rusage usage {};
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    run.timed_out = std::chrono::steady_clock::now() > deadline;
    run.memory_killed = ResidentKb(child) > memory_cap_kb;
    if (run.timed_out || run.memory_killed) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.peak_kb = usage.ru_maxrss;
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

// One format's sequence: the frames' bytes, and for PNG libpng's decoding of each.
struct FuzzSequence {
  std::string ext;
  std::vector<std::string> frames;
  std::vector<std::string> references;  // libpng's pixels of each frame (PNG only)
};

struct PictureInput {
  const FuzzSequence* sequence = nullptr;
  int frame = 3;  // the frame damaged
  DamagedFrame damage;
};

class PictureFuzzRun {
 public:
  PictureFuzzRun(std::FILE* out, std::FILE* err, std::string program, std::string keep)
      : out_(out), err_(err), program_(std::move(program)), keep_(std::move(keep)) {}

  // The peak memory of a run on the whole sequence, which the limit stands on; false when that
  // run fails.
  bool MeasureBaseline(const FuzzSequence& sequence) {
    ScratchDir folder("tirn-picture-fuzz");
    const std::string first = WriteSequence(folder, sequence, nullptr);
    const CliRun run = RunCli(program_, TrackWords(folder, first), folder.path().string(), 8L << 20);
    figures_.baseline_kb = std::max(figures_.baseline_kb, run.peak_kb);
    if (run.exited && run.exit_code == 0 && FramesTracked(run.out) == kFrames) return true;
    std::fprintf(err_, "the whole %s sequence does not track (exit %d):\n%s\n", sequence.ext.c_str(), run.exit_code,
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
    if (!accepted && !named) return Problem(input, ++figures_.unnamed_refusals, "the run ended without naming the frame");
    if (!accepted && verdict == FrameVerdict::kMustAccept) {
      Problem(input, ++figures_.whole_refused, "a whole picture was refused: " + FirstErrorLine(run.err, path));
    }
  }

  static std::string FirstErrorLine(const std::string& err, const std::string& path) {
    const size_t at = err.find(path);
    if (at == std::string::npos) return "";
    const size_t start = err.rfind('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return err.substr(from, err.find('\n', at) - from);
  }

  void Problem(const PictureInput& input, long count, const std::string& what) {
    std::fprintf(err_, "problem: %s: %s frame %d, %s (%zu bytes%s)\n", what.c_str(), input.sequence->ext.c_str(),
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

// Renders the sequence once and writes it as PNG and as JPEG.
bool MakeSequences(std::vector<FuzzSequence>& sequences, std::FILE* err) {
  ScratchDir folder("tirn-picture-fuzz-seeds");
  const std::string pictures = folder.File("png");
  if (kit::RunSceneToolQuietly({"--frames", std::to_string(kFrames), "--size", "160x90", "orbit", pictures}) != 0) {
    std::fprintf(err, "the sequence cannot be rendered\n");
    return false;
  }
  FuzzSequence png{"png", {}, {}}, jpeg{"jpg", {}, {}};
  for (int k = 0; k < kFrames; ++k) {
    const std::string path = pictures + "/" + FrameName(k, "png");
    png.frames.push_back(ReadFileBytes(path));
    png.references.push_back(ReferencePngPixels(png.frames.back()));
    Picture picture;
    const std::string jpeg_path = folder.File(FrameName(k, "jpg"));
    if (!picture.Load(path) || !picture.Save(jpeg_path, 95)) {
      std::fprintf(err, "frame %d cannot be written as JPEG: %s\n", k, picture.LastError().c_str());
      return false;
    }
    jpeg.frames.push_back(ReadFileBytes(jpeg_path));
  }
  sequences = {png, jpeg};
  return true;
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
  if (!MakeSequences(sequences, err)) return 1;
  PictureFuzzRun run(out, err, program, keep);
  for (FuzzSequence& sequence : sequences) {
    if (!run.MeasureBaseline(sequence)) return 1;
  }
  auto more = [&] {
    return std::chrono::steady_clock::now() < deadline && (max_inputs < 0 || run.Figures().inputs < max_inputs);
  };
  // The fixed inputs first, for the first and the fourth frame, then random ones.
  std::vector<PictureInput> fixed;
  for (const FuzzSequence& sequence : sequences) {
    for (const int frame : {3, 0}) {
      const std::string& bytes = sequence.frames[frame];
      for (DamagedFrame& damage : sequence.ext == "png" ? FixedPngDamage(bytes) : FixedJpegDamage(bytes)) {
        fixed.push_back({&sequence, frame, std::move(damage)});
      }
    }
  }
  long fixed_done = 0, random_done = 0;
  for (const PictureInput& input : fixed) {
    if (!more()) break;
    run.Run(input);
    ++fixed_done;
  }
  std::mt19937 random(seed);
  while (more()) {
    const FuzzSequence& sequence = sequences[random() % sequences.size()];
    const int frame = random() % 4 == 0 ? 0 : 3;
    const std::string& bytes = sequence.frames[frame];
    run.Run({&sequence, frame,
             sequence.ext == "png" ? RandomPngDamage(bytes, random) : RandomJpegDamage(bytes, random)});
    ++random_done;
  }
  const PictureFuzzFigures& f = run.Figures();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(out, "picture fuzz: %.0f s, %ld inputs (%ld of %zu fixed; %ld random cuts and edits)\n", elapsed,
               f.inputs, fixed_done, fixed.size(), random_done);
  std::fprintf(out, "  damaged frame tracked %ld, refused %ld (%ld of them read whole by libpng's own reader)\n",
               f.accepted, f.refused, f.refused_though_libpng_reads);
  std::fprintf(out,
               "  crashes %ld, hangs %ld, wrong successes %ld, unnamed refusals %ld, whole pictures refused %ld\n",
               f.crashes, f.hangs, f.wrong_successes, f.unnamed_refusals, f.whole_refused);
  std::fprintf(out, "  memory: whole sequence %ld MB, largest run %ld MB, past the limit %ld\n", f.baseline_kb >> 10,
               f.peak_kb >> 10, f.memory_blowups);
  std::fprintf(out, "  projects changed by a failed run %ld, temporaries left %ld\n", f.damaged_outputs,
               f.temporaries_left);
  return f.Clean() ? 0 : 1;
}

}  // namespace tirn::test
