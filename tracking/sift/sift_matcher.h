// The SIFT sequence matcher, its frame-range and progress rules, and the grey conversion of frame
// pictures that the hybrid matcher shares.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/feature_match.h"
#include "model/match_set.h"
#include "tracking/match_records.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_image.h"
#include "tracking/sift/sift_tracks.h"

class StructureMotion;
class VideoFrame;

namespace tirn {
class Picture;

// Progress step of a tracker over frames first..last: one step per frame after the first. A
// one-frame range has no such step; it gets 1 instead of a division by zero.
double TrackerProgressStep(int32_t first, int32_t last);

// Clamps a tracker's frame range to the model's frames: first below 0 becomes 0, first past the
// end the last frame, last below 0 or past the end the last frame; a reversed range is swapped.
void ClampTrackerRange(int32_t frame_count, int32_t& first, int32_t& last);

// Replaces the list by the SIFT keys of the image, each numbered by its position. `workers` says
// how the detector runs the halves of its stages; the keys are the same either way.
void GenerateFrameKeys(const FloatGrayImage& image, OwnedKeyList& keys,
                       SiftWorkers workers = SiftWorkers::kThreads);
// The same for a frame picture, converted to grey first.
void GeneratePictureKeys(const Picture& picture, OwnedKeyList& keys, SiftWorkers workers);

// Links the match's previous-frame feature to its current-frame feature and returns the latter,
// unless a key index is out of range or the current feature already has a link (null then).
FeaturePoint* LinkMatch(VideoFrame& previous, VideoFrame& current, const CMatch& match);

// One frame of a SIFT tracker's run: `keys` holds the frame's SIFT keys, made (and their
// detector lines printed) before the step; the step may add keys of its own. Past the first
// frame of the range they are matched to `previous_keys` and the previous frame's tracks are
// extended.
struct SiftFrameStep {
  int32_t frame_number;
  bool is_first;
  VideoFrame& frame;
  Picture& picture;  // the frame's picture, of the run's size; the step may take it
  OwnedKeyList& previous_keys;
  OwnedKeyList& keys;
};

// The frame loop of the SIFT trackers: clears the tracks, clamps first..last to the model's
// frames, reads each frame's picture, makes its keys and runs `step` on them, extends and
// finishes the last frame's tracks, moves the current frame and the progress after each frame,
// and stops (tracks cleared) once the model is no longer busy. With more than one tracking
// thread the pictures and keys of upcoming frames are made ahead on workers; the printed lines,
// the keys and every outcome are those of the one-thread run. A picture that cannot be read or
// has another size than the first ends the run there: the tracks so far end at the frame before
// it. Then applies the intrinsics, numbers the tracks and returns their selection by length. The
// model's tracking report tells how far the run came.
bool RunSiftFrameLoop(StructureMotion* model, int32_t first, int32_t last,
                      const std::function<void(const SiftFrameStep&)>& step);

// Extends the tracks with the frame's keys and finishes the descriptors of those that end there.
void CloseFrameTracks(StructureMotion* model, VideoFrame& frame,
                      const std::vector<SIFT::CKeypoint*>& keys);

}  // namespace tirn

// The SIFT tracker: per frame, SIFT keys; per frame pair, ratio-tested nearest-neighbour matches
// filtered by a fundamental matrix and linked into tracks.
class SIFTMatcher : public FeatureMatch {
 public:
  SIFTMatcher() = default;
  ~SIFTMatcher() override = default;

  // Quality, budget, spacing and filter switch of the (shared) SIFT detector settings.
  void SetParameters(int32_t quality, int32_t max_count, int32_t min_distance, int32_t filter);
  // The result of selecting the tracks by length at the end (the model does not use it).
  bool TrackFeatures(StructureMotion* model, int32_t first, int32_t last) override;
  void SetFrameRange(int32_t first, int32_t last) {
    first_frame = first;
    last_frame = last;
  }

  // One default feature per key, at the key's position, appended to the frame's automatic array.
  static void AddKeysToFrame(VideoFrame& frame, const std::vector<SIFT::CKeypoint*>& keys);
  // Writes next/previous links for the matches in order; a key of the current frame keeps the
  // first link it gets.
  static void LinkMatches(VideoFrame& previous, VideoFrame& current,
                          const std::vector<CMatch*>& matches);
  // Every track of the linker's list gets its position as index.
  static void NumberTracks(StructureMotion* model);

  int32_t first_frame = -1;  // range of the last run
  int32_t last_frame = -1;
};

// Grey floats 0..1 of a frame picture, rows from the top.
void ConvertImageToFloatGray(const tirn::Picture& picture, FloatGrayImage& image);
// A 24-bit picture of a float image stretched to 0..255; float row k goes to stored row k, so a
// round trip turns the picture upside down.
void ConvertFloatGrayToImage(const FloatGrayImage& image, tirn::Picture& picture);

namespace tirn {

// printf-style formatting into a new string (each call its own, so callers on different threads
// do not share a buffer).
std::string FormatMessageText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tirn
