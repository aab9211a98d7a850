// The developer commands on several videos of one scene, as the main frame runs them.
#pragma once

namespace tirn {

inline constexpr int kIdVideosMatching = 33038;
inline constexpr int kIdVideosBundleAdjustment = 33041;

// "Matching": asks for a video-shots file and writes the track matches of its videos into it.
// A file that cannot be read or written, and pairs of videos that could not be matched, are
// explained in a message box.
void RunVideosMatchingCommand();

// "Bundle Adjustment": asks for a video-set file and moves each of its videos into the set's
// common frame by its transform, saving the projects. Videos left as they were are listed in a
// message box.
void RunVideosBundleAdjustmentCommand();

}  // namespace tirn
