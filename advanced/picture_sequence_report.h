// What a run that writes one numbered picture per frame achieved, and the message it ends with.
#pragma once

#include <string>

namespace tirn {

struct PictureSequenceReport {
  int frames_asked = 0;
  int frames_written = 0;
  int failures = 0;
  // Why the first frame that was not written failed, naming its file.
  std::string first_failure;
  // The write that stopped the run (a folder that takes no file, a full disk), naming its file;
  // empty when every picture was tried.
  std::string stopped_by;

  bool Succeeded() const { return failures == 0; }
  void RecordFailure(const std::string& why) {
    if (failures++ == 0) first_failure = why;
  }
  // "N of M pictures were not written; the first: WHY", "WHY; writing stopped there, N of M
  // pictures written" after a stop, or the count written on success.
  std::string Summary() const;
};

}  // namespace tirn
