// tirn-cli import: sets up an image sequence from its first image and prints what the project got.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/string_helpers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "model/camera_motion.h"
#include "model/project_data.h"
#include "model/video_frame.h"

namespace tirn::cli {

namespace {

// Reads a first image and a range of frame numbers, sets up the sequence in a local CameraMotion
// and prints what that model then holds. The range is checked in two stages: ParseArgs refuses
// what the numbers alone show to be wrong, and RunImportCommand then looks at the disk, finding
// the last frame itself if none was given. Files missing inside the range are counted and reported
// but do not fail the import.
constexpr const char* kImportUsage = "usage: tirn-cli import <first-image> [--first N] [--last N] [--step N]\n";

// The numbers are offsets from the image given, not the numbers in the file names. An empty last
// asks for the files on disk to decide the end.
struct ImportRequest {
  std::string pattern;
  int32_t first = 0;
  std::optional<int32_t> last;
  int32_t step = 1;
};

// Accepts a text only if the number uses all of it: "12x" stops at the x and is refused, as are an
// empty text, a leading plus sign and 3000000000, which does not fit 32 bits. A minus sign passes,
// so the callers check the range.
std::optional<int32_t> ParseInt(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool ParseArgs(const Args& args, ImportRequest& request) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--first" || arg == "--last" || arg == "--step") {
      // A missing value and an unreadable one both give an empty result, so an option at the very
      // end gets the same message.
      const std::optional<int32_t> value = i + 1 < args.size() ? ParseInt(args[i + 1]) : std::nullopt;
      if (!value) {
        std::fprintf(stderr, "tirn-cli import: %s needs a whole number\n", arg.c_str());
        return false;
      }
      ++i;
      if (arg == "--first") request.first = *value;
      if (arg == "--last") request.last = *value;
      if (arg == "--step") request.step = *value;
    } else if (arg.starts_with("--") || !request.pattern.empty()) {
      std::fprintf(stderr, "tirn-cli import: unexpected argument '%s'\n", arg.c_str());
      return false;
    } else {
      request.pattern = arg;
    }
  }
  if (request.pattern.empty()) {
    std::fprintf(stderr, "tirn-cli import: no image given\n");
    return false;
  }
  // A step of 0 would divide by zero in the frame count and keep LastExistingFrame on the same
  // file for ever, so this check comes before both.
  if (request.step < 1) {
    std::fprintf(stderr, "tirn-cli import: the step must be at least 1\n");
    return false;
  }
  // Frame numbers count from the image given, frame 0: a negative one names files before it,
  // which would only be listed as missing.
  if (request.first < 0) {
    return RefuseOption("import", "--first", std::to_string(request.first),
                        "counts from the image given, which is frame 0: it cannot be negative");
  }
  if (request.last && *request.last < 0) {
    return RefuseOption("import", "--last", std::to_string(*request.last),
                        "counts from the image given, which is frame 0: it cannot be negative");
  }
  // The frames are made before any picture is read: a range past a project's frames would take
  // all memory (without --last the files that exist end the range).
  if (request.last) {
    const int64_t count = SequenceFrameCount(request.first, *request.last, request.step);
    if (count > kMaxProjectFrames) {
      std::fprintf(stderr,
                   "tirn-cli import: --first %d --last %d --step %d: the range holds %lld frames; a "
                   "project holds 1 to %lld\n",
                   request.first, *request.last, request.step, static_cast<long long>(count),
                   static_cast<long long>(kMaxProjectFrames));
      return false;
    }
  }
  return true;
}

// The file of the frame whose number is the pattern's plus offset.
std::string FrameFile(const std::string& pattern, int64_t offset) {
  std::string name = pattern;
  OffsetFileNameFrameNumber(name, offset);
  return name;
}

bool IsFile(const std::string& path) {
  // With the error code, a path that cannot be examined gives false instead of an exception. A
  // folder is not a regular file and gives false too.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Without a last frame the sequence runs from first, by step, for as long as the files exist.
int32_t LastExistingFrame(const ImportRequest& request) {
  int64_t last = request.first;
  // Stops at the first gap: from 0 by 2 with offsets 2 and 4 present and 6 absent, the result is
  // 4, even if 8 exists. If the first step finds no file, the result is request.first itself,
  // which is not looked up here. The 64-bit sum cannot overflow, and the limit keeps the result
  // within the 32 bits it is cast to.
  while (last + request.step <= INT32_MAX && IsFile(FrameFile(request.pattern, last + request.step))) {
    last += request.step;
  }
  return static_cast<int32_t>(last);
}

}  // namespace

// Returns 2 for bad arguments, with the usage text, and 1 when the image or the sequence cannot be
// used.
int RunImportCommand(const Args& args) {
  ImportRequest request;
  if (!ParseArgs(args, request)) {
    std::fputs(kImportUsage, stderr);
    return 2;
  }
  // The image given must exist even if --first skips it, since every other file name is derived
  // from its name.
  if (!IsFile(request.pattern)) {
    std::fprintf(stderr, "tirn-cli import: no image file '%s'\n", request.pattern.c_str());
    return 1;
  }
  const int32_t last = request.last ? *request.last : LastExistingFrame(request);
  // From 0 to 12 by 5 the division gives 2, and adding 1 makes 3 frames: 0, 5 and 10. The sum is
  // 64-bit because 0 to 2147483647 by 1 holds one frame more than 32 bits can count.
  const int64_t count = (int64_t{last} - request.first) / request.step + 1;
  if (count < 1) {
    std::fprintf(stderr, "tirn-cli import: frames %d to %d give no frame\n", request.first, last);
    return 1;
  }

  CameraMotion model;
  if (!model.SetupImageSequence({request.pattern, request.first, last, request.step})) {
    // The message box's words, and the picture reader's reason.
    std::fprintf(stderr, "tirn-cli import: Importing failed! %s\n", FirstPictureProblem(model).c_str());
    return 1;
  }

  int32_t missing = 0;
  std::string first_missing;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const std::string& file = model.GetFrame(i)->image_file_name;
    if (IsFile(file)) continue;
    // The count is compared before it goes up, so only the first missing file's name is kept.
    if (missing++ == 0) first_missing = file;
  }

  PrintRow(18, "sequence", model.sequence_pattern);
  // These values come from the model rather than the request, so they show what the setup made of
  // it.
  PrintRow(18, "frames", std::to_string(model.GetFrameCount()) + " (first " + std::to_string(model.first_frame) +
                    ", last " + std::to_string(model.last_frame) + ", step " + std::to_string(model.frame_step) +
                    ")");
  PrintRow(18, "first file", model.GetFrame(0)->image_file_name);
  PrintRow(18, "last file", model.GetFrame(model.GetFrameCount() - 1)->image_file_name);
  if (missing > 0) PrintRow(18, "missing files", std::to_string(missing) + " (first " + first_missing + ")");
  PrintRow(18, "picture", std::to_string(model.image_width) + " x " + std::to_string(model.image_height));
  PrintRow(18, "fx", FormatNumber(model.fx, "%.10g"));
  PrintRow(18, "fy", FormatNumber(model.fy, "%.10g"));
  PrintRow(18, "cx", FormatNumber(model.cx, "%.10g"));
  PrintRow(18, "cy", FormatNumber(model.cy, "%.10g"));
  PrintRow(18, "skew ratio", FormatNumber(model.skew_ratio, "%.10g"));
  PrintRow(18, "min track length", std::to_string(model.min_track_length));
  return 0;
}

}  // namespace tirn::cli
