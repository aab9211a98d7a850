// Process figures for the benchmarks: peak resident memory, and standard output kept away from
// the printed table while a solver prints its progress.
#pragma once

#include <string>
#include <vector>

namespace tirn::bench {

// Peak resident memory of the process in kB since the last reset; -1 when unknown.
long PeakResidentKb();
// Hands freed heap back to the system and lets the next PeakResidentKb measure from the current
// resident size, which it returns.
long ResetPeakResident();

// Bytes the process has read through read calls so far (the kernel's count); -1 when unknown.
long long BytesReadByProcess();

// The machine's one-minute load average; -1 when unknown.
double LoadAverage();
// "N cores, load L": what a benchmark prints beside its wall times, since a loaded machine
// stretches them.
std::string MachineConditions();

// Sends standard output to /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// Sends standard output to a temporary file while it lives; Lines() ends the capture and returns
// what was printed.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::vector<std::string> Lines();

 private:
  void Restore();
  std::string path_;
  int saved_ = -1;
};

}  // namespace tirn::bench
