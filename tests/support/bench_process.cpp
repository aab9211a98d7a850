// Peak memory and captured standard output for the benchmarks.
#include "support/bench_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tirn::bench {

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

CapturedStdout::CapturedStdout() {
  char path[] = "/tmp/tirn_bench_stdout_XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return;
  path_ = path;
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  close(file);
}

CapturedStdout::~CapturedStdout() {
  Restore();
  if (!path_.empty()) std::remove(path_.c_str());
}

void CapturedStdout::Restore() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  saved_ = -1;
}

std::vector<std::string> CapturedStdout::Lines() {
  Restore();
  std::vector<std::string> lines;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace tirn::bench
