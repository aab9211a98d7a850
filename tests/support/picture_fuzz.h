// The picture round of the file fuzz runner: damaged frames of a short sequence through the
// built `tirn-cli track`, each run in a process of its own under a time and memory watch.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::test {

// Counts of one picture round, by outcome.
struct PictureFuzzFigures {
  long inputs = 0;
  long accepted = 0;          // the damaged frame was tracked
  long refused = 0;           // the run ended at the damaged frame, naming it
  long refused_though_libpng_reads = 0;  // of those, PNG frames libpng's own reader reads whole
  long crashes = 0;           // ended by a signal, a sanitizer report or an unknown exit code
  long hangs = 0;             // still running at the time limit
  long wrong_successes = 0;   // a damaged frame tracked as if whole, with no line naming it
  long unnamed_refusals = 0;  // the run ended at the frame without a line naming it
  long whole_refused = 0;     // a frame whose picture is whole (a tail after its end) refused
  long pixels_compared = 0;   // accepted damaged frames whose pixels were compared with the library's
  long whole_misread = 0;     // whole frames of a form read unlike the PNG (turned, flipped, other pixels)
  long memory_blowups = 0;    // the run's peak resident memory passed the limit
  long damaged_outputs = 0;   // a failed run changed the project it was to save
  long temporaries_left = 0;  // a writer's temporary left beside the project or the frames
  long peak_kb = 0;           // the largest peak resident memory of any run
  long baseline_kb = 0;       // that of a run on the whole sequence
  bool Clean() const {
    return crashes == 0 && hangs == 0 && wrong_successes == 0 && unnamed_refusals == 0 &&
           whole_refused == 0 && whole_misread == 0 && memory_blowups == 0 && damaged_outputs == 0 &&
           temporaries_left == 0;
  }
};

// Arguments: [SECONDS] [--seed N] [--inputs N] [--keep FOLDER] [--cli PROGRAM]. Renders a six-frame
// sequence and writes it in every form the frames come in: PNG, JPEG (also turned by its Exif
// orientation), TIFF (turned by its orientation), BMP and TGA with rows stored either way up, GIF,
// ICO, JPEG 2000, binary and text PPM, DPX and EXR; every whole frame must read like the PNG (like
// the picture library's own decoding for the lossy ones). Until the time is up (or N inputs were
// run) it replaces one frame (the first or the fourth) with a damaged copy and runs `tirn-cli track
// --sequence ... --save OUT` on it, taking the forms in turn: cuts at every chunk boundary and at
// random bytes, byte edits with and without chunk checksums matched to them, rows edited behind
// matching checksums (filters and samples), claimed sizes up to the largest picture, tails after
// the picture's end up to 3 GB and tails in place of its end, a pipe and a folder in the frame's
// place. A cut or otherwise damaged frame must end the run with a line naming it; a frame whose
// picture is whole (a tail after its end) must be tracked; an edited PNG frame that libpng's own
// reader refuses must be refused; an accepted damaged frame must read to the pixels of the picture
// library's own decoding of it (JPEG within one level). Crashes (signals, sanitizer reports),
// hangs, runs past the memory limit (the whole sequence's peak and 256 MB), a failed run that
// changed its project and temporaries left are counted. PROGRAM defaults to the tirn-cli of the
// build tree this runner belongs to. Prints the figures and every problem; the exit code is 0 when
// nothing was found.
int RunPictureFuzz(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::test
