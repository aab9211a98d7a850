// Argument parsing shared by the cli commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "model/camera_motion.h"

namespace tirn::cli {

// Parses "--sequence FIRST_IMAGE FIRST LAST [STEP]" with args[i] at "--sequence"; on return i is the
// last argument used. False when FIRST or LAST is missing or not a whole number.
bool ParseSequenceOption(const Args& args, size_t& i, ImageSequenceSettings& out);

// The tracking manager's mode of a tracker name (sift 0, klt 1, hybrid 2); nothing for another.
std::optional<int32_t> TrackerMode(const std::string& name);

}  // namespace tirn::cli
