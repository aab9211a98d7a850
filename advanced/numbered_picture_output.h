// Writes one picture per frame under consecutive numbered file names, the frames made in
// parallel and reported in frame order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "advanced/picture_sequence_report.h"
#include "image/picture.h"

class StructureMotion;

namespace tirn {

// Makes the picture of frame i into `out`; false with `why` set when it cannot (a source that
// cannot be read, a frame without what the warp needs).
using FramePictureMaker = std::function<bool(int frame, Picture& out, std::string& why)>;

// Frame i's picture is saved under first_path with the number of its digit run advanced by i
// (the width of a zero-padded run kept). The makers of several frames run at once on worker
// threads (TIRN_THREADS caps them) and must only read shared data. After each frame, in frame
// order, `progress_format` (when not null) is printed with the frame index. A frame whose picture
// cannot be made, or whose own target refuses it (a pipe, a folder, a read-only file in its
// place), is left out and counted; the later frames are still written, under their own numbers,
// so each output picture keeps the number of its source frame. A picture that cannot be written
// for a reason every later one would meet (a folder that takes no file, a full disk) stops the
// run there: the frames after it are not started, and `stopped_by` names it.
//
// `sources` are the pictures the frames are made from: when an output name is one of them (the
// same file, however named) nothing is written and every frame counts as not written, since the
// later frames would read pictures that the earlier ones had replaced.
PictureSequenceReport WriteNumberedPictures(int frame_count, const std::string& first_path,
                                            int jpeg_quality, const char* progress_format,
                                            const FramePictureMaker& make,
                                            const std::vector<std::string>& sources = {});

// The pictures the model's frames are read from.
std::vector<std::string> FramePictureFiles(const StructureMotion& model);

// The names frames 0 .. frame_count - 1 are written under.
std::vector<std::string> NumberedPicturePaths(int frame_count, const std::string& first_path);

// "OUTPUT is the input picture SOURCE" for the first output that names the same file as one of
// the sources (through links, "..", a relative name or a hard link); empty when none does.
std::string OutputOverwritingASource(const std::vector<std::string>& outputs,
                                     const std::vector<std::string>& sources);

}  // namespace tirn
