// Running part of a test in a child process with a time limit.
#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/atomic_file.h"

namespace tirn::test {

// Polls with a non-blocking waitpid, pausing 5 ms between rounds, so the time limit and
// `while_waiting` are both served from the calling thread. A failed fork returns the default
// result: neither exited nor timed out, exit code -1, signal 0.
ChildResult RunInChild(const std::function<int()>& body, double timeout_s,
                       const std::function<void()>& while_waiting) {
  std::fflush(nullptr);  // buffered output would otherwise be written by both processes
  ChildResult result;
  const pid_t child = fork();
  if (child == 0) {
    const int code = body();
    // _exit skips the stdio flush, so output still buffered by the body would be lost without
    // this.
    std::fflush(nullptr);
    _exit(code);
  }
  if (child < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (while_waiting) while_waiting();
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Reaps the killed child so that no zombie stays behind; the result then carries only
      // `timed_out`, with `signal` left at 0.
      waitpid(child, &status, 0);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

void ResetInterruptSignalsToDefault() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
}

void InterruptSelfDuringSaves(int signal_number, int delay_ms) {
  ResetInterruptSignalsToDefault();
  InstallSaveInterruptHandlers();
  std::thread interrupt([signal_number, delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(getpid(), signal_number);
  });
  // Detached because the caller goes on to write while the thread sleeps; the lambda holds copies
  // of both arguments, so it outlives this call.
  interrupt.detach();
}

}  // namespace tirn::test
