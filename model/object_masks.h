// Object masks as feature tracking reads them: per-frame shapes and the process-wide mask list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace InteractionToolsNS {

// The mask shape of one frame.
class CMaskShape {
 public:
  virtual ~CMaskShape() = default;
  // True when the pixel lies in the shape.
  virtual bool Contains(int32_t x, int32_t y) const = 0;
};

// An axis-aligned rectangle, edges included; pixels, y downwards.
class CRectShape : public CMaskShape {
 public:
  CRectShape() = default;
  CRectShape(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  bool Contains(int32_t x, int32_t y) const override {
    return left <= x && x <= right && top <= y && y <= bottom;
  }

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// One mask: a shape per frame (null where the frame has none), owned by the mask.
class CObjectMask {
 public:
  explicit CObjectMask(int32_t frame_count) : shapes(static_cast<std::size_t>(frame_count > 0 ? frame_count : 0)) {}
  virtual ~CObjectMask();
  CObjectMask(const CObjectMask&) = delete;
  CObjectMask& operator=(const CObjectMask&) = delete;

  // False for a frame without a shape or outside the mask's frames.
  bool ContainsAt(int32_t frame, int32_t x, int32_t y) const;

  std::vector<CMaskShape*> shapes;
  std::vector<int32_t> key_frames;  // ascending
};

// The process-wide list of masks, in list order; owns them.
class CObjectMaskManager {
 public:
  CObjectMaskManager() = default;
  virtual ~CObjectMaskManager();
  CObjectMaskManager(const CObjectMaskManager&) = delete;
  CObjectMaskManager& operator=(const CObjectMaskManager&) = delete;

  std::vector<CObjectMask*> masks;
  CObjectMask* hit_mask = nullptr;
};

}  // namespace InteractionToolsNS

namespace tirn {
// The one mask manager, created on first use (start-up touches it in its place) and kept to exit.
InteractionToolsNS::CObjectMaskManager& ObjectMaskManager();
}  // namespace tirn
