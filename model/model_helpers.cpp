// Creation and release of the helpers the model owns or borrows.
#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/feature_match.h"
#include "model/track_file_parser.h"
#include "model/track_linker.h"
#include "model/track_progress.h"

bool CameraMotion::Initialize() {
  // Borrowed from the tracking manager installed at start-up; null when none is installed, which
  // the tracking stage then reports.
  tracker = tirn::ActiveTrackerFromSource();
  linker = tirn::MakeTrackLinker();
  linker->SetOwner(this);
  camera_tracker = tirn::MakeCameraSolver();
  if (camera_tracker) camera_tracker->model = this;
  delete text_parser;  // Initialize may run again on a live model
  text_parser = new CTrackFileParser(this);
  progress = std::make_unique<CTrackProgress>();
  return true;
}

void StructureMotion::ReleaseHelpers() {
  // The tracker belongs to the tracking manager, which may hand it to other models as well.
  tracker = nullptr;
  linker.reset();
  camera_tracker.reset();
  progress.reset();
}
