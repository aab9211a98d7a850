// What a run that writes one numbered picture per frame achieved.
#include "advanced/picture_sequence_report.h"

namespace tirn {

std::string PictureSequenceReport::Summary() const {
  if (Succeeded()) return std::to_string(frames_written) + " pictures written.";
  if (!stopped_by.empty()) {
    return stopped_by + "; writing stopped there, " + std::to_string(frames_written) + " of " +
           std::to_string(frames_asked) + " pictures written";
  }
  return std::to_string(failures) + " of " + std::to_string(frames_asked) +
         " pictures were not written; the first: " + first_failure;
}

}  // namespace tirn
