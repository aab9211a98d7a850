// Reading the frame pictures of one tracking run, all of one size.
#include "tracking/run_pictures.h"

#include <cstdio>

#include "model/video_frame.h"

namespace tirn {

// A picture loaded here or beforehand passes through one check, which either accepts it or
// destroys it and keeps the reason as text. The first accepted picture sets the size that later
// ones are compared with, so calls must follow frame order.
bool RunPictureReader::Read(const VideoFrame& frame, Picture& picture) {
  return Accept(frame, picture, picture.Load(frame.image_file_name));
}

bool RunPictureReader::Accept(const VideoFrame& frame, Picture& picture, bool loaded,
                              const std::string& failure) {
  const std::string& path = frame.image_file_name;
  const std::string frame_name = "frame " + std::to_string(frame.frame_number);
  if (!loaded || !failure.empty()) {
    // The reason is copied into its own string before Destroy is called on the picture that
    // supplied it.
    const std::string why = failure.empty() ? picture.LastError() : failure;
    std::printf("Cannot read the picture of frame %d (%s): %s. Tracking ends here.\n",
                frame.frame_number, path.c_str(), why.c_str());
    refusal_ = frame_name + ": " + (failure.empty() ? why : "'" + path + "': " + why);
    picture.Destroy();
    return false;
  }
  // Zero width means nothing has been accepted yet; a refused load leaves it so, and the next
  // readable picture then sets the size.
  if (width_ == 0) {
    width_ = picture.Width();
    height_ = picture.Height();
  } else if (picture.Width() != width_ || picture.Height() != height_) {
    std::printf("The picture of frame %d (%s) is %dx%d, not %dx%d as the first frame. "
                "Tracking ends here.\n",
                frame.frame_number, path.c_str(), picture.Width(), picture.Height(), width_,
                height_);
    refusal_ = frame_name + ": the picture '" + path + "' is " + std::to_string(picture.Width()) + "x" +
               std::to_string(picture.Height()) + ", not " + std::to_string(width_) + "x" +
               std::to_string(height_) + " as the first frame";
    picture.Destroy();
    return false;
  }
  return true;
}

}  // namespace tirn
