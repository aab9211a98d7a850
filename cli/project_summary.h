// What tirn-cli prints about a loaded or saved project, and the paths of its command lines.
#pragma once

#include <string>

class CameraMotion;

namespace tirn::cli {

// The path made absolute against the directory tirn-cli started in. Project loads move the
// current directory to the project's folder, so every path of a command line is fixed first.
std::string AbsoluteFromHere(const std::string& path);

// Sequence, camera model, intrinsics, track and camera counts, one item per line.
void PrintProjectSummary(const CameraMotion& model);

}  // namespace tirn::cli
