// Checks of what a reader accepted: every value of the model finite and in range, and the camera
// exports of the model free of "nan" and "inf".
#pragma once

#include <string>

class CameraMotion;

namespace tirn::test {

// The first value of the model that no project may hold (a focal length not above 0, a pose,
// point, observation or descriptor value that is not finite, an observation of no frame, a
// negative minimum track length), or empty.
std::string FindUnsoundValue(const CameraMotion& model);

// True when the text holds "nan" or "inf" (any case, either sign) as a word of its own: what the
// C library and the standard streams print for non-finite numbers.
bool HoldsNonFiniteNumber(const std::string& text);

struct ExportCheck {
  int written = 0;  // exports that wrote their file
  int refused = 0;  // exports that refused and left no file
  std::string problem;  // a written file with a non-finite number, or a refusal that wrote one
};

// Writes the camera text file, the 3ds max script and the Maya scene of the model into `folder`
// (cameras and points, scale 1) and checks each result.
ExportCheck ExportCameraFiles(const CameraMotion& model, const std::string& folder);

}  // namespace tirn::test
