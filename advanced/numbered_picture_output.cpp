// Writes one picture per frame under consecutive numbered file names.
#include "advanced/numbered_picture_output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/string_helpers.h"
#include "tracking/worker_threads.h"

namespace tirn {
namespace {

struct FrameOutcome {
  bool written = false;
  std::string why;
};

}  // namespace

PictureSequenceReport WriteNumberedPictures(int frame_count, const std::string& first_path,
                                            int jpeg_quality, const char* progress_format,
                                            const FramePictureMaker& make) {
  PictureSequenceReport report;
  report.frames_asked = std::max(frame_count, 0);
  std::vector<std::string> paths;
  std::string path = first_path;
  for (int i = 0; i < report.frames_asked; ++i) {
    paths.push_back(path);
    OffsetFileNameFrameNumber(path, 1);
  }
  auto make_and_save = [&](int32_t i) {
    FrameOutcome outcome;
    Picture picture;
    if (!make(i, picture, outcome.why)) return outcome;
    if (!picture.Save(paths[i], jpeg_quality)) {
      outcome.why = "cannot write " + paths[i] + ": " + picture.LastError();
      return outcome;
    }
    outcome.written = true;
    return outcome;
  };
  // The calling thread only waits for the frames in order, so the workers get every thread. Each
  // holds one source and one output picture; a few frames ahead keep them busy.
  const int32_t threads = TrackingThreads();
  const int32_t workers = threads > 1 ? std::min(threads, report.frames_asked) : 0;
  FramePrefetch<FrameOutcome> frames(report.frames_asked, workers, 2 * std::max(workers, 1),
                                     make_and_save);
  for (int i = 0; i < report.frames_asked; ++i) {
    const FrameOutcome outcome = frames.Take();
    if (outcome.written) {
      ++report.frames_written;
    } else {
      std::printf("Frame %d not written: %s\n", i, outcome.why.c_str());
      report.RecordFailure(outcome.why);
    }
    if (progress_format != nullptr) std::printf(progress_format, i);
  }
  return report;
}

}  // namespace tirn
