// Message boxes and file dialogs on Qt.
#include "platform/qt_prompts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QMessageBox>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/private_messages.h"

namespace tirn {

// Asks the user through Qt message boxes and file dialogs and hands back plain answers. Each
// public prompt runs its private counterpart through CallOnGuiThread, which returns after the
// dialog has closed, so the lambda may fill a local answer by reference. The file dialog gets its
// name filters from ConvertFileFilter, which turns bar-separated pairs into one string joined by
// double semicolons.
QString ConvertFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  // Each pass takes a name and its patterns, and the bound drops a last name that has no patterns.
  // "A|*.a;*.b||" splits into "A", "*.a;*.b" and two empty parts: the first pass gives "A (*.a
  // *.b)", the second stops at the empty name.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    if (name.isEmpty()) break;  // the "||" that ends the list
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // Qt wants spaces between patterns, and simplified() removes the doubled ones that "*.a; *.b"
    // would leave. Both values go into a single arg() call, so a "%2" inside the name is not taken
    // for a placeholder.
    filters << QStringLiteral("%1 (%2)").arg(name, patterns.simplified());
  }
  return filters.join(QStringLiteral(";;"));
}

PromptAnswer QtPrompts::ShowMessage(const std::string& text, const std::string& caption,
                                    PromptButtons buttons) {
  PromptAnswer answer = PromptAnswer::kCancel;
  CallOnGuiThread([&] { answer = ShowMessageHere(text, caption, buttons); });
  return answer;
}

std::optional<FileAnswer> QtPrompts::ChooseFile(const FileRequest& request) {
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
  // QMessageBox takes the caption before the text, the reverse of this method's parameters.
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), standard, parent_);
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
  QFileDialog dialog(parent_);
  // Qt's own dialog: the platform dialogs cannot carry the option panel.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts a name that does not exist yet; opening insists on an existing file.
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (request.title.empty()) {
    dialog.setWindowTitle(request.save ? QStringLiteral("Save As") : QStringLiteral("Open"));
  } else {
    dialog.setWindowTitle(QString::fromStdString(request.title));
  }
  const QString filters = ConvertFileFilter(request.filter);
  // With no usable pair the converted string is empty and the dialog keeps its default filter.
  if (!filters.isEmpty()) dialog.setNameFilters(filters.split(QStringLiteral(";;")));
  // Leading dots and stars are stripped one at a time: "*.txt" becomes ".txt", then "txt". An
  // empty extension ends the loop at once.
  QString suffix = QString::fromStdString(request.default_extension);
  while (suffix.startsWith('.') || suffix.startsWith('*')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (!request.initial_name.empty()) dialog.selectFile(QString::fromStdString(request.initial_name));

  QCheckBox* descriptor = nullptr;
  if (request.offer_feature_descriptor) {
    auto* group = new QGroupBox(QStringLiteral("Import/Export"), &dialog);
    auto* layout = new QVBoxLayout(group);
    descriptor = new QCheckBox(QStringLiteral("Feature Descriptor"), group);
    descriptor->setChecked(request.feature_descriptor);
    layout->addWidget(descriptor);
    // Qt's own dialog is laid out in a grid. rowCount() is the index of the first free row, so the
    // group lands below everything already there and spans the full width.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      grid->addWidget(group, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  FileAnswer answer;
  answer.path = dialog.selectedFiles().front().toStdString();
  // When the box was not offered, the request's own value passes through unchanged.
  answer.feature_descriptor = descriptor ? descriptor->isChecked() : request.feature_descriptor;
  return answer;
}

}  // namespace tirn
