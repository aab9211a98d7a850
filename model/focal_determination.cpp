// Whether the tracks fix the focal length that the last camera solve found.
#include "model/focal_determination.h"

#include "model/structure_motion.h"

namespace tirn {

bool FocalDetermined(const StructureMotion& model) {
  const double limit = model.camera_model == kCameraFocalVariable ? kMaxDeterminedFrameFocalSpread
                                                                  : kMaxDeterminedFocalSpread;
  return !(model.solved_focal_spread > limit);
}

}  // namespace tirn
