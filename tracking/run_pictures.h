// Reading the frame pictures of one tracking run, all of one size.
#pragma once

#include "image/picture.h"

class VideoFrame;

namespace tirn {

// The first picture read fixes the size of the run. A picture that cannot be read (missing,
// empty, damaged, cut short) or that has another size gives false after a line that names the
// frame and says that tracking ends there: frames tracked across such a frame would be linked to
// features that do not belong to them.
class RunPictureReader {
 public:
  bool Read(const VideoFrame& frame, Picture& picture);
  // The same test for a picture already loaded (perhaps on another thread), `loaded` being what
  // its Load returned. Called in frame order, it reports exactly as Read would.
  bool Accept(const VideoFrame& frame, Picture& picture, bool loaded);
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tirn
