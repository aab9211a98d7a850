// The prompts of the desktop application: message boxes and file dialogs with option panels.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "base/prompts.h"

class QWidget;

namespace tirn {

// Message boxes and file dialogs on Qt. Callable from any thread: a worker's question is asked
// on the user-interface thread and the worker waits for the answer.
class QtPrompts : public Prompts {
 public:
  // Dialogs are centred on the parent (the main window) when there is one.
  void SetParent(QWidget* parent) { parent_ = parent; }

  PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                           PromptButtons buttons) override;
  // A file dialog of the request's kind. A request offering the export panel opens the export
  // dialog, one offering the "Feature Descriptor" box the project dialog; the options come back
  // as the user left them when the name was confirmed.
  std::optional<FileAnswer> ChooseFile(const FileRequest& request) override;

 private:
  PromptAnswer ShowMessageHere(const std::string& text, const std::string& caption,
                               PromptButtons buttons);
  std::optional<FileAnswer> ChooseFileHere(const FileRequest& request);

  QWidget* parent_ = nullptr;
};

}  // namespace tirn
