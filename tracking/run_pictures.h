// Reading the frame pictures of one tracking run, all of one size.
#pragma once

#include <string>

#include "image/picture.h"

class VideoFrame;

namespace tirn {

// The first picture read fixes the size of the run. A picture that cannot be read (missing,
// empty, damaged, cut short, too large for the memory left) or that has another size gives false
// after a line that names the frame and says that tracking ends there: frames tracked across
// such a frame would be linked to features that do not belong to them.
class RunPictureReader {
 public:
  bool Read(const VideoFrame& frame, Picture& picture);
  // The same test for a picture already loaded (perhaps on another thread), `loaded` being what
  // its Load returned. Called in frame order, it reports exactly as Read would. `failure`, when
  // not empty, says why a picture that was read could not be prepared for tracking (no memory
  // left for its grey values or pyramids): the frame is refused for that reason.
  bool Accept(const VideoFrame& frame, Picture& picture, bool loaded, const std::string& failure = {});
  // Why the last frame refused was refused, naming it ("frame 12: cannot read image ..."); empty
  // while none was.
  const std::string& Refusal() const { return refusal_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::string refusal_;
};

// The text a frame's preparation failure carries when the memory ran out.
inline constexpr char kNoMemoryToPrepareFrame[] = "not enough memory to prepare the picture for tracking";

}  // namespace tirn
