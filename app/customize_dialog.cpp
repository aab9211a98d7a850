// The customisation dialog: one box per bar, applied on OK through the bar toggles.
#include "app/customize_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "app/main_frame.h"
#include "app/tirn_resources.h"
#include "platform/resource_ids.h"

namespace tirn {

// Offers a check box per bar and switches bars only in OnOK. The constructor records in each row
// whether its bar is shown, as 1 or 0; DoDataExchange ties those values to the boxes, and OnOK
// compares them with the bars.
CustomizeDialog::CustomizeDialog(CMainFrame& frame) : Dialog(&frame), frame_(frame) {
  setWindowTitle(QStringLiteral("Customize"));
  auto* layout = new QVBoxLayout(this);
  for (int id : {kIdViewStandardToolBar, kIdBarObjectTools, kIdBarProject, kIdBarProperty,
                 kIdBarTimeLine, kIdBarGraph, kIdBarOutput, kIdViewStatusBar}) {
    auto* box = new QCheckBox(QString::fromStdString(TirnResources().CommandName(id)), this);
    layout->addWidget(box);
    rows_.push_back({id, box, CMainFrame::IsBarShown(frame.BarOfToggle(id)) ? 1 : 0});
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  layout->addWidget(buttons);
}

void CustomizeDialog::DoDataExchange(DataExchange& dx) {
  for (Row& row : rows_) dx.Check(row.box, row.shown);
}

void CustomizeDialog::OnOK() {
  if (!UpdateData(true)) return;
  for (const Row& row : rows_) {
    // The bar's state is read afresh because the command is a toggle: a ticked box with a hidden
    // bar gives true != false and runs it, while a matching pair must be skipped.
    if ((row.shown != 0) != CMainFrame::IsBarShown(frame_.BarOfToggle(row.toggle_id))) {
      frame_.Execute(row.toggle_id);
    }
  }
  EndDialog(kIdOk);
}

}  // namespace tirn
