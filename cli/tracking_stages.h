// The tracking and selection stages that tirn-cli track and tirn-cli solve run, in the processing
// dialog's order and words, with the fitting of a frame range to the pictures that exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/camera_motion.h"

namespace tirn::cli {

// Sets up the sequence (first fitted to its pictures when `whole_sequence`) or loads the project.
// False after a message naming `command` when the first picture cannot be read or the project
// cannot be loaded.
bool OpenSequenceOrProject(CameraMotion& model, std::optional<ImageSequenceSettings>& sequence,
                           const std::string& project, bool whole_sequence, const char* command);

// As the feature-tracking dialog's "OK": chooses the tracker (0 SIFT, 1 KLT, 2 hybrid), then pushes
// the settings into it. The SIFT parameter block is printed from now on for a SIFT or hybrid
// tracker, and with `verbose` for any.
void ChooseTracker(int32_t tracker_mode, bool verbose = false);

// A new sequence's last frame number becomes that of its last existing picture (with a line), so
// no frames without pictures are made. Without any picture the sequence stays as asked and its
// set-up reports the missing first picture.
void FitSequenceToPictures(ImageSequenceSettings& settings);

// The tracker stops at the first frame without a picture. A range (start, end; -1 for the whole
// sequence) whose end lies past the last picture is cut back to that picture with a line; a
// missing picture inside the range is left for the tracker to report. False, with a message
// naming `command`, when no frame of the range has a picture.
bool FitRangeToPictures(CameraMotion& model, int32_t& start, int32_t& end, const char* command);

// "Start Tracking Feature", the tracking run over start..end with its time, "Finished Tracking
// Feature". Returns the model's result.
bool RunTrackingStage(CameraMotion& model, int32_t start, int32_t end, int32_t min_length);

// "Start Selecting Key Frames", track selection and, when it succeeds, key-frame selection,
// "Finished Selecting Key Frames". True when both succeeded.
bool RunSelectionStage(CameraMotion& model, int32_t min_length);

// "tirn-cli COMMAND: frame 12: cannot read image ...; tracking ended early: 12 of 24 frames
// tracked" and `outcome` on stderr, after a tracking run that ended early.
void PrintTrackingEndedEarly(const char* command, const TrackingRunReport& run, const char* outcome);

// Frames, frames tracked, tracks, selected tracks, mean track length and key frames.
void PrintTrackingSummary(const CameraMotion& model);

}  // namespace tirn::cli
