// The prompts of the desktop application: message boxes and file dialogs with option panels.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "model/prompts.h"

class QWidget;

namespace tirn {

// "Text Files(*.txt)|*.txt|All Files(*.*)|*.*||" -> "Text Files(*.txt) (*.txt);;All Files(*.*)
// (*.*)": the framework's filter pairs as Qt's name filters.
QString ConvertFileFilter(const std::string& filter);

// Message boxes and file dialogs on Qt. Callable from any thread: a worker's question is asked
// on the user-interface thread and the worker waits for the answer.
class QtPrompts : public Prompts {
 public:
  // Dialogs are centred on the parent (the main window) when there is one.
  void SetParent(QWidget* parent) { parent_ = parent; }

  PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                           PromptButtons buttons) override;
  // A file dialog of the request's kind; a request offering the "Feature Descriptor" box shows
  // it below the file list, in an "Import/Export" group, and reads it back on OK.
  std::optional<FileAnswer> ChooseFile(const FileRequest& request) override;

 private:
  PromptAnswer ShowMessageHere(const std::string& text, const std::string& caption,
                               PromptButtons buttons);
  std::optional<FileAnswer> ChooseFileHere(const FileRequest& request);

  QWidget* parent_ = nullptr;
};

}  // namespace tirn
