// The command line's names in the solve's texts, replaced by the window's controls.
#include "app/window_wording.h"

#include <regex>
#include <string>
#include <vector>

namespace tirn {

namespace {

// The page and control that set each value; the quoted words are the choice boxes' own items
// (CImageseqGeneralPage's "Motion type", CCameraAdvancedPage's "Type" and "Initial").
constexpr char kMotionType[] = "Property > Sequence > General > Motion type";
constexpr char kFocalType[] = "Property > Camera > Advanced > Type";
constexpr char kFocalInitial[] = "Property > Camera > Advanced > Initial";

struct Wording {
  std::regex name;          // the command line's name, with its option when it is given one
  std::string window_words;
};

const std::vector<Wording>& Wordings() {
  // A constant may come alone or after the option that takes it ("--motion FREE_MOVE"); both
  // become the control. The names end where a word would go on.
  static const std::vector<Wording> wordings = [] {
    const auto quoted = [](const char* control, const char* item) {
      return std::string(control) + " \"" + item + "\"";
    };
    return std::vector<Wording>{
        {std::regex(R"((--motion\s+)?\bROTATION_ONLY\b)"), quoted(kMotionType, "Rotation Only")},
        {std::regex(R"((--motion\s+)?\bFREE_MOVE\b)"), quoted(kMotionType, "Free Move")},
        {std::regex(R"((--camera-model\s+)?\b0x1111\b)"), quoted(kFocalType, "User Fixed")},
        {std::regex(R"((--camera-model\s+)?\b0x1112\b)"), quoted(kFocalType, "Constant")},
        {std::regex(R"((--camera-model\s+)?\b0x1114\b)"), quoted(kFocalType, "Variable")},
    };
  }();
  return wordings;
}

// "--focal" with its value: the usage's "PX" goes, a number stays as what to type there
// ("--focal 562.0" -> "562.0 in Property > Camera > Advanced > Initial").
std::string FocalOptionInWindowWords(const std::string& text) {
  static const std::regex with_number(R"(--focal\s+([0-9]+(?:\.[0-9]+)?)\b)");
  static const std::regex alone(R"(--focal(?:\s+PX\b)?(?![\w-]))");
  const std::string numbered =
      std::regex_replace(text, with_number, std::string("$1 in ") + kFocalInitial);
  return std::regex_replace(numbered, alone, kFocalInitial);
}

}  // namespace

std::string InWindowWords(const std::string& text) {
  std::string worded = FocalOptionInWindowWords(text);
  for (const Wording& wording : Wordings()) {
    worded = std::regex_replace(worded, wording.name, wording.window_words);
  }
  return worded;
}

}  // namespace tirn
