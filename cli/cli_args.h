// Argument parsing shared by the cli commands.
#pragma once

#include <cstddef>

#include "cli/commands.h"
#include "model/camera_motion.h"

namespace tirn::cli {

// Parses "--sequence FIRST_IMAGE FIRST LAST [STEP]" with args[i] at "--sequence"; on return i is the
// last argument used. False when FIRST or LAST is missing or not a whole number.
bool ParseSequenceOption(const Args& args, size_t& i, ImageSequenceSettings& out);

}  // namespace tirn::cli
