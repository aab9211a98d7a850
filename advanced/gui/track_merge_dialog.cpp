// The "Track Merge" dialog.
#include "advanced/gui/track_merge_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

// Builds a form of six edit boxes and exchanges their text with the public members, from which
// Options makes the settings of a merge run. Each box is named by its control id, and Box finds it
// by that name. Options reads the members and not the boxes, so typed text counts only after an
// exchange.
CTrackMergeDialog::CTrackMergeDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Track Merge"));
  auto* form = new QFormLayout;
  auto box = [&](int id, const char* label) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));  // controls are found by their resource id
    form->addRow(QString::fromLatin1(label), edit);
    return edit;
  };
  merge_pass_ = box(kIdMergePass, "Merge Pass");
  block_number_ = box(kIdBlockNumber, "Block Number");
  block_threshold_ = box(kIdBlockThreshold, "Block Threshold");
  block_range_ = box(kIdBlockRange, "Block Range");
  ann_count_ = box(kIdAnnCount, "ANN Count");
  match_threshold_ = box(kIdMatchThreshold, "Match Threshold");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QLineEdit* CTrackMergeDialog::Box(int id) const {
  return findChild<QLineEdit*>(QString::number(id));
}

// Each range check directly follows the transfer of its own value, so it tests what was just
// typed.
void CTrackMergeDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(merge_pass_, merge_pass);
  dx.Text(block_number_, block_number);
  dx.Text(block_threshold_, block_threshold);
  dx.Text(block_range_, block_range);
  dx.MinMaxInt(block_range, 0, INT_MAX);
  dx.Text(ann_count_, ann_count);
  dx.MinMaxInt(ann_count, 1, INT_MAX);
  dx.Text(match_threshold_, match_threshold);
}

tirn::MatchAndMergeOptions CTrackMergeDialog::Options() const {
  tirn::MatchAndMergeOptions options;
  // Some names change on the way: ann_count becomes neighbours, block_number merge_count and
  // merge_pass passes.
  options.neighbours = ann_count;
  options.block_threshold = block_threshold;
  options.block_range = block_range;
  options.match_threshold = match_threshold;
  // Counts above the int range mean "as many as there are".
  options.merge_count = static_cast<int32_t>(std::min<unsigned>(block_number, INT_MAX));
  options.passes = static_cast<int32_t>(std::min<unsigned>(merge_pass, INT_MAX));
  return options;
}
