// Prompts for the command line: messages are printed, file choices are declined.
#pragma once

#include "base/prompts.h"

namespace tirn::cli {

class ConsolePrompts : public Prompts {
 public:
  PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                           PromptButtons buttons) override;
  std::optional<FileAnswer> ChooseFile(const FileRequest& request) override;
};

// Installs console prompts for its lifetime.
class ConsolePromptScope {
 public:
  ConsolePromptScope() { SetPromptService(&prompts_); }
  ~ConsolePromptScope() { SetPromptService(nullptr); }
  ConsolePromptScope(const ConsolePromptScope&) = delete;
  ConsolePromptScope& operator=(const ConsolePromptScope&) = delete;

 private:
  ConsolePrompts prompts_;
};

}  // namespace tirn::cli
