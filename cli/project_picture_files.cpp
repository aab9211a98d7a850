// Picture reading and writing as the project module offers them: not at all. Its commands read and
// write projects only; linking the image library for a path they never take would cost every one
// of them its start-up time.
#include "image/picture.h"

namespace tirn {

bool Picture::Load(const std::string& path) {
  Destroy();
  error_ = "cannot read image '" + path + "': pictures are read by the pipeline commands";
  return false;
}

bool Picture::Save(const std::string& path, int) const {
  error_ = "cannot write image '" + path + "': pictures are written by the pipeline commands";
  return false;
}

}  // namespace tirn
