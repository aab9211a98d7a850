// Whether a loaded project knows the size of its pictures.
#pragma once

#include <string>

class CameraMotion;

namespace tirn {

// Why the project's picture size is unknown: a frame whose picture was never read (the sequence
// moved, or its first picture cannot be decoded). Writers that need the size (fields of view, film
// backs, resolutions) and tracking, which reads the pictures, cannot go on without it. Empty when
// every frame has a size, and for a project without frames, which has nothing to size.
std::string MissingPictureSize(const CameraMotion& model);

}  // namespace tirn
