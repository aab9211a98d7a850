// tirn-cli import: sets up an image sequence from its first image and prints what the project got.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "model/camera_motion.h"
#include "model/string_helpers.h"
#include "model/video_frame.h"

namespace tirn::cli {

namespace {

constexpr const char* kUsage = "usage: tirn-cli import <first-image> [--first N] [--last N] [--step N]\n";

struct ImportRequest {
  std::string pattern;
  int32_t first = 0;
  std::optional<int32_t> last;
  int32_t step = 1;
};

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
  if (request.step < 1) {
    std::fprintf(stderr, "tirn-cli import: the step must be at least 1\n");
    return false;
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
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Without a last frame the sequence runs from first, by step, for as long as the files exist.
int32_t LastExistingFrame(const ImportRequest& request) {
  int64_t last = request.first;
  while (last + request.step <= INT32_MAX && IsFile(FrameFile(request.pattern, last + request.step))) {
    last += request.step;
  }
  return static_cast<int32_t>(last);
}

void Row(const char* label, const std::string& value) { std::printf("%-18s %s\n", label, value.c_str()); }

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

}  // namespace

int RunImportCommand(const Args& args) {
  ImportRequest request;
  if (!ParseArgs(args, request)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!IsFile(request.pattern)) {
    std::fprintf(stderr, "tirn-cli import: no image file '%s'\n", request.pattern.c_str());
    return 1;
  }
  const int32_t last = request.last ? *request.last : LastExistingFrame(request);
  const int64_t count = (int64_t{last} - request.first) / request.step + 1;
  if (count < 1) {
    std::fprintf(stderr, "tirn-cli import: frames %d to %d give no frame\n", request.first, last);
    return 1;
  }

  CameraMotion model;
  if (!model.SetupImageSequence({request.pattern, request.first, last, request.step})) {
    std::fprintf(stderr, "tirn-cli import: Importing failed!\n");
    return 1;
  }

  int32_t missing = 0;
  std::string first_missing;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const std::string& file = model.GetFrame(i)->image_file_name;
    if (IsFile(file)) continue;
    if (missing++ == 0) first_missing = file;
  }

  Row("sequence", model.sequence_pattern);
  Row("frames", std::to_string(model.GetFrameCount()) + " (first " + std::to_string(model.first_frame) +
                    ", last " + std::to_string(model.last_frame) + ", step " + std::to_string(model.frame_step) +
                    ")");
  Row("first file", model.GetFrame(0)->image_file_name);
  Row("last file", model.GetFrame(model.GetFrameCount() - 1)->image_file_name);
  if (missing > 0) Row("missing files", std::to_string(missing) + " (first " + first_missing + ")");
  Row("picture", std::to_string(model.image_width) + " x " + std::to_string(model.image_height));
  Row("fx", Number(model.fx));
  Row("fy", Number(model.fy));
  Row("cx", Number(model.cx));
  Row("cy", Number(model.cy));
  Row("skew ratio", Number(model.skew_ratio));
  Row("min track length", std::to_string(model.min_track_length));
  return 0;
}

}  // namespace tirn::cli
