// Object masks: per-frame containment, key-frame interpolation and the process-wide mask list.
#include "model/object_masks.h"

#include <GL/gl.h>

#include <algorithm>

namespace InteractionToolsNS {

namespace {

// Keeps a mask as one optional shape per frame, filled in from the shapes placed on key frames.
// SetKey stores a placed shape and runs Rebuild, which copies the outer keys to the ends of the
// sequence and interpolates between neighbouring keys. Point queries go from the manager through
// each mask to the shape of the asked frame. Masks own their shapes and the manager owns its
// masks, both as raw pointers deleted in the destructors.
int32_t Between(int32_t a, int32_t b, float t) {
  return static_cast<int32_t>(t * static_cast<float>(b) + (1.0f - t) * static_cast<float>(a));
}

}  // namespace

void CRectShape::Interpolate(const CMaskShape& a, const CMaskShape& b, float t) {
  // The casts are unchecked, so both shapes must be rectangles. Halfway between edges 10 and 21
  // gives 15.5, stored as 15; -10 and -21 give -15, since the conversion drops the fraction
  // towards zero.
  const auto& ra = static_cast<const CRectShape&>(a);
  const auto& rb = static_cast<const CRectShape&>(b);
  left = Between(ra.left, rb.left, t);
  right = Between(ra.right, rb.right, t);
  top = Between(ra.top, rb.top, t);
  bottom = Between(ra.bottom, rb.bottom, t);
}

void CRectShape::CopyFrom(const CMaskShape& other) {
  const auto& r = static_cast<const CRectShape&>(other);
  left = r.left;
  top = r.top;
  right = r.right;
  bottom = r.bottom;
}

void CRectShape::Draw(int32_t area_left, int32_t area_top, int32_t area_right, int32_t area_bottom,
                      float zoom) const {
  // Flips rows to y-up: an area from 0 to 480 gives h = 479, so at zoom 1 row 0 lands at 479 and
  // row 479 at 0.
  const float h = static_cast<float>(area_bottom - area_top - 1);
  glLineWidth(1.0f);
  glBegin(GL_LINE_STRIP);
  glVertex2f(zoom * left, h - zoom * top);
  glVertex2f(zoom * left, h - zoom * bottom);
  glVertex2f(zoom * right, h - zoom * bottom);
  glVertex2f(zoom * right, h - zoom * top);
  glVertex2f(zoom * left, h - zoom * top);
  glEnd();
}

CObjectMask::~CObjectMask() {
  for (CMaskShape* s : shapes) delete s;
}

bool CObjectMask::ContainsAt(int32_t frame, int32_t x, int32_t y) const {
  if (frame < 0 || frame >= FrameCount() || !shapes[frame]) return false;
  return shapes[frame]->Contains(x, y);
}

void CObjectMask::CopyShapeTo(int32_t frame, const CMaskShape& source) {
  if (shapes[frame] == &source) return;
  if (shapes[frame]) {
    shapes[frame]->CopyFrom(source);
  } else {
    shapes[frame] = source.Clone();
  }
}

// With keys 3 and 7 in ten frames, 0 to 2 copy frame 3, 4 to 6 are interpolated and 8 to 9 copy
// frame 7. A single key fills every other frame with its copy.
void CObjectMask::Rebuild() {
  if (key_frames.empty()) return;
  const int32_t first = key_frames.front();
  const int32_t last = key_frames.back();
  for (int32_t f = 0; f < first; ++f) CopyShapeTo(f, *shapes[first]);
  for (size_t j = 0; j + 1 < key_frames.size(); ++j) InterpolateBetween(key_frames[j], key_frames[j + 1]);
  for (int32_t f = last + 1; f < FrameCount(); ++f) CopyShapeTo(f, *shapes[last]);
}

void CObjectMask::InterpolateBetween(int32_t k0, int32_t k1) {
  if (k0 < 0 || k1 >= FrameCount() || k1 <= k0 || !shapes[k0] || !shapes[k1]) return;
  const CMaskShape& a = *shapes[k0];
  const CMaskShape& b = *shapes[k1];
  for (int32_t f = k0 + 1; f < k1; ++f) {
    const float t = static_cast<float>(f - k0) / static_cast<float>(k1 - k0);
    // The clone only supplies an object of the right kind; Interpolate then overwrites its values.
    if (!shapes[f]) shapes[f] = a.Clone();
    shapes[f]->Interpolate(a, b, t);
  }
}

bool CObjectMask::SetKey(int32_t frame, std::unique_ptr<CMaskShape> shape) {
  if (frame < 0 || frame >= FrameCount() || !shape) return false;
  if (std::find(key_frames.begin(), key_frames.end(), frame) == key_frames.end())
    key_frames.push_back(frame);
  delete shapes[frame];
  shapes[frame] = shape.release();
  // Rebuild takes the first and last keys from the ends of the list, so it must be sorted before
  // that call.
  std::sort(key_frames.begin(), key_frames.end());
  Rebuild();
  return true;
}

CObjectMaskManager::~CObjectMaskManager() {
  for (CObjectMask* m : masks) delete m;
}

CObjectMask* CObjectMaskManager::FindMaskAt(int32_t frame, int32_t x, int32_t y) {
  // Cleared first, so a miss also drops the previous hit.
  hit_mask = nullptr;
  for (CObjectMask* m : masks) {
    if (m->ContainsAt(frame, x, y)) {
      hit_mask = m;
      break;
    }
  }
  return hit_mask;
}

void CObjectMaskManager::DrawAll(int32_t frame) const {
  for (const CObjectMask* m : masks) m->Draw(frame, 0.0f, 0.0f, 1.0f);
  if (hit_mask) hit_mask->Draw(frame, 1.0f, 1.0f, 0.0f);
}

}  // namespace InteractionToolsNS

namespace tirn {

InteractionToolsNS::CObjectMaskManager& ObjectMaskManager() {
  static InteractionToolsNS::CObjectMaskManager manager;
  return manager;
}

}  // namespace tirn
