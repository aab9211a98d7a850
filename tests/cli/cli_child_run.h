// Runs one tirn-cli command line in a child process, as a user would on a full disk or as another
// user: its files may grow only up to a size limit, and its standard error is caught through a
// pipe (a capture file would meet the limit too).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "advanced/advanced_startup.h"
#include "cli/commands.h"
#include "model/startup.h"
#include "solve/solve_services.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "tracking/tracking_services.h"

namespace tirn::test {

struct ChildCliRun {
  ChildResult result;  // exit code 0..255 of the command, or how the child ended
  std::string output;  // its standard output
  std::string errors;  // its standard error
};

// Appends what the pipe holds now, without waiting; false once its writers have closed it.
inline bool ReadWhatIsThere(int in, std::string* into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got > 0) {
      into->append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return got < 0 && errno == EAGAIN;
    }
  }
}

// The command's files may hold `file_size_limit` bytes at most (RLIM_INFINITY for no limit);
// SIGXFSZ is ignored, as tirn-cli's own start-up makes it, so a write past the limit fails
// instead of ending the process. `before` runs in the child first (to take another identity, to
// choose the thread count); a false return ends the child with 125. Both output streams are
// caught through pipes, which no file-size limit applies to.
inline ChildCliRun RunCliCommandInChild(const std::string& command, std::vector<std::string> words,
                                        rlim_t file_size_limit, const std::function<bool()>& before = {},
                                        double timeout_s = 120.0) {
  ChildCliRun run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return run;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  // Read while the child runs, so that long output cannot fill a pipe and stall it; from this
  // thread, as no other may be running at the fork (RunInChild).
  fcntl(out_pipe[0], F_SETFL, fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
  const auto read_pipes = [&] {
    ReadWhatIsThere(out_pipe[0], &run.output);
    ReadWhatIsThere(err_pipe[0], &run.errors);
  };
  run.result = RunInChild(
      [&] {
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) return 126;
        close(out_pipe[1]);
        close(err_pipe[1]);
        if (before && !before()) return 125;
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_size_limit, file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 124;
        InstallTrackingServices();
        InstallSolveServices();
        std::vector<StartupStep> steps = CoreStartupSteps({.settings_store = false});
        for (StartupStep& step : AdvancedStartupSteps()) steps.push_back(std::move(step));
        ProcessGlobals globals(std::move(steps));
        words.insert(words.begin(), {"tirn-cli", command});
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        return cli::RunCli(static_cast<int>(argv.size()), argv.data());
      },
      timeout_s, read_pipes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  while (ReadWhatIsThere(out_pipe[0], &run.output)) {
  }
  while (ReadWhatIsThere(err_pipe[0], &run.errors)) {
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return run;
}

// The entries of the folder whose names start with a dot: the writers' temporaries.
inline std::vector<std::string> HiddenEntriesOf(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

}  // namespace tirn::test
