// The full-disk round of the file fuzz runner: the built tirn-cli's picture writers under a
// file-size limit, each run in a process of its own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::test {

// Counts of one full-disk round, by outcome.
struct WriterFuzzFigures {
  long inputs = 0;
  long failed = 0;             // the run exited 1 as it should
  long succeeded = 0;          // every picture fitted under the limit and was written
  long crashes = 0;            // ended by a signal, a sanitizer report or an unknown exit code
  long hangs = 0;              // still running at the time limit
  long wrong_successes = 0;    // exited 0 though a picture was not written
  long unclear_failures = 0;   // exited 1 without one line naming a picture and why
  long damaged_outputs = 0;    // a picture neither the earlier file nor a complete new one
  long temporaries_left = 0;   // a writer's temporary left beside the pictures
  bool Clean() const {
    return crashes == 0 && hangs == 0 && wrong_successes == 0 && unclear_failures == 0 && damaged_outputs == 0 &&
           temporaries_left == 0;
  }
};

// Arguments: [SECONDS] [--seed N] [--inputs N] [--keep FOLDER] [--cli PROGRAM]. Renders an
// eight-frame solved shot, keeps a copy of its project with a descriptor per track, and runs the
// picture writers of PROGRAM (the tirn-cli of this runner's build tree by default) over earlier
// files: `stabilise` (PNG, JPEG, TIFF), `similarity-map` (PNG, JPEG, EXR, BMP) and
// `merge-tracks --check-image` (PNG, JPEG), each in a child whose files may grow only to a limit
// (none, half of the smallest picture, then random sizes up to twice the largest) with SIGXFSZ
// ignored, as on a full disk. A run must exit 0 with every picture written whole, or exit 1 with one line
// on standard error naming a picture it could not write; every picture must be the earlier file
// byte for byte or a complete new picture, and no temporary may be left. Crashes (signals,
// sanitizer reports) and hangs are counted. Prints the figures and every problem; --keep writes
// the problem runs' command lines and standard errors into FOLDER. The exit code is 0 when
// nothing was found.
int RunWriterFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::test
