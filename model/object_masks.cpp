// Object masks: per-frame containment and the process-wide mask list.
#include "model/object_masks.h"

namespace InteractionToolsNS {

CObjectMask::~CObjectMask() {
  for (CMaskShape* s : shapes) delete s;
}

bool CObjectMask::ContainsAt(int32_t frame, int32_t x, int32_t y) const {
  if (frame < 0 || frame >= static_cast<int32_t>(shapes.size()) || !shapes[frame]) return false;
  return shapes[frame]->Contains(x, y);
}

CObjectMaskManager::~CObjectMaskManager() {
  for (CObjectMask* m : masks) delete m;
}

}  // namespace InteractionToolsNS

namespace tirn {

InteractionToolsNS::CObjectMaskManager& ObjectMaskManager() {
  static InteractionToolsNS::CObjectMaskManager manager;
  return manager;
}

}  // namespace tirn
