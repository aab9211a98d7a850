// Argument parsing shared by the cli commands: values read whole, and refusals that name the
// option and the value.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "model/camera_motion.h"

namespace tirn::cli {

// Prints "tirn-cli COMMAND: OPTION VALUE: WHY" on stderr (the value left out when empty) and
// returns false, so a parser can `return RefuseOption(...)`.
bool RefuseOption(const char* command, const std::string& option, const std::string& value,
                  const std::string& why);
// The same for an argument that no option of the command takes: an unknown option or a stray word.
bool RefuseArgument(const char* command, const std::string& argument);
// After a refusal: the command's usage on stderr; returns the usage exit code 2.
int UsageFailure(const std::string& usage);
// The usage on stdout for --help; returns 0.
int PrintUsage(const std::string& usage);
// True when the arguments ask for the command's help (--help or -h anywhere).
bool AsksForHelp(const Args& args);

// The value after the option at args[i], moving i onto it; nothing, after a message naming the
// option, when the command line ends there.
std::optional<std::string> TakeValue(const char* command, const Args& args, size_t& i);
// The value as a whole number of at least `minimum` (and at most `maximum`), or a finite decimal
// number; nothing after a message that names the option and the value.
std::optional<int32_t> TakeWholeNumber(const char* command, const Args& args, size_t& i, int32_t minimum,
                                       int32_t maximum = INT32_MAX);
std::optional<double> TakeFiniteNumber(const char* command, const Args& args, size_t& i);
// The value as a finite decimal number from `minimum` to `maximum`; nothing after a message that
// names the option, the value and the range ("needs <what> from 0 to 1").
std::optional<double> TakeNumberInRange(const char* command, const Args& args, size_t& i, double minimum,
                                        double maximum, const std::string& what = "a number");
// The same for `text`, a part of the value `shown` that was given after `option`.
std::optional<double> NumberInRange(const char* command, const std::string& option, const std::string& shown,
                                    const std::string& text, double minimum, double maximum,
                                    const std::string& what = "a number");

// True when a file can be written at `path` the way every writer writes one: its folder exists and
// takes a new file, and nothing but a regular file (not a folder, a pipe or a device) is there.
// Otherwise false after a message naming the option and the path, so that a command refuses
// before it runs rather than failing, or blocking, at its end.
bool CheckOutputPath(const char* command, const std::string& option, const std::string& path);

// Parses "--sequence FIRST_IMAGE FIRST LAST [STEP]" with args[i] at "--sequence"; on return i is
// the last argument used. FIRST and LAST count from the number in FIRST_IMAGE's name (0 is
// FIRST_IMAGE itself): they must be whole numbers, not negative, LAST not before FIRST, and STEP
// at least 1. False after a message naming what is wrong.
bool ParseSequenceOption(const char* command, const Args& args, size_t& i, ImageSequenceSettings& out);

// The help lines every command with --sequence shows about FIRST, LAST and STEP.
extern const char kSequenceHelp[];

// The whole text read as a finite decimal number; nothing for anything else ("1e999", "3x", "").
std::optional<double> ParseFiniteNumber(const std::string& text);

// The tracking manager's mode of a tracker name (sift 0, klt 1, hybrid 2); nothing for another.
std::optional<int32_t> TrackerMode(const std::string& name);
// The same for the value after a --tracker option, with a message naming it when it is unknown.
std::optional<int32_t> TakeTrackerMode(const char* command, const Args& args, size_t& i);

}  // namespace tirn::cli
