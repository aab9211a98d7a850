// Writes one picture per frame under consecutive numbered file names, the frames made in
// parallel and reported in frame order.
#pragma once

#include <functional>
#include <string>

#include "advanced/picture_sequence_report.h"
#include "image/picture.h"

namespace tirn {

// Makes the picture of frame i into `out`; false with `why` set when it cannot (a source that
// cannot be read, a frame without what the warp needs).
using FramePictureMaker = std::function<bool(int frame, Picture& out, std::string& why)>;

// Frame i's picture is saved under first_path with the number of its digit run advanced by i
// (the width of a zero-padded run kept). The makers of several frames run at once on worker
// threads (TIRN_THREADS caps them) and must only read shared data. After each frame, in frame
// order, `progress_format` (when not null) is printed with the frame index. A frame whose picture
// cannot be made or saved is left out and counted; the later frames are still written, under
// their own numbers, so each output picture keeps the number of its source frame.
PictureSequenceReport WriteNumberedPictures(int frame_count, const std::string& first_path,
                                            int jpeg_quality, const char* progress_format,
                                            const FramePictureMaker& make);

}  // namespace tirn
