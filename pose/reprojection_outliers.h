// Reprojection outliers of frames and tracks: marking a frame's tracks that disagree with its
// camera, and re-triangulating outlier tracks over the key frames.
#pragma once

#include <cstdint>
#include <vector>

class VideoFrame;

namespace tirn {
class HeldBackMarks;
}

// Only a frame's automatic features are examined. A feature counts when its track exists, the
// track's state is not 2 and its status lies in [lowest_status, highest_status]; every caller
// passes 1 to 2.

// Each counted feature whose reprojection error exceeds `threshold` pixels is an outlier: its
// track's status becomes 3 unless the track is locked (it still counts as an outlier). An error
// equal to the threshold is an inlier. Prints "outlier: %d inlier: %d " and returns the number of
// outliers.
int32_t MarkOutlierTracksInFrame(VideoFrame* frame, int32_t lowest_status, int32_t highest_status,
                                 double threshold);

// MarkOutlierTracksInFrame for a fit whose marks are held back (tirn::HeldBackMarks): tracks it
// holds do not count, and the outliers go into it (locked tracks excepted) instead of being
// marked. Prints the same line through tirn::PrintText.
int32_t HoldOutlierTracksInFrame(const VideoFrame* frame, int32_t lowest_status,
                                 int32_t highest_status, double threshold,
                                 tirn::HeldBackMarks& held);

// Prints "frameno:%d, focal: %.3f, RMSE:%.3f\t" (frame number, |focal scale K00|, the frame's
// RMSE r), marks outliers at r x factor, then prints "RMSE:%f\n" with the RMSE after marking.
void ReportAndMarkFrameOutliers(VideoFrame* frame, int32_t lowest_status, int32_t highest_status,
                                double factor);

// Every outlier track (status 3, state 0 to 2) of the listed frames' automatic features is
// triangulated once more over the key frames with the threshold min(m x factor, cap), m being the
// mean reprojection RMSE of the listed frames that have points (the cap alone when none has);
// prints "Make %d outliers to inliers!\n" and returns that count.
int32_t RestoreOutlierTracks(const std::vector<VideoFrame*>& frames,
                             const std::vector<int32_t>& key_frames, double factor, double cap);

// ReportAndMarkFrameOutliers, then "keylist:%d\t" with the key count, then each outlier track of
// the frame is triangulated over the key frames with min(3 r2, 10), r2 the RMSE after marking;
// prints "refind %d count" with the tracks that became inliers.
void ReportMarkAndRestoreFrameOutliers(VideoFrame* frame, const std::vector<int32_t>& key_frames,
                                       int32_t lowest_status, int32_t highest_status, double factor);
