// Sends the process's standard output to /dev/null while it lives, so that a benchmark's figures
// are not buried under the solvers' own lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tirn::kit {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace tirn::kit
