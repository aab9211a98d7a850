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
  long unsound_values = 0;   // an accepted file left a value that is not finite or out of range
  long bad_exports = 0;      // a camera export of an accepted project wrote nan or inf
  long exports_written = 0;  // camera exports of accepted projects, written ...
  long exports_refused = 0;  // ... and refused (no picture size, a value too large)
  long interrupted_writes = 0;  // picture writers ended by a signal
  long damaged_outputs = 0;     // a cut picture, a replaced pipe or a temporary left behind
  bool Clean() const {
    return crashes == 0 && hangs == 0 && wrong_successes == 0 && damaged_models == 0 && unsound_values == 0 &&
           bad_exports == 0 && damaged_outputs == 0;
  }
};

// Arguments: [SECONDS] [--seed N] [--inputs N] [--keep FOLDER]. Writes seeds: sample projects
// (text and binary, with and without tracks), a solved project of the scene kit (hundreds of
// tracks, points and cameras, with its first picture), a feature-track file, a settings file, a
// virtual-object file, an OBJ model, a batch script, a video-shots file and a video-set file (the
// last two naming copies of two of the projects, made beside each input). Until the time is up
// (or N inputs were loaded), loads in turn: folders, pipes, device links, link loops and sockets
// in the place of each kind of file and of a picture being written, virtual-object files whose
// model is a device or a pipe, numbered pictures written over complete ones (one of them a pipe,
// or none) until SIGINT or SIGTERM ends the writer at several moments, each cut before and after
// every tag line of the text projects, cuts at random bytes of every project and list, and random
// edits of lines, bytes and numbers. A cut project or list and a special file must be refused
// with the model as it was; an accepted project must hold finite values in range, and its camera
// text file, 3ds max script and Maya scene are written and must hold no "nan" or "inf" (or be
// refused and not written); an accepted virtual-object file keeps the scene's objects and places
// every object it adds. A batch script is read; a video-shots file is matched and written back
// (a refused file keeps its bytes; what is written must read again and hold every video the file
// declared); a video set is applied (a refused set leaves every project's bytes, an accepted one
// moves every project and each must load with sound values). Cut lists, lists whose count
// disagrees with their paths, that name one project twice (by another spelling, a symbolic or a
// hard link) or give a section twice must be refused by both.
// After an interrupted picture writer every picture is the earlier one or a complete new one and
// the pipe is still a pipe; after any input no writer's temporary is left. Prints the figures and
// every problem found; the exit code is 0 when nothing was found. --keep copies each problem
// input into FOLDER.
int RunFileFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::test
