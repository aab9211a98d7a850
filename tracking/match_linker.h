// CMatchLinker: builds automatic tracks from the per-frame feature links, selects them by length and
// picks the key-frame candidates of the camera solve.
#pragma once

#include <cstdint>
#include <vector>

#include "model/track_linker.h"

class VideoFrame;

class CMatchLinker : public tirn::TrackLinker {
 public:
  // The image motion, as a fraction of the picture width, that the features make between two key
  // frames before the walk stops lengthening an interval.
  static constexpr double kKeyMotionOfWidth = 0.045;
  // The share of a key frame's tracks that still reach the next key frame, below which the walk
  // stops lengthening an interval whatever the motion.
  static constexpr double kKeptTrackShare = 0.7;

  CMatchLinker() = default;
  ~CMatchLinker() override = default;

  // Rebuilds every track from the features' next links (one SIFTMatchSet per chain), numbers them,
  // then selects them by the owner's minimum track length when `select`, or else keeps the tracks
  // whose state is 0, 1 or 2 as the selected list. Returns true.
  bool LinkTracks(bool select) override;
  // Tracks with at least `min_length` observations become selected (state 0), the others
  // rejected (state -1); every track loses its point status. Returns true.
  bool SelectTracks(int32_t min_length) override;
  // Walks the sequence picking key frames between which enough tracks are shared, promoting
  // shorter tracks where an interval falls short. Fills `keys` and the owner's solve key frames.
  // Fails, with both lists empty, without an owner or with fewer than two frames.
  bool SelectKeyFrames(std::vector<int32_t>& keys) override;

  // Steps of the key-frame walk, public so that the walk can be checked piece by piece.
  // Mean count of selected-track features (state 0 or 2) over the frames 0, s, 2s, ... and the last.
  double AverageTwoFrameTracks() const;
  // Observations of selected tracks seen in three or more of the frames 0, s, 2s, ..., summed and
  // divided by the number of sampled frames; prints "tracks:%d" with the sum.
  double AverageTripleFrameTracks() const;
  // Promotes (state 1, appended to the selected list) every track of frame a's features that is
  // neither selected nor promoted and is observed in frame b.
  void AddTracksBetween(int32_t a, int32_t b);
  // Selects (state 0) every track of frame a's features that is not selected yet and is observed in
  // frame b. Offered for interactive use; the pipeline does not call it.
  void SelectTracksBetween(int32_t a, int32_t b);
  // The owner's shared-track counts of two frames (0 without an owner).
  int32_t CountSharedTracks(int32_t a, int32_t b) const;
  int32_t CountSharedTracksAnyState(int32_t a, int32_t b) const;

  // Half of the key-frame window, (L - 1) / 2 for the owner's minimum track length L, at least 1 so
  // that the frame sampling always advances.
  int32_t HalfWindow() const;

 private:
  // Follows the next links from element `j` of frame `f` and returns the new track (owned by the
  // caller). Links that point outside the next frame's array end the chain.
  MatchSet* BuildTrackFromChain(int32_t f, int32_t j);
  // The first interval, from frame 0; appends its keys.
  void SelectFirstInterval(int32_t last, int32_t s, int32_t t2, int32_t t3,
                           std::vector<int32_t>& keys);
  // The next key after the last one of `keys`.
  int32_t SelectNextKey(const std::vector<int32_t>& keys, int32_t last, int32_t s, int32_t t2,
                        int32_t t3);
  // The image motion a key interval should reach before a further key is placed, in pixels.
  double KeyMotionPx() const;
  // Median distance, in pixels, that the features of frame a whose tracks reach frame b move
  // between the two frames; 0 when none does.
  double MedianMotionPx(int32_t a, int32_t b) const;
  // Lengthens an accepted interval c..k (p the key before c, p == c for the first interval) while
  // its features move less than `motion_px` and the longer interval still shares `kept_share` of
  // c's tracks with c, t2 tracks with c and t3 with p; returns the new end, at most `last`.
  int32_t GrowInterval(int32_t p, int32_t c, int32_t k, int32_t last, double motion_px,
                       double kept_share, int32_t t2, int32_t t3) const;
};

namespace tirn {

// Installs the factory through which every new model gets a CMatchLinker.
void InstallMatchLinkerFactory();

}  // namespace tirn
