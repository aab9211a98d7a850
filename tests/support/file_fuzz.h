// A time-bounded run of damaged and special files through the readers of outside files, each
// load in a child process so that crashes and hangs are counted instead of ending the run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::test {

// Counts of one run, by outcome.
struct FileFuzzFigures {
  long inputs = 0;
  long refused = 0;
  long accepted = 0;
  long crashes = 0;          // the load ended by a signal
  long hangs = 0;            // the load did not end within the time limit
  long wrong_successes = 0;  // a cut file or a special file was accepted
  long damaged_models = 0;   // a refusal changed the model, or an accepted file broke it
  bool Clean() const { return crashes == 0 && hangs == 0 && wrong_successes == 0 && damaged_models == 0; }
};

// Arguments: [SECONDS] [--seed N] [--keep FOLDER]. Writes sample projects (text and binary,
// with and without tracks) and, until the time is up, loads in turn: each cut before and after
// every tag line of the text projects, cuts at random bytes of every project, random edits of
// lines, bytes and numbers, and folders, pipes, device links, link loops and sockets in the
// place of projects, feature-track files and the settings file. A cut project and a special file
// must be refused with the model as it was. Prints the figures and every problem found; the
// exit code is 0 when nothing was found. --keep copies each problem input into FOLDER.
int RunFileFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::test
