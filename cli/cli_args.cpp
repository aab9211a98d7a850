// Argument parsing shared by the cli commands.
#include "cli/cli_args.h"

#include <cstdio>

#include "base/atomic_file.h"
#include "base/text_numbers.h"
#include "model/project_data.h"

namespace tirn::cli {
namespace {

// Plain comparison also works for negative char values, which std::isdigit does not accept.
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// "12", "-2", "+3", "0.5": text meant as a number, right or wrong.
bool LooksLikeNumber(const std::string& text) {
  // Only the first character after an optional sign counts, so "2x" passes and can be refused as a
  // bad number, while "-o", a lone "-" and ".5" do not.
  if (text.empty()) return false;
  const size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
  return at < text.size() && IsDigitChar(text[at]);
}

}  // namespace

const char kSequenceHelp[] =
    "FIRST and LAST count from the number in FIRST_IMAGE's name, which is frame 0: with\n"
    "pics/0001.jpg, 0 119 is pics/0001.jpg to pics/0120.jpg and 1 119 starts at pics/0002.jpg.\n"
    "STEP (default 1) takes every STEP-th picture.\n";

// The result is false in every case, so a bool parser can refuse and return in one statement;
// parsers returning an optional ignore it and return an empty one. An empty value leaves no stray
// blank in the message.
bool RefuseOption(const char* command, const std::string& option, const std::string& value,
                  const std::string& why) {
  std::fprintf(stderr, "tirn-cli %s: %s%s%s: %s\n", command, option.c_str(), value.empty() ? "" : " ",
               value.c_str(), why.c_str());
  return false;
}

// A lone "-" is reported as an unexpected argument, not as an option.
bool RefuseArgument(const char* command, const std::string& argument) {
  const bool option = argument.size() > 1 && argument[0] == '-';
  std::fprintf(stderr, "tirn-cli %s: %s '%s'\n", command, option ? "unknown option" : "unexpected argument",
               argument.c_str());
  return false;
}

// The return value is meant as the exit status: 2 with the text on stderr here, 0 with it on
// stdout in PrintUsage.
int UsageFailure(const std::string& usage) {
  std::fputs(usage.c_str(), stderr);
  return 2;
}

int PrintUsage(const std::string& usage) {
  std::fputs(usage.c_str(), stdout);
  return 0;
}

// Looks at every position, so a help flag counts even where an option's value would stand.
bool AsksForHelp(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Expects i on the option and leaves it on the value, so the caller's own increment reaches the
// next argument. On failure i stays put. The value is taken as it is, even with a leading dash,
// which lets negative numbers through.
std::optional<std::string> TakeValue(const char* command, const Args& args, size_t& i) {
  if (i + 1 >= args.size()) {
    RefuseOption(command, args[i], "", "needs a value");
    return std::nullopt;
  }
  return args[++i];
}

// Both limits are inclusive. A maximum of INT32_MAX means no upper limit, and the message then
// names only the minimum.
std::optional<int32_t> TakeWholeNumber(const char* command, const Args& args, size_t& i, int32_t minimum,
                                       int32_t maximum) {
  const std::optional<std::string> text = TakeValue(command, args, i);
  if (!text) return std::nullopt;
  const std::optional<int32_t> value = ParseIntToken(*text);
  if (!value || *value < minimum || *value > maximum) {
    // TakeValue has advanced i, so the option's name is now one place back.
    RefuseOption(command, args[i - 1], *text,
                 maximum == INT32_MAX
                     ? "needs a whole number of at least " + std::to_string(minimum)
                     : "needs a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum));
    return std::nullopt;
  }
  return value;
}

std::optional<double> TakeFiniteNumber(const char* command, const Args& args, size_t& i) {
  const std::optional<std::string> text = TakeValue(command, args, i);
  if (!text) return std::nullopt;
  const std::optional<double> value = ParseFiniteNumber(*text);
  // No separate return is needed: after the refusal the empty optional itself tells the caller.
  if (!value) RefuseOption(command, args[i - 1], *text, "is not a finite decimal number");
  return value;
}

std::optional<double> TakeNumberInRange(const char* command, const Args& args, size_t& i, double minimum,
                                        double maximum, const std::string& what) {
  const std::optional<std::string> text = TakeValue(command, args, i);
  if (!text) return std::nullopt;
  return NumberInRange(command, args[i - 1], *text, *text, minimum, maximum, what);
}

// `text` is what gets parsed and `shown` is what the message quotes, so a number that is only part
// of an option's value can be reported with the whole value. Both limits are inclusive; %g prints
// them to six significant digits.
std::optional<double> NumberInRange(const char* command, const std::string& option, const std::string& shown,
                                    const std::string& text, double minimum, double maximum,
                                    const std::string& what) {
  const std::optional<double> value = ParseFiniteNumber(text);
  if (!value || *value < minimum || *value > maximum) {
    RefuseOption(command, option, shown, "needs " + what + FormatC(" from %g to %g", minimum, maximum));
    return std::nullopt;
  }
  return value;
}

// Lets a command refuse a bad path before doing its work. It describes only the present moment, so
// the later write still needs its own error check.
bool CheckOutputPath(const char* command, const std::string& option, const std::string& path) {
  // The writer's own checks, without writing: its temporary is removed unused, the target untouched.
  AtomicFileWriter probe(path);
  if (probe.IsOpen()) return true;
  return RefuseOption(command, option, path, probe.Error());
}

// Expects i on the option and leaves it on the last argument used, LAST or STEP, even when the
// values are then refused. With fewer than three arguments left i does not move.
bool ParseSequenceOption(const char* command, const Args& args, size_t& i, ImageSequenceSettings& out) {
  const std::string option = args[i];
  if (i + 3 >= args.size()) return RefuseOption(command, option, "", "needs FIRST_IMAGE FIRST LAST [STEP]");
  ImageSequenceSettings settings;
  settings.pattern = args[i + 1];
  const std::string& first_text = args[i + 2];
  const std::string& last_text = args[i + 3];
  // Collects the arguments as typed, so each refusal can quote them all.
  std::string given = settings.pattern + " " + first_text + " " + last_text;
  const std::optional<int32_t> first = ParseIntToken(first_text);
  const std::optional<int32_t> last = ParseIntToken(last_text);
  // Moves to LAST before STEP is looked for, so the test below sees the argument right after it.
  i += 3;
  if (!first || !last) return RefuseOption(command, option, given, "FIRST and LAST must be whole numbers");
  // A STEP is a number that follows; anything else is the next argument.
  if (i + 1 < args.size() && LooksLikeNumber(args[i + 1])) {
    // Text such as "-2" or "2x" also gets here and is refused as a STEP, instead of being left for
    // the caller as an unknown argument.
    const std::string& step_text = args[++i];
    const std::optional<int32_t> step = ParseIntToken(step_text);
    if (!step || *step < 1) {
      return RefuseOption(command, option, given + " " + step_text, "STEP must be a whole number of at least 1");
    }
    settings.step = *step;
    given += " " + step_text;
  }
  if (*first < 0 || *last < 0) {
    return RefuseOption(command, option, given,
                        "FIRST and LAST count from FIRST_IMAGE, which is frame 0; they cannot be negative");
  }
  if (*last < *first) {
    return RefuseOption(command, option, given,
                        "LAST " + last_text + " is before FIRST " + first_text + ": the range holds no frame");
  }
  // The count is held in 64 bits because 0 to 2147483647 is 2147483648 frames, one more than
  // int32_t holds. The order of the ends has been checked by now.
  if (const int64_t count = SequenceFrameCount(*first, *last, settings.step); count > kMaxProjectFrames) {
    return RefuseOption(command, option, given, FormatC("the range holds %lld frames; a project holds 1 to %lld",
                                                        static_cast<long long>(count),
                                                        static_cast<long long>(kMaxProjectFrames)));
  }
  settings.first = *first;
  settings.last = *last;
  // The only write to `out`: after any refusal the caller's settings are unchanged.
  out = settings;
  return true;
}

std::optional<double> ParseFiniteNumber(const std::string& text) { return ParseFiniteToken(text); }

// Matching is exact and case-sensitive. An unknown name gives an empty result without a message;
// TakeTrackerMode adds the message for command-line use.
std::optional<int32_t> TrackerMode(const std::string& name) {
  if (name == "sift") return 0;
  if (name == "klt") return 1;
  if (name == "hybrid") return 2;
  return std::nullopt;
}

std::optional<int32_t> TakeTrackerMode(const char* command, const Args& args, size_t& i) {
  const std::optional<std::string> name = TakeValue(command, args, i);
  if (!name) return std::nullopt;
  const std::optional<int32_t> mode = TrackerMode(*name);
  if (!mode) RefuseOption(command, args[i - 1], *name, "is not one of klt, sift, hybrid");
  return mode;
}

}  // namespace tirn::cli
