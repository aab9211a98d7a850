// The dialogs of the track and camera editing commands.
#include "app/track_edit_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/dialog_parts.h"

namespace {

namespace parts = tirn::dialog_parts;

// Builds four small entry dialogs that share one pattern. Each constructor makes its boxes, gives
// them their control ids, arranges them with LabelledRows and ends with FinishLayout, which puts
// the OK and Cancel row underneath. The constructors write no values into the boxes:
// DoDataExchange pairs each box with a public field, and callers work with those fields. A new
// value therefore needs a box, a row and an exchange line.
QLineEdit* MakeValueBox(QWidget* parent, int id) {
  auto* box = new QLineEdit(parent);
  tirn::controls::SetControlId(box, id);
  return box;
}

// A titled group holding label and box rows; an empty title gives a plain grid.
QWidget* LabelledRows(QWidget* parent, const QString& title,
                      std::initializer_list<std::pair<const char*, QWidget*>> rows) {
  auto* group = new QGroupBox(title, parent);
  if (title.isEmpty()) group->setFlat(true);
  auto* grid = new QGridLayout(group);
  int row = 0;
  for (const auto& [label, box] : rows) {
    // An empty label adds no widget but the row still counts, so the box stays in column 1,
    // aligned with the boxes above it.
    if (*label != '\0') grid->addWidget(new QLabel(QString::fromUtf8(label), group), row, 0);
    // The boxes arrive as children of the dialog; adding them to the grid makes the group their
    // parent, and it then deletes them.
    grid->addWidget(box, row, 1);
    ++row;
  }
  return group;
}

// Call this once per dialog, after the body is built: a widget holds a single layout, and the
// order of adding puts the buttons below the body.
void FinishLayout(tirn::Dialog* dialog, QWidget* body) {
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(body);
  layout->addWidget(parts::MakeOkCancel(dialog));
}

}  // namespace

// --- CEstimate3DPointsDialog ---

CEstimate3DPointsDialog::CEstimate3DPointsDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Estimate 3D Points"));
  min_length_ = MakeValueBox(this, kIdMinTrackLength);
  threshold_ = MakeValueBox(this, kIdErrorThreshold);
  // The check box carries its own caption, which is why its row below has an empty label.
  always_ = parts::MakeButton(this, kIdAlwaysReEstimate, QStringLiteral("Always Re-Estimate"),
                              CButtonEx::kStyleAutoCheckBox);
  FinishLayout(this, LabelledRows(this, QStringLiteral("Estimate the 3D positions of the tracks"),
                                  {{"Track Length >=", min_length_},
                                   {"Reprojection Error <", threshold_},
                                   {"", always_}}));
}

// The length goes to an int and the threshold to a double, starting from 3 and 2.0.
void CEstimate3DPointsDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(min_length_, min_track_length);
  dx.Text(threshold_, error_threshold_px);
  dx.Check(always_, always_re_estimate);
}

// --- CRepairEstimateDialog ---

CRepairEstimateDialog::CRepairEstimateDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Repair Estimate"));
  value_ = MakeValueBox(this, kIdValue);
  FinishLayout(this, LabelledRows(this, QString(), {{"Static", value_}}));
}

void CRepairEstimateDialog::DoDataExchange(tirn::DataExchange& dx) { dx.Text(value_, value); }

// --- CameraTrajectoryStraightDialog ---

CameraTrajectoryStraightDialog::CameraTrajectoryStraightDialog(QWidget* parent)
    : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Camera Trajectory Straight"));
  start_ = MakeValueBox(this, kIdStart);
  end_ = MakeValueBox(this, kIdEnd);
  weight_ = MakeValueBox(this, kIdWeight);
  iterations_ = MakeValueBox(this, kIdIterations);
  FinishLayout(this, LabelledRows(this, QStringLiteral("Line Property"),
                                  {{"Start", start_},
                                   {"End", end_},
                                   {"Weight", weight_},
                                   {"Iteration", iterations_}}));
}

// Finds a box by the id its constructor gave it: 1375 (kIdWeight) returns weight_, while an id of
// none of the four returns null, which callers must allow for.
QLineEdit* CameraTrajectoryStraightDialog::box(int id) const {
  for (QLineEdit* edit : {start_, end_, weight_, iterations_}) {
    if (tirn::controls::GetControlId(edit) == id) return edit;
  }
  return nullptr;
}

void CameraTrajectoryStraightDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(start_, start_frame);
  dx.Text(end_, end_frame);
  dx.Text(weight_, weight);
  dx.Text(iterations_, iterations);
}

// --- CScaleDialog ---

CScaleDialog::CScaleDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Adjust the Scale of 3D Scene"));
  factor_ = MakeValueBox(this, kIdScaleFactor);
  FinishLayout(this, LabelledRows(this, QString(), {{"Scale Factor", factor_}}));
}

// The field starts at 1.0, the factor that leaves the scene's size as it is.
void CScaleDialog::DoDataExchange(tirn::DataExchange& dx) { dx.Text(factor_, scale_factor); }
