// Start-up hook of the camera-solve subsystem.
#include "solve/solve_services.h"

#include "solve/camera_tracker.h"
#include "solve/focal_variable_direct_solve.h"
#include "solve/focal_variable_solve.h"
#include "solve/freemove_solve.h"
#include "solve/rotate_camera_solve.h"

namespace tirn {

// Fills a table with the solve functions and adds the verdict last, since the verdict works from a
// copy of the entries set before it.
SolveEntryPoints SolveServiceEntryPoints() {
  SolveEntryPoints solves;
  solves.track_focal_known = [](StructureMotion* model) { return TrackFocalKnown(model); };
  solves.track_focal_constant = [](StructureMotion* model) { return TrackFocalConstant(model); };
  solves.track_focal_variable_direct = TrackFocalVariableDirect;
  // The lambda gives a one-argument call: TrackRotateCamera's second parameter has a default,
  // which is not part of a function's type.
  solves.track_rotate_camera = [](StructureMotion* model) { return TrackRotateCamera(model); };
  solves.refine_all_focal_known = RefineAllFocalKnown;
  solves.refine_all_focal_constant = RefineAllFocalConstant;
  solves.solve_frame_poses_focal_known = SolveFramePosesFocalKnown;
  solves.solve_frame_poses_focal_constant = SolveFramePosesFocalConstant;
  solves.track_focal_variable = [](StructureMotion* model) { return TrackFocalVariable(model); };
  solves.refine_all_focal_variable = RefineAllFocalVariable;
  solves.solve_frame_poses_focal_variable = SolveFramePosesFocalVariable;
  // The verdict fits the other camera models with the solves above.
  solves.judge = [alternatives = solves](StructureMotion* model) {
    // The table was captured by value before judge was assigned, so it outlives this function and
    // does not contain this lambda. The verdict's reason and fits are dropped here.
    return JudgeSolve(model, alternatives).outcome;
  };
  return solves;
}

void InstallSolveServices() { InstallCameraTracker(SolveServiceEntryPoints()); }

}  // namespace tirn
