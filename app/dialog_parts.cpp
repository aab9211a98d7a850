// Builders of the dialogs' controls.
#include "app/dialog_parts.h"

#include <QDialogButtonBox>

#include "app/controls/control_painting.h"
#include "platform/dialog.h"

namespace tirn::dialog_parts {

// Creates dialog controls already set up and parented, so Qt deletes them with their parent;
// placing them in a layout is left to the caller. MakeButton and MakeColouredLabel take id 0 as no
// id, while MakeNumberEdit sets whatever it is given.
CButtonEx* MakeButton(QWidget* parent, int id, const QString& text, unsigned style, int group) {
  auto* button = new CButtonEx(parent);
  button->setText(text);
  button->Subclass(style, group);
  if (id != 0) controls::SetControlId(button, id);
  return button;
}

CEditEx* MakeNumberEdit(QWidget* parent, int id, bool numeric_only) {
  auto* edit = new CEditEx(parent);
  edit->m_bEditable = true;
  edit->m_bNumeric = numeric_only;
  controls::SetControlId(edit, id);
  return edit;
}

QLabel* MakeColouredLabel(QWidget* parent, const QString& text, int id) {
  auto* label = new QLabel(text, parent);
  // Starting from the label's own palette keeps its other colours.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(controls::kTextColor));
  label->setPalette(palette);
  if (id != 0) controls::SetControlId(label, id);
  return label;
}

QDialogButtonBox* MakeOkCancel(Dialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  // With the dialog as context, the connection ends when it is destroyed, so the captured pointer
  // is not used afterwards.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->ClickOk(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->ClickCancel(); });
  return buttons;
}

}  // namespace tirn::dialog_parts
