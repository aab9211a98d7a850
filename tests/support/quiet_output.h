// Silences the process's standard output and error (file descriptors 1 and 2, so the lines of
// linked libraries too) while an object lives; benchmarks use it around stages that print.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tirn::test {

class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  int saved_out_, saved_err_;
};

}  // namespace tirn::test
