// Anchor windows of the KLT sequence tracker: the window where each feature's track began, fitted
// again in later pictures so that a track sliding slowly off its scene point is caught.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/klt/klt_context.h"

namespace tirn {

// Frame-to-frame tracking keeps a feature on the window it had one frame before, so its small
// errors add up like a random walk: over hundreds of frames a track slides a pixel or two off the
// scene point it began on, and every observation still fits a point triangulated from the whole
// track. The window where the track began does not move with it, so fitting that window in the
// current picture (an affine warp of the window and a brightness offset, started from the
// frame-to-frame position) measures the slide.
struct KltAnchorSettings {
  bool enabled = true;
  int half_window = 7;              // the anchor window is (2 half_window + 1) pixels square
  int max_iterations = 10;
  float converged_step_px = 0.01f;  // the fit has converged once its centre moves less than this
  float max_residue = 8.0f;         // mean absolute grey difference a fit may leave (0..255)
  float part_px = 1.0f;             // positions further apart than this end the track
  bool hold = true;                 // a track within part_px takes the fitted position
  // Each slot is fitted in one picture out of this many, the slots taking turns: a slide builds
  // up over many frames, and a fit costs about as much as the frame-to-frame step. Every second
  // picture halves that cost; the solved 1,000-frame orbit is as good as with a fit in every one.
  int check_every = 2;
  // A fit whose window axes have been stretched or squashed beyond these factors (the view of
  // the surface has turned) takes a fresh anchor window at its fitted position.
  float min_axis_scale = 0.8f;
  float max_axis_scale = 1.25f;
};

// What the anchor check did in one run, summed over frames and features.
struct KltAnchorCounts {
  int64_t fitted = 0;     // fits that converged with a small residue
  int64_t parted = 0;     // of those, tracks ended because the two positions parted
  int64_t refreshed = 0;  // of those, anchors taken again because the view had turned
  int64_t unfitted = 0;   // fits that failed; the anchor is taken again where the track is
  int64_t anchored = 0;   // anchors taken for new features or after a failed fit
};

// One fit of an anchor window: where the window lies in the picture, the warp of its axes and
// the fit's mean absolute residue. `converged` is false when the fit failed (window left the
// picture, singular system, no convergence within the iterations).
struct KltAnchorFit {
  bool converged = false;
  float x = 0.0f, y = 0.0f;
  float warp[4] = {1.0f, 0.0f, 0.0f, 1.0f};  // xx, yx, xy, yy: window offset (u, v) -> warp * (u, v)
  float residue = 0.0f;
};

// The anchor windows of a feature list's slots, one per slot.
class KltAnchorWindows {
 public:
  explicit KltAnchorWindows(const KltAnchorSettings& settings = {});

  // Fits the anchor window of every tracked slot (val == kltTracked) that has one in `image` (the
  // smoothed picture the slots were tracked into), starting from the slot's position. A fit that
  // lands more than part_px from the slot ends the track (val becomes kltLargeResidue, so the
  // slot is refilled like any lost one); otherwise, with `hold`, the slot takes the fitted
  // position. A failed fit drops the anchor. Slots are checked side by side on the worker
  // threads; each writes only itself, so the result does not depend on the thread count.
  void Check(KLTFeatureList* list, const KLTFloatImage* image);

  // Takes an anchor window in `image` for every live slot that starts a new feature (val > 0) or
  // lost its anchor. A slot too near the border for a window goes without and is tried again in
  // the next frame.
  void AnchorNew(const KLTFeatureList* list, const KLTFloatImage* image);

  const KltAnchorCounts& counts() const { return counts_; }
  const KltAnchorSettings& settings() const { return settings_; }

  struct Anchor {
    bool valid = false;
    // The window's grey values (row by row, then eight zeros the vector loop may load), and the
    // fit's solution matrix: row k of the inverse normal matrix times the steepest-descent
    // images, one row per parameter (4 warp, 2 shift, 1 offset).
    std::vector<float> values;
    std::vector<float> solve;
    float warp[4] = {1.0f, 0.0f, 0.0f, 1.0f};  // the last fit's warp, the next fit's start
    float offset = 0.0f;                       // the last fit's brightness offset
  };

 private:
  KltAnchorSettings settings_;
  std::vector<Anchor> anchors_;
  KltAnchorCounts counts_;
  int64_t checks_ = 0;  // calls of Check so far: whose turn it is
};

// Takes the anchor window of `image` centred at (x, y). False (and `anchor` invalid) when the
// window does not fit in the picture with a margin or has too little texture for an affine fit.
bool TakeKltAnchor(const KLTFloatImage* image, float x, float y, int half_window,
                   KltAnchorWindows::Anchor* anchor);

// Fits `anchor` in `image`, starting from (x, y) and the anchor's last warp and offset (which the
// fit updates when it converges).
KltAnchorFit FitKltAnchor(const KLTFloatImage* image, float x, float y, int half_window,
                          int max_iterations, float converged_step_px,
                          KltAnchorWindows::Anchor* anchor);

}  // namespace tirn
