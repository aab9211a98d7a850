// Message boxes and file dialogs on Qt.
#include "app/qt_prompts.h"

#include <QMessageBox>
#include <memory>

#include "app/controls/file_dialogs.h"
#include "platform/dialog.h"
#include "platform/private_messages.h"

namespace tirn {

namespace {
// Puts questions to the user from any thread. The two public methods hand their work to the
// user-interface thread and return what it stored in a local answer; the matching "Here" methods
// build the Qt dialogs and must run on that thread. Neither keeps state between calls beyond the
// parent window. A file request's options are copied into the dialog before it runs and back into
// the answer afterwards.
constexpr unsigned kFileDialogFlags =
    COptionFileDialog::kExplorerStyle | COptionFileDialog::kEnableSizing;
}  // namespace

PromptAnswer QtPrompts::ShowMessage(const std::string& text, const std::string& caption,
                                    PromptButtons buttons) {
  PromptAnswer answer = PromptAnswer::kCancel;
  // The lambda captures the answer and the arguments by reference, which is valid only because the
  // call does not return until the lambda has finished.
  CallOnGuiThread([&] { answer = ShowMessageHere(text, caption, buttons); });
  return answer;
}

std::optional<FileAnswer> QtPrompts::ChooseFile(const FileRequest& request) {
  // Stays empty when no file is chosen, so callers must test it before reading a path.
  std::optional<FileAnswer> answer;
  CallOnGuiThread([&] { answer = ChooseFileHere(request); });
  return answer;
}

PromptAnswer QtPrompts::ShowMessageHere(const std::string& text, const std::string& caption,
                                        PromptButtons buttons) {
  QMessageBox::StandardButtons standard = QMessageBox::Ok;
  switch (buttons) {
    case PromptButtons::kOk:
      standard = QMessageBox::Ok;
      break;
    case PromptButtons::kOkCancel:
      standard = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case PromptButtons::kYesNo:
      standard = QMessageBox::Yes | QMessageBox::No;
      break;
    case PromptButtons::kYesNoCancel:
      standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), standard, parent_);
  // exec() blocks in its own event loop and returns the standard button that ended the box.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return PromptAnswer::kOk;
    case QMessageBox::Yes:
      return PromptAnswer::kYes;
    case QMessageBox::No:
      return PromptAnswer::kNo;
    default:
      // Closing the box counts as its escape button: Cancel, or No for a Yes/No box.
      return buttons == PromptButtons::kYesNo ? PromptAnswer::kNo
             : buttons == PromptButtons::kOk  ? PromptAnswer::kOk
                                              : PromptAnswer::kCancel;
  }
}

std::optional<FileAnswer> QtPrompts::ChooseFileHere(const FileRequest& request) {
  const bool open = !request.save;
  const QString extension = QString::fromStdString(request.default_extension);
  const QString name = QString::fromStdString(request.initial_name);
  const QString filter = QString::fromStdString(request.filter);
  // This pointer owns the dialog. The two raw pointers below give typed access to its options, and
  // at most one of them is set.
  std::unique_ptr<COptionFileDialog> dialog;
  CExportFileDialog* export_dialog = nullptr;
  CSaveFileDialog* project_dialog = nullptr;
  // The export panel takes precedence: if a request offers both, the descriptor box is not shown
  // and its value comes back unchanged.
  if (request.offer_export_options) {
    auto made = std::make_unique<CExportFileDialog>(open, extension, name, kFileDialogFlags,
                                                    filter, parent_);
    made->cameras = request.export_cameras ? 1 : 0;
    made->points = request.export_points ? 1 : 0;
    made->scale = static_cast<float>(request.export_scale);
    // The raw pointer must be taken before the move, which leaves `made` null.
    export_dialog = made.get();
    dialog = std::move(made);
  } else if (request.offer_feature_descriptor) {
    auto made = std::make_unique<CSaveFileDialog>(open, extension, name, kFileDialogFlags, filter,
                                                  parent_);
    made->descriptors = request.feature_descriptor ? 1 : 0;
    project_dialog = made.get();
    dialog = std::move(made);
  } else {
    dialog = std::make_unique<COptionFileDialog>(open, extension, name, kFileDialogFlags, filter,
                                                 parent_);
  }
  if (!request.title.empty()) dialog->setWindowTitle(QString::fromStdString(request.title));
  // Any other result discards the options changed in the panel along with the name.
  if (dialog->DoModal() != kIdOk) return std::nullopt;

  FileAnswer answer;
  answer.path = dialog->GetPathName().toStdString();
  answer.filter_extension = dialog->GetFilterExtension().toStdString();
  // Options the dialog did not offer are copied from the request, so the caller can use every
  // field whichever dialog ran.
  answer.feature_descriptor =
      project_dialog ? project_dialog->descriptors != 0 : request.feature_descriptor;
  if (export_dialog) {
    answer.export_cameras = export_dialog->cameras != 0;
    answer.export_points = export_dialog->points != 0;
    // The scale passed through a float in the dialog, so 0.1 comes back as about 0.1000000015;
    // without the export panel the request's double is returned exactly.
    answer.export_scale = static_cast<double>(export_dialog->scale);
  } else {
    answer.export_cameras = request.export_cameras;
    answer.export_points = request.export_points;
    answer.export_scale = request.export_scale;
  }
  return answer;
}

}  // namespace tirn
