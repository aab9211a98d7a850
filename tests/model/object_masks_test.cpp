// Object masks: shapes placed on key frames spread to every frame, interpolated and truncated in
// between, replaced in place, and refused outside the mask's frames; the manager's hit test.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "model/object_masks.h"

namespace {

using InteractionToolsNS::CObjectMask;
using InteractionToolsNS::CRectShape;

// Returns the four edges together, so a whole rectangle compares in one check. The cast relies on
// the shape being a CRectShape, which holds here because MakeRect builds each shape placed on a
// mask; the frame has to be one of the mask's.
std::array<int32_t, 4> Rect(const CObjectMask& mask, int32_t frame) {
  const auto* r = static_cast<const CRectShape*>(mask.shapes[frame]);
  return {r->left, r->top, r->right, r->bottom};
}

std::unique_ptr<CRectShape> MakeRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  return std::make_unique<CRectShape>(l, t, r, b);
}

TEST(ObjectMasks, OneKeyFrameGivesEveryFrameItsShape) {
  CObjectMask mask(20);
  ASSERT_TRUE(mask.SetKey(10, MakeRect(100, 50, 200, 150)));
  for (int32_t f = 0; f < 20; ++f) EXPECT_EQ(Rect(mask, f), (std::array<int32_t, 4>{100, 50, 200, 150})) << f;
  // Copies, not shared pointers: the masks own one shape per frame.
  EXPECT_NE(mask.shapes[0], mask.shapes[10]);
}

TEST(ObjectMasks, FramesBetweenKeysAreInterpolatedAndTruncated) {
  const struct {
    std::array<int32_t, 4> first, last;
    int32_t frame;
    std::array<int32_t, 4> expected;
  } cases[] = {
      {{0, 0, 100, 100}, {40, 0, 140, 100}, 2, {20, 0, 120, 100}},  // t = 0.5
      {{0, 0, 100, 100}, {40, 0, 140, 100}, 1, {10, 0, 110, 100}},  // t = 0.25
      {{0, 0, 1, 1}, {1, 1, 2, 2}, 3, {0, 0, 1, 1}},                // 0.75 and 1.75 truncated
      {{0, 0, 10, 10}, {-9, -9, 2, 2}, 3, {-6, -6, 4, 4}},          // towards zero when negative
  };
  for (const auto& c : cases) {
    CObjectMask mask(6);
    // The later key goes in first, so the key at 0 lands before an existing one and frames 1 to 3
    // are computed from both. At frame 3, t is 3 / 4: a left edge going from 0 to -9 gives -6.75,
    // stored as -6.
    mask.SetKey(4, MakeRect(c.last[0], c.last[1], c.last[2], c.last[3]));
    mask.SetKey(0, MakeRect(c.first[0], c.first[1], c.first[2], c.first[3]));
    EXPECT_EQ(Rect(mask, c.frame), c.expected) << c.frame;
    EXPECT_EQ(Rect(mask, 5), c.last);  // after the last key: its copy
  }
}

TEST(ObjectMasks, ReplacingAKeyKeepsOneEntryAndFramesOutsideAreRefused) {
  CObjectMask mask(5);
  mask.SetKey(1, MakeRect(0, 0, 10, 10));
  mask.SetKey(3, MakeRect(0, 0, 30, 30));
  // The second shape for frame 1 takes the place of the first. Frame 2 then lies halfway between
  // right edges 20 and 30 and gets 25, while frame 0, before the first key, copies the new 20.
  mask.SetKey(1, MakeRect(0, 0, 20, 20));
  EXPECT_EQ(mask.key_frames, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Rect(mask, 2), (std::array<int32_t, 4>{0, 0, 25, 25}));
  EXPECT_EQ(Rect(mask, 0), (std::array<int32_t, 4>{0, 0, 20, 20}));

  // The mask has frames 0 to 4, so -1 and 5 are the nearest numbers outside it.
  for (int32_t frame : {-1, 5, 1000}) {
    EXPECT_FALSE(mask.SetKey(frame, MakeRect(0, 0, 1, 1))) << frame;
    EXPECT_FALSE(mask.ContainsAt(frame, 0, 0)) << frame;
  }
  // A null shape is refused even on a valid frame, and the key list must not gain a 2.
  EXPECT_FALSE(mask.SetKey(2, nullptr));
  EXPECT_EQ(mask.key_frames, (std::vector<int32_t>{1, 3}));
}

TEST(ObjectMasks, EdgesAreInsideAndTheFirstContainingMaskIsHit) {
  InteractionToolsNS::CObjectMaskManager manager;
  auto* wide = new CObjectMask(3);
  auto* small = new CObjectMask(3);
  small->SetKey(0, MakeRect(10, 10, 20, 20));
  wide->SetKey(2, MakeRect(0, 0, 100, 100));
  // The point (15, 15) lies in both rectangles, so the list order decides: small stands first and
  // wins. At (50, 15) the search passes over small and reaches wide.
  manager.masks = {small, wide};
  EXPECT_TRUE(small->ContainsAt(1, 20, 20));
  EXPECT_FALSE(small->ContainsAt(1, 21, 20));
  EXPECT_EQ(manager.FindMaskAt(1, 15, 15), small);
  EXPECT_EQ(manager.FindMaskAt(1, 50, 15), wide);
  EXPECT_EQ(manager.hit_mask, wide);
  // A miss clears hit_mask too, so it reflects the latest search and not the last success.
  EXPECT_EQ(manager.FindMaskAt(1, 500, 15), nullptr);
  EXPECT_EQ(manager.hit_mask, nullptr);
  EXPECT_EQ(manager.FindMaskAt(7, 15, 15), nullptr);
}

}  // namespace
