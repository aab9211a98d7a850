// Small builders for the controls of the application's dialogs and pages: each control gets its
// resource id (found again with tirn::controls::FindControl) and the look of the own controls.
#pragma once

#include <QLabel>
#include <QString>

#include "app/controls/button_controls.h"
#include "app/controls/edit_controls.h"

class QDialogButtonBox;

namespace tirn {
class Dialog;
}

namespace tirn::dialog_parts {

// A push button, check box or radio button of the given template style in a dialog group.
CButtonEx* MakeButton(QWidget* parent, int id, const QString& text, unsigned style, int group = 0);
// A number edit: typing on, number characters only when asked.
CEditEx* MakeNumberEdit(QWidget* parent, int id, bool numeric_only);
// A static text in the controls' text colour.
QLabel* MakeColouredLabel(QWidget* parent, const QString& text, int id = 0);
// The OK and Cancel row of a dialog, pressing its ClickOk and ClickCancel.
QDialogButtonBox* MakeOkCancel(Dialog* dialog);

}  // namespace tirn::dialog_parts
