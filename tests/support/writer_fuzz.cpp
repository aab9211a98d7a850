// The full-disk round of the file fuzz runner: tirn-cli's picture writers under a file-size limit.
#include "support/writer_fuzz.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/file_fuzz_children.h"
#include "support/quiet_output.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "support/track_merge_kit.h"
#include "tracking/match_linker.h"

namespace tirn::test {
namespace {

// Checks that tirn-cli leaves its output files intact when a write fails part way. RunWriterFuzz
// renders one scene, has MeasureBaseline run each command and format without a limit, and then
// gives WriterFuzzRun::Run a case and a byte limit until time or the input cap runs out. The
// baseline must come first, because the limits are derived from the picture sizes it stores. Run
// plants known bytes at the output paths, starts the program through RunUnderLimit and judges exit
// code, standard error and files. The findings gather in one WriterFuzzFigures, which also decides
// the exit code.
constexpr int kShotFrames = 8;
constexpr int kShotWidth = 160;
constexpr int kShotHeight = 90;
// Wall-clock allowance for one child, the baseline runs included; past it the child is killed and
// the run counts as timed out.
constexpr double kWriterRunSeconds = 60.0;

// One picture writer of tirn-cli and the format it writes.
struct WriterCase {
  std::string command;  // stabilise, similarity-map or merge-tracks
  std::string ext;
};

// A finished run: how it ended and its standard error.
struct LimitedRun {
  // If the pipe or the fork fails, the defaults are returned as they stand. With `exited` false,
  // Run then counts a crash and MeasureBaseline fails.
  bool timed_out = false;
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string err;
};

// Runs the program in a child whose files may grow to `limit` bytes at most, SIGXFSZ ignored (a
// write past the limit then fails with EFBIG, as one on a full disk fails with ENOSPC). Standard
// error comes back through a pipe, which the limit does not touch; standard output is dropped.
LimitedRun RunUnderLimit(const std::string& program, const std::vector<std::string>& args, rlim_t limit) {
  std::fflush(nullptr);
  LimitedRun run;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    close(err_pipe[0]);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // An ignored signal stays ignored across execv, and so does the file-size limit set next. With
    // the default action SIGXFSZ would end the program before it could report the failed write.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fsize{limit, limit};
    // Soft and hard limit are both set, so an unprivileged program cannot raise its own limit
    // again.
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(127);
    // execv wants writable, null-terminated strings, hence the copy. The pointers are collected
    // only after the program name is inserted, since a later insertion could move the strings and
    // leave argv dangling.
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the destructors and exit handlers copied from the
    // parent, and 127 is neither 0 nor 1, so Run reports it as a crash.
    _exit(127);
  }
  // The parent must give up its copy of the write end. Otherwise read would never see the end of
  // the stream and each run would last until the deadline.
  close(err_pipe[1]);
  if (child < 0) {
    close(err_pipe[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWriterRunSeconds);
  int status = 0;
  bool open_pipe = true;
  // Drains the pipe until its end and only then asks for the exit status. Waiting for the child
  // first could hang both sides, as a child that fills the pipe blocks until somebody reads. The
  // 50 ms poll and the 5 ms sleep keep the deadline check coming round.
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This wait may block, because SIGKILL cannot be caught; it also reaps the child so that no
      // zombie stays behind.
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    if (open_pipe) {
      pollfd wait_for{err_pipe[0], POLLIN, 0};
      if (poll(&wait_for, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
        if (got > 0) run.err.append(buffer, static_cast<size_t>(got));
        // Zero bytes mean the write end is closed everywhere. An interrupted or empty read is
        // tried again, and other errors end the reading.
        open_pipe = got != 0 && !(got < 0 && errno != EINTR && errno != EAGAIN);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!open_pipe && waitpid(child, &status, WNOHANG) == child) break;
  }
  close(err_pipe[0]);
  // After a timeout the status only shows the SIGKILL sent above, so it is not passed on as the
  // program's own signal.
  run.exited = !run.timed_out && WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = !run.timed_out && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

// The tirn-cli of the build tree this runner belongs to (tests/ and cli/ are siblings).
std::string WriterFuzzCliProgram() {
  std::error_code error;
  // For /b/tests/runner this gives /b/cli/tirn-cli. If the link cannot be read, `self` is empty
  // and the result is the relative path cli/tirn-cli.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "cli" / "tirn-cli").string();
}

// The solved shot and a copy of its project whose tracks carry one descriptor per scene point
// (for merge-tracks).
bool MakeWriterFuzzScene(const ScratchDir& scene, std::FILE* err) {
  if (kit::RunSceneToolQuietly({"--frames", std::to_string(kShotFrames), "--size",
                                std::to_string(kShotWidth) + "x" + std::to_string(kShotHeight), "--supersampling", "1",
                                "--project", scene.File("solved.tir"), "truck", scene.File("pictures")}) != 0) {
    std::fprintf(err, "the shot cannot be rendered\n");
    return false;
  }
  CurrentDirectoryGuard restore;
  InstallMatchLinkerFactory();
  bool saved = false;
  {
    // The inner block destroys the model before the linker factory is taken away again below.
    CameraMotion model;
    model.Initialize();
    QuietOutput quiet;
    if (model.LoadProject(scene.File("solved.tir"), true)) {
      std::map<std::tuple<double, double, double>, int> ids;
      std::vector<int> points;
      for (const MatchSet* track : model.linker->all_tracks) {
        const auto key = std::make_tuple(track->X, track->Y, track->Z);
        // Numbers the scene points in order of first appearance. emplace keeps an existing entry,
        // so tracks at P, P, Q get 0, 0, 1. Only exactly equal coordinates count as one point.
        // `points` must stay in the order of all_tracks, because AttachPointDescriptors indexes it
        // that way.
        points.push_back(ids.emplace(key, static_cast<int>(ids.size())).first->second);
      }
      kit::AttachPointDescriptors(&model, points, 0.02, 9);
      saved = model.SaveProject(scene.File("described.tir"));
    }
  }
  SetTrackLinkerFactory(nullptr);
  if (!saved) std::fprintf(err, "the project with descriptors cannot be made\n");
  return saved;
}

// Runs the cases and keeps the figures. It holds the scene folder by reference, so that folder
// must outlive it.
class WriterFuzzRun {
 public:
  WriterFuzzRun(std::FILE* out, std::FILE* err, std::string program, std::string keep, const ScratchDir& scene)
      : out_(out), err_(err), program_(std::move(program)), keep_(std::move(keep)), scene_(scene) {}

  // A run without a limit, which must write every picture; records the pictures' sizes.
  bool MeasureBaseline(const WriterCase& c) {
    ScratchDir folder("tirn-writer-fuzz");
    const LimitedRun run = RunUnderLimit(program_, Words(c, folder), RLIM_INFINITY);
    // One incomplete picture sets `smallest` to 0, and std::min then keeps it there, so a single
    // bad picture of a sequence fails the whole baseline.
    size_t smallest = SIZE_MAX, largest = 0;
    for (const std::string& picture : Pictures(c, folder)) {
      const size_t size = ReadFileBytes(picture).size();
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      if (!IsCompletePicture(c, picture)) smallest = 0;
    }
    if (!run.exited || run.exit_code != 0 || smallest == 0) {
      std::fprintf(err_, "%s into .%s does not write its pictures without a limit (exit %d):\n%s\n",
                   c.command.c_str(), c.ext.c_str(), run.exit_code, run.err.c_str());
      return false;
    }
    sizes_[Key(c)] = {smallest, largest};
    return true;
  }

  // Throws std::out_of_range for a case that MeasureBaseline has not recorded.
  std::pair<size_t, size_t> PictureSizes(const WriterCase& c) const { return sizes_.at(Key(c)); }

  // One run can add to several figures: after a crash the pictures, the temporaries and the exit
  // code are still checked. Only a hang ends the checks at once.
  void Run(const WriterCase& c, rlim_t limit) {
    ScratchDir folder("tirn-writer-fuzz");
    const std::vector<std::string> pictures = Pictures(c, folder);
    // The runner writes these itself, outside the child's limit. Afterwards a picture equal to
    // these bytes was left alone, and one that differs must be a complete new picture.
    for (const std::string& picture : pictures) WriteFileBytes(picture, EarlierBytes(picture));
    WriteFileBytes(folder.File("merged.tir"), EarlierBytes("merged.tir"));
    ++figures_.inputs;
    const LimitedRun run = RunUnderLimit(program_, Words(c, folder), limit);
    if (run.timed_out) return Problem(c, limit, run, ++figures_.hangs, "hang");
    // The text is searched as well as the exit code, because a sanitizer can report an error and
    // still let the program end with 0 or 1.
    const bool sanitizer =
        run.err.find("runtime error:") != std::string::npos || run.err.find("Sanitizer") != std::string::npos;
    if (!run.exited || sanitizer || (run.exit_code != 0 && run.exit_code != 1)) {
      Problem(c, limit, run, ++figures_.crashes,
              "crash: signal " + std::to_string(run.signal) + ", exit " + std::to_string(run.exit_code) +
                  (sanitizer ? ", a sanitizer report" : ""));
    }
    int kept = 0;
    for (const std::string& picture : pictures) {
      if (ReadFileBytes(picture) == EarlierBytes(picture)) {
        ++kept;
      } else if (!IsCompletePicture(c, picture)) {
        Problem(c, limit, run, ++figures_.damaged_outputs, "a cut picture replaced the earlier one: " + picture);
      }
    }
    if (const std::string left = LeftoverTemporary(folder.path().string()); !left.empty()) {
      Problem(c, limit, run, ++figures_.temporaries_left, "a temporary was left: " + left);
    }
    if (run.exited && run.exit_code == 0) {
      if (kept > 0) return Problem(c, limit, run, ++figures_.wrong_successes, "exit 0 with a picture not written");
      ++figures_.succeeded;
    } else if (run.exited && run.exit_code == 1) {
      ++figures_.failed;
      const std::string named = "tirn-cli " + c.command + ": cannot ";
      // The first newline must be the last character, so "a\nb\n" fails with its first newline at
      // 1 and not 3. The empty check is needed: for an empty string find gives npos, and size() -
      // 1 wraps round to that same value.
      const bool one_line = !run.err.empty() && run.err.find('\n') == run.err.size() - 1;
      // rfind with position 0 tests only the start of the string, so nothing may precede the
      // message.
      const bool names_a_file = run.err.rfind(named + "write " + folder.path().string() + "/", 0) == 0 ||
                                run.err.rfind(named + "save " + folder.path().string() + "/", 0) == 0;
      if (!one_line || !names_a_file) {
        Problem(c, limit, run, ++figures_.unclear_failures, "the failure is not one line naming the file");
      }
    }
  }

  const WriterFuzzFigures& Figures() const { return figures_; }

 private:
  static std::string Key(const WriterCase& c) { return c.command + "." + c.ext; }

  // Both plants and recognises the earlier file. The name is part of the text, so z0003.png holds
  // 22 bytes that differ from those of z0004.png.
  static std::string EarlierBytes(const std::string& path) {
    return "the earlier " + std::filesystem::path(path).filename().string() + "\n";
  }

  // Must name the same files as Pictures. A new command needs a branch in both: an unknown one
  // falls through to merge-tracks here but to the frame sequence there.
  std::vector<std::string> Words(const WriterCase& c, const ScratchDir& folder) const {
    if (c.command == "stabilise") {
      return {"stabilise", scene_.File("solved.tir"), folder.File("z0000." + c.ext), "--model", "homography"};
    }
    if (c.command == "similarity-map") {
      return {"similarity-map", scene_.File("solved.tir"), folder.File("map." + c.ext), "--kind", "sequential"};
    }
    return {"merge-tracks", scene_.File("described.tir"), "--save", folder.File("merged.tir"), "--check-image",
            folder.File("check." + c.ext)};
  }

  static std::vector<std::string> Pictures(const WriterCase& c, const ScratchDir& folder) {
    if (c.command == "similarity-map") return {folder.File("map." + c.ext)};
    if (c.command == "merge-tracks") return {folder.File("check." + c.ext)};
    std::vector<std::string> pictures;
    // The fixed "z000" leaves room for one digit, so kShotFrames may be 10 at most.
    for (int k = 0; k < kShotFrames; ++k) pictures.push_back(folder.File("z000" + std::to_string(k) + "." + c.ext));
    return pictures;
  }

  // Reads whole at the size the writer makes: a frame, or one pixel per pair of frames.
  static bool IsCompletePicture(const WriterCase& c, const std::string& path) {
    Picture picture;
    if (!picture.Load(path)) return false;
    return c.command == "stabilise" ? picture.Width() == kShotWidth && picture.Height() == kShotHeight
                                    : picture.Width() == kShotFrames && picture.Height() == kShotFrames;
  }

  // Callers pass the incremented figure as `count`, so the problem is counted even when no folder
  // is kept; there it numbers the file.
  void Problem(const WriterCase& c, rlim_t limit, const LimitedRun& run, long count, const std::string& what) {
    const std::string first_line = run.err.substr(0, run.err.find('\n'));
    std::fprintf(err_, "problem: %s: %s into .%s, file-size limit %llu bytes: %s\n", what.c_str(),
                 c.command.c_str(), c.ext.c_str(), static_cast<unsigned long long>(limit), first_line.c_str());
    if (keep_.empty()) return;
    std::filesystem::create_directories(keep_);
    WriteFileBytes(keep_ + "/" + std::to_string(count) + "-" + c.command + "-" + c.ext + ".txt",
                   what + "\nfile-size limit: " + std::to_string(limit) + "\nstandard error:\n" + run.err);
  }

  std::FILE* out_;
  std::FILE* err_;
  std::string program_;
  std::string keep_;
  const ScratchDir& scene_;
  std::map<std::string, std::pair<size_t, size_t>> sizes_;
  WriterFuzzFigures figures_;
};

}  // namespace

int RunWriterFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  FuzzRunOptions options;
  options.seed = 20261217;
  std::string program = WriterFuzzCliProgram();
  if (!ParseFuzzRunOptions(args, &options, &program,
                           "usage: tirn-file-fuzz writers [SECONDS] [--seed N] [--inputs N] "
                           "[--keep FOLDER] [--cli PROGRAM]",
                           err)) {
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  // The clock starts before the scene and the baselines are made, so their time comes off SECONDS.
  const auto deadline = started + std::chrono::duration<double>(options.seconds);
  ScratchDir scene("tirn-writer-fuzz-scene");
  if (!MakeWriterFuzzScene(scene, err)) return 1;
  const std::vector<WriterCase> cases = {
      {"stabilise", "png"},      {"stabilise", "jpg"},      {"stabilise", "tif"},
      {"similarity-map", "png"}, {"similarity-map", "jpg"}, {"similarity-map", "exr"},
      {"similarity-map", "bmp"}, {"merge-tracks", "png"},   {"merge-tracks", "jpg"},
  };
  WriterFuzzRun run(out, err, program, options.keep, scene);
  for (const WriterCase& c : cases) {
    if (!run.MeasureBaseline(c)) return 1;
  }
  // Asked only between runs, so the last run may pass the deadline by its own length. A negative
  // max_inputs means no cap.
  auto more = [&] {
    return std::chrono::steady_clock::now() < deadline &&
           (options.max_inputs < 0 || run.Figures().inputs < options.max_inputs);
  };
  // The fixed limits first: nothing at all, and half of the smallest picture (a write cut in its
  // middle); then random limits up to twice the largest picture: some let a few pictures of a
  // sequence through before one fails, some let every picture through.
  long fixed_done = 0, random_done = 0;
  for (const bool half : {false, true}) {
    for (const WriterCase& c : cases) {
      // Leaves only the inner loop. Once false, more() stays false, so the second pass stops at
      // its first case too.
      if (!more()) break;
      run.Run(c, half ? run.PictureSizes(c).first / 2 : 0);
      ++fixed_done;
    }
  }
  // Each round draws the case first and the limit second. The same seed repeats the rounds only
  // while the case list and the measured sizes stay the same.
  std::mt19937 random(options.seed);
  while (more()) {
    const WriterCase& c = cases[random() % cases.size()];
    const size_t largest = run.PictureSizes(c).second;
    // The + 1 makes the upper end reachable: with a largest picture of 1000 bytes the limit runs
    // from 0 to 2000.
    run.Run(c, static_cast<rlim_t>(random() % (2 * largest + 1)));
    ++random_done;
  }
  const WriterFuzzFigures& f = run.Figures();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(out, "writer fuzz: %.0f s, %ld runs under a file-size limit (%ld fixed, %ld random limits)\n",
               elapsed, f.inputs, fixed_done, random_done);
  std::fprintf(out, "  failed with exit 1 %ld, every picture written %ld\n", f.failed, f.succeeded);
  std::fprintf(out, "  crashes %ld, hangs %ld, wrong successes %ld, unclear failures %ld\n", f.crashes, f.hangs,
               f.wrong_successes, f.unclear_failures);
  std::fprintf(out, "  earlier pictures replaced by cut ones %ld, temporaries left %ld\n", f.damaged_outputs,
               f.temporaries_left);
  return f.Clean() ? 0 : 1;
}

}  // namespace tirn::test
