// Start-up hook of the camera-solve subsystem: the solver every new project model owns.
#pragma once

#include "solve/camera_tracker.h"

namespace tirn {

// The solves listed below with the verdict over them, as InstallSolveServices installs them.
SolveEntryPoints SolveServiceEntryPoints();

// Makes every model created afterwards own a CameraTracker over the solves built so far: the
// free-move solves with a known, constant or varying focal length (by projective reconstruction
// or by adding key frames directly), their per-frame poses and refinements, and the
// rotating-camera solve.
// Call once at start-up, before the project model is created.
void InstallSolveServices();

}  // namespace tirn
