// The camera file written beside every rendered sequence and read back for evaluation. One line per
// frame: name width height k11 k12 k13 k21 k22 k23 k31 k32 k33 r11 ... r33 t1 t2 t3.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/pinhole_camera.h"

namespace tirn::kit {

inline constexpr const char* kGroundTruthFileName = "ground_truth.txt";

// Shortest text that reads back to the same doubles. Fails on a name containing white space or
// on a value that is not finite.
bool FormatCameraLine(const Camera& camera, std::string* line, std::string* error);
bool ParseCameraLine(std::string_view line, Camera* camera, std::string* error);

// Written through a temporary file in the same folder and a rename, so a failed write leaves the
// previous file as it was.
bool WriteCameraFile(const std::filesystem::path& path, const std::vector<Camera>& cameras,
                     std::string* error);
// Reads LF or CRLF lines; blank lines and lines starting with '#' are skipped. Refuses the whole
// file (leaving `cameras` unchanged) on a malformed line, a rotation that is not one, or a
// repeated frame name.
bool ReadCameraFile(const std::filesystem::path& path, std::vector<Camera>* cameras,
                    std::string* error);

}  // namespace tirn::kit
