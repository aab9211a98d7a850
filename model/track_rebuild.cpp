// Whole-sequence operations on the automatic tracks: colours, interpolation of a stepped import,
// and features rebuilt from the tracks.
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/string_helpers.h"
#include "image/picture.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/feature_match.h"
#include "model/match_set.h"
#include "model/track_linker.h"

// Works on the whole sequence through two shared structures: the linker's track list and the
// features stored in each frame. Colour estimation goes from features to tracks, averaging the
// pixels under each track's features into one colour per track. Interpolation widens a stepped
// import to one frame per number, moves the observations to the new frame positions, then extends
// the tracks and solves again. The rebuild runs from tracks to features and renews the index that
// ties each observation to its feature.
void CameraMotion::EstimateTrackColors() {
  if (!linker) return;
  std::printf("Begin: Parsing track colors\n");
  const std::vector<MatchSet*>& tracks = linker->all_tracks;
  const size_t n = tracks.size();
  std::vector<std::array<int32_t, 3>> sums(n, {0, 0, 0});  // red, green, blue
  std::vector<int32_t> counts(n, 0);
  tirn::Picture picture;
  for (const VideoFrame* frame : frames) {
    // A picture that cannot be read reads black everywhere; the frame still counts.
    picture.Load(frame->image_file_name);
    for (const FeaturePoint& feature : frame->features) {
      const tirn::PictureColor color = picture.GetColorAtTopDownPosition(feature.x, feature.y);
      if (!feature.track) continue;
      // The track's index serves as its position in all_tracks, so the two must agree for a colour
      // to reach its own track.
      const int32_t index = feature.track->index;
      if (index < 0 || static_cast<size_t>(index) >= n) {
        std::printf("error: index out of range while parsing track color.\n");
        continue;
      }
      sums[index][0] += color.red;
      sums[index][1] += color.green;
      sums[index][2] += color.blue;
      ++counts[index];
    }
  }
  picture.Destroy();
  track_colors.clear();
  for (size_t i = 0; i < n; ++i) {
    TrackColor color;
    if (counts[i] != 0) {
      // Integer division drops the fraction: reds of 10 and 11 sum to 21, and 21 / 2 gives 10.
      color.red = static_cast<uint8_t>(sums[i][0] / counts[i]);
      color.green = static_cast<uint8_t>(sums[i][1] / counts[i]);
      color.blue = static_cast<uint8_t>(sums[i][2] / counts[i]);
    } else {
      std::printf("error: empty match set while parsing track color.\n");
      // Yellow marks a track without samples; pushing it anyway keeps track_colors aligned with
      // all_tracks.
      color.red = 255;
      color.green = 255;
      color.blue = 0;
    }
    track_colors.push_back(color);
  }
  std::printf("End: Parsing track colors\n");
}

void CameraMotion::InterpolateTracks() {
  const int32_t step = frame_step;
  const int64_t n = int64_t{last_frame} - first_frame + 1;
  // The imported frames are first, first + step, ... <= last; anything else would index frames
  // that do not exist.
  const int64_t imported = step >= 1 && n >= 1 ? (n - 1) / step + 1 : -1;
  if (imported < 1 || imported != GetFrameCount()) {
    std::printf("Tracks not interpolated: the sequence holds %d frames, not those of %d..%d step %d.\n",
                GetFrameCount(), first_frame, last_frame, step);
    return;
  }

  std::vector<VideoFrame*> slots(static_cast<size_t>(n), nullptr);
  linked_key_frames.clear();
  for (int64_t f = first_frame; f <= last_frame; f += step) {
    const int64_t slot = f - first_frame;
    // With frames 10..20 and step 5, n is 11 and the three imported frames go to slots 0, 5 and
    // 10; the other slots stay null until the next loop creates them.
    slots[slot] = frames[slot / step];
    linked_key_frames.push_back(static_cast<int32_t>(slot));
  }
  std::string name = frames[0]->image_file_name;
  const Eigen::Matrix3d K = frames[0]->GetIntrinsicMatrix();
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
    if (!slots[i]) slots[i] = new CameraFrame(this);
    VideoFrame* frame = slots[i];
    // Names count up from the first frame's file, one per slot, and replace the names of imported
    // frames too.
    frame->image_file_name = name;
    frame->SetIntrinsicMatrix(K);
    frame->width = image_width;
    frame->height = image_height;
    frame->frame_number = i;
    OffsetFileNameFrameNumber(name, 1);
  }
  frames = std::move(slots);

  if (linker) {
    for (MatchSet* track : linker->all_tracks) {
      // Observations still number the imported frames, so with step 5 the numbers 0, 1, 2 become
      // 0, 5, 10, matching the slots. This has to precede the tracking below.
      for (int32_t k = 0; k < track->GetObservationCount(); ++k) track->GetObservation(k)->frame *= step;
    }
  }

  const int32_t count = GetFrameCount();
  bool tracked = true;
  // Each pass starts at an imported frame and ends just before the next: 11 frames with step 5
  // give the ranges 0..4 and 5..9.
  for (int32_t s = 0; s < count - 1 && tracked; s += step) {
    tracked = tirn::TrackExistingFeatures(this, s, std::min(s + step - 1, count - 1));
  }
  if (!tracked) {
    std::printf("Tracks not carried into the new frames: no tracker of existing features.\n");
  }
  // Every frame is now present, so a repeated call multiplies the observation numbers by 1 and
  // leaves them right.
  frame_step = 1;
  SolveByCameraModel();
}

void CameraMotion::RebuildFeaturesFromTracks(bool rebuild) {
  if (!rebuild) return;
  // Only automatic features are cleared, and this happens even when there is no linker to refill
  // them.
  for (VideoFrame* frame : frames) frame->ClearFeatures();
  if (!linker) return;
  for (MatchSet* track : linker->all_tracks) {
    for (int32_t k = 0; k < track->GetObservationCount(); ++k) {
      TrackObservation* observation = track->GetObservation(k);
      VideoFrame* frame = GetFrame(observation->frame);
      if (!frame) {
        observation->feature_index = -1;  // names no frame of the sequence
        continue;
      }
      // The size before the append is the index the new feature will get, so this must come before
      // AddFeature.
      observation->feature_index = static_cast<int32_t>(frame->features.size());
      FeaturePoint feature(observation->x, observation->y);
      feature.track = track;
      frame->AddFeature(feature);
    }
  }
}
