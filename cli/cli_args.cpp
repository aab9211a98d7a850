// Argument parsing shared by the cli commands.
#include "cli/cli_args.h"

#include "base/text_numbers.h"

namespace tirn::cli {

bool ParseSequenceOption(const Args& args, size_t& i, ImageSequenceSettings& out) {
  if (i + 3 >= args.size()) return false;
  ImageSequenceSettings settings;
  settings.pattern = args[i + 1];
  const auto first = ParseIntToken(args[i + 2]);
  const auto last = ParseIntToken(args[i + 3]);
  i += 3;
  if (i + 1 < args.size()) {
    if (const auto step = ParseIntToken(args[i + 1])) {
      settings.step = *step;
      ++i;
    }
  }
  if (!first || !last) return false;
  settings.first = *first;
  settings.last = *last;
  out = settings;
  return true;
}

std::optional<int32_t> TrackerMode(const std::string& name) {
  if (name == "sift") return 0;
  if (name == "klt") return 1;
  if (name == "hybrid") return 2;
  return std::nullopt;
}

}  // namespace tirn::cli
