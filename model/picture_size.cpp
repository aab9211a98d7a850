// Whether a loaded project knows the size of its pictures.
#include "model/picture_size.h"

#include "model/camera_motion.h"
#include "model/video_frame.h"

namespace tirn {

std::string MissingPictureSize(const CameraMotion& model) {
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const VideoFrame& frame = *model.GetFrame(i);
    if (frame.width > 0 && frame.height > 0) continue;
    // The size comes from the picture the sequence was set up with, which is frame 0's own
    // picture only when the sequence starts at its number.
    const std::string& read = model.sequence_pattern.empty() ? model.GetFrame(0)->image_file_name
                                                             : model.sequence_pattern;
    return "the picture size is unknown: the sequence's first picture " + read +
           " was not found or could not be read when the project was opened";
  }
  return std::string();
}

}  // namespace tirn
