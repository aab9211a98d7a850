// How a processing run ended, in the words the process dialog's status line and the main
// window's status bar show: the solve's frames, focal length and error, or why it failed; and
// what a project load brought.
#pragma once

#include <string>
#include <vector>

class CameraMotion;

namespace tirn {

// "Solved: 60 of 60 frames, focal 562.0 px, RMSE 0.36 px", the RMSE over the posed frames; a
// focal length per frame (camera model 0x1114) reads as the range of the posed frames' own,
// "focal 461.0 to 739.0 px"; a focal length the pictures do not determine reads "focal 1008.6 px
// (not determined by the pictures: set it in Property > Camera > Advanced > Initial)", the box
// the solve starts from; "Solved: 0 of 60 frames" when no frame is posed.
std::string SolvedText(const CameraMotion& model);
// "Adjusted: 60 of 60 frames, focal 562.0 px, RMSE 0.31 px".
std::string AdjustedText(const CameraMotion& model);
// "Tracked: 60 frames, 812 tracks", or "Tracked: 31 of 60 frames, ..." for a run that ended
// early.
std::string TrackedText(const CameraMotion& model);
// "Selected: 240 tracks, 9 key frames".
std::string SelectedText(const CameraMotion& model);

// "Loaded: shot.tir, 60 frames, 59 cameras": the project file's name, its frames and its posed
// frames ("no cameras" before a solve).
std::string LoadedText(const CameraMotion& model, const std::string& path);

// Why a stage failed, in the words it printed: the last printed sentence (a line ending in '.'
// or '!') that is not a timing or stage line; `fallback` when there is none.
std::string FailureReason(const std::vector<std::string>& printed, const std::string& fallback);

}  // namespace tirn
