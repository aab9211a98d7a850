// Start-up hook of the camera-solve subsystem: the solver every new project model owns.
#pragma once

namespace tirn {

// Makes every model created afterwards own a CameraTracker over the solves built so far: the
// free-move solves with a known or constant focal length, their per-frame poses and refinements,
// the rotating-camera solve and the focal-variable solve that adds key frames directly. A solve
// not built yet (the projective focal-variable one) fails with a line naming it.
// Call once at start-up, before the project model is created.
void InstallSolveServices();

}  // namespace tirn
