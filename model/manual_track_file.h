// The manual-track text files: the point-track file read into the manual tracks and the
// observation file written from them (two different layouts).
#pragma once

#include <string>

class CameraMotion;

namespace tirn {

// Reads a file of "count", then per track "observations state status X Y Z" and per observation
// "frame x y", and appends one locked manual track per entry, each observation also a new manual
// feature of its frame. The whole file is checked first: a count or number that does not read, a
// frame outside the sequence, or a file that ends early refuses it with the reason in `problem`,
// and nothing is appended.
bool LoadManualTracks(CameraMotion& model, const std::string& path, std::string& problem);

// Writes every manual track's observations with their normalised positions (times 200). The file
// is replaced only when it is complete; `problem` says why it was not.
bool WriteManualTracks(const CameraMotion& model, const std::string& path, std::string& problem);

}  // namespace tirn
