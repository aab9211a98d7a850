// The process-wide project model pointer.
#include "model/global_model.h"

#include <atomic>

namespace tirn {

namespace {
std::atomic<CameraMotion*> global_model{nullptr};
}

CameraMotion* GlobalModel() { return global_model.load(); }
void SetGlobalModel(CameraMotion* model) { global_model.store(model); }

}  // namespace tirn
