// Object masks: a shape per frame that feature tracking keeps or discards features by, placed on
// key frames and interpolated in between; and the process-wide mask list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace InteractionToolsNS {

// The mask shape of one frame.
class CMaskShape {
 public:
  virtual ~CMaskShape() = default;
  // True when the pixel lies in the shape.
  virtual bool Contains(int32_t x, int32_t y) const = 0;
  // Becomes the shape between a (t = 0) and b (t = 1); both are shapes of this one's kind.
  virtual void Interpolate(const CMaskShape& a, const CMaskShape& b, float t) = 0;
  virtual void CopyFrom(const CMaskShape& other) = 0;
  virtual CMaskShape* Clone() const = 0;  // owned by the caller
  // Outlines the shape in a y-up OpenGL 2D system over a view area of the given pixel rectangle,
  // the picture drawn at `zoom`.
  virtual void Draw(int32_t left, int32_t top, int32_t right, int32_t bottom, float zoom) const {}
};

// An axis-aligned rectangle, edges included; pixels, y downwards.
class CRectShape : public CMaskShape {
 public:
  CRectShape() = default;
  CRectShape(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  bool Contains(int32_t x, int32_t y) const override {
    return left <= x && x <= right && top <= y && y <= bottom;
  }
  // Each edge truncated from t b + (1 - t) a, in single precision.
  void Interpolate(const CMaskShape& a, const CMaskShape& b, float t) override;
  void CopyFrom(const CMaskShape& other) override;
  CMaskShape* Clone() const override { return new CRectShape(left, top, right, bottom); }
  void Draw(int32_t area_left, int32_t area_top, int32_t area_right, int32_t area_bottom,
            float zoom) const override;

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// One mask: a shape per frame (null where the frame has none), owned by the mask, and the
// ascending key frames that carry shapes the user placed.
class CObjectMask {
 public:
  explicit CObjectMask(int32_t frame_count) : shapes(static_cast<std::size_t>(frame_count > 0 ? frame_count : 0)) {}
  virtual ~CObjectMask();
  CObjectMask(const CObjectMask&) = delete;
  CObjectMask& operator=(const CObjectMask&) = delete;

  // False for a frame without a shape or outside the mask's frames.
  bool ContainsAt(int32_t frame, int32_t x, int32_t y) const;
  // The mask's outline at a frame; masks draw nothing yet.
  virtual void Draw(int32_t frame, float red, float green, float blue) const {}
  // Every frame's shape again from the key frames: copies of the first key before it, of the
  // last key after it, interpolations between consecutive keys. Nothing without keys.
  virtual void Rebuild();
  // Frames strictly between two key frames get the interpolation of their shapes.
  virtual void InterpolateBetween(int32_t k0, int32_t k1);
  // Places a shape on a key frame (replacing one placed there before) and rebuilds. False, the
  // mask unchanged, for a frame outside 0 .. frame count - 1 or no shape.
  virtual bool SetKey(int32_t frame, std::unique_ptr<CMaskShape> shape);

  int32_t FrameCount() const { return static_cast<int32_t>(shapes.size()); }

  std::vector<CMaskShape*> shapes;
  std::vector<int32_t> key_frames;  // ascending

 private:
  // The frame's shape becomes a copy of `source` (a clone when it has none).
  void CopyShapeTo(int32_t frame, const CMaskShape& source);
};

// The process-wide list of masks, in list order; owns them.
class CObjectMaskManager {
 public:
  CObjectMaskManager() = default;
  virtual ~CObjectMaskManager();
  CObjectMaskManager(const CObjectMaskManager&) = delete;
  CObjectMaskManager& operator=(const CObjectMaskManager&) = delete;

  // The first mask whose shape at the frame contains the point, also kept as the hit mask; null
  // when none does.
  CObjectMask* FindMaskAt(int32_t frame, int32_t x, int32_t y);
  // Every mask in blue, then the hit mask in yellow.
  void DrawAll(int32_t frame) const;

  std::vector<CObjectMask*> masks;
  CObjectMask* hit_mask = nullptr;
};

}  // namespace InteractionToolsNS

namespace tirn {
// The one mask manager, created on first use (start-up touches it in its place) and kept to exit.
InteractionToolsNS::CObjectMaskManager& ObjectMaskManager();
}  // namespace tirn
