// The process-wide project model, reached by every subsystem through one pointer.
#pragma once

class CameraMotion;

namespace tirn {

// The global model, or null before start-up created it and after exit deleted it.
CameraMotion* GlobalModel();
// Set once by start-up and cleared by the shutdown that deletes the model; the pointer is not owned.
void SetGlobalModel(CameraMotion* model);

}  // namespace tirn
