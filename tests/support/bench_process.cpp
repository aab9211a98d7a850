// Peak memory and quiet or captured standard output for the benchmarks.
#include "support/bench_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tirn::bench {

namespace {

// Points standard output at `file` and returns a duplicate of the previous one.
int RedirectStdout(int file) {
  // Text still in the buffer belongs to the old target and would otherwise end up in the new one.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  // Standard output now holds its own reference to the target, so the caller's descriptor is used
  // up here.
  close(file);
  return saved;
}

// Resetting saved to -1 makes a second call do nothing, which lets both Lines() and the destructor
// call it.
void RestoreStdout(int& saved) {
  if (saved < 0) return;
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  saved = -1;
}

}  // namespace

double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = -1.0;
  // A failed extraction can overwrite load with 0, so the -1 has to be returned explicitly.
  if (!(file >> load)) return -1.0;
  return load;
}

std::string MachineConditions() {
  char text[64];
  std::snprintf(text, sizeof(text), "%ld cores, load %.2f", sysconf(_SC_NPROCESSORS_ONLN), LoadAverage());
  return text;
}

long long BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; stol then passes over the blanks and stops before the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long ResetPeakResident() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream is buffered: closing it sends the request before the peak is read.
  clear.close();
  return PeakResidentKb();
}

QuietStdout::QuietStdout() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) saved_ = RedirectStdout(null);
}

QuietStdout::~QuietStdout() { RestoreStdout(saved_); }

CapturedStdout::CapturedStdout() {
  char path[] = "/tmp/tirn_bench_stdout_XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return;
  path_ = path;
  saved_ = RedirectStdout(file);
}

CapturedStdout::~CapturedStdout() {
  RestoreStdout(saved_);
  if (!path_.empty()) std::remove(path_.c_str());
}

std::vector<std::string> CapturedStdout::Lines() {
  // Flushes the remaining output into the file before it is read.
  RestoreStdout(saved_);
  std::vector<std::string> lines;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace tirn::bench
