// Prompts for the command line: messages are printed, file choices are declined.
#include "cli/console_prompts.h"

#include <cstdio>

namespace tirn::cli {

PromptAnswer ConsolePrompts::ShowMessage(const std::string& text, const std::string& /*caption*/,
                                         PromptButtons buttons) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  // Nobody answers on the command line: questions take their first button.
  const bool yes_no = buttons == PromptButtons::kYesNo || buttons == PromptButtons::kYesNoCancel;
  return yes_no ? PromptAnswer::kYes : PromptAnswer::kOk;
}

std::optional<FileAnswer> ConsolePrompts::ChooseFile(const FileRequest& /*request*/) {
  return std::nullopt;
}

}  // namespace tirn::cli
