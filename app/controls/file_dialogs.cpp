// File dialogs with option panels: filters, the panel in dialog units, the option exchange.
#include "app/controls/file_dialogs.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>

#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "platform/dialog.h"

namespace tirn::controls {

// Splits on '|' and reads the parts two at a time, so a name without a pattern part after it is
// dropped. Several patterns in one part are split by ';' and become space separated: "*.jpg;*.bmp"
// gives "(*.jpg *.bmp)". The constructor splits the joined result at ";;" again.
QString ConvertFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    if (name.isEmpty()) break;  // the "||" that ends the list
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << QStringLiteral("%1 (%2)").arg(name, patterns.simplified());
  }
  return filters.join(QStringLiteral(";;"));
}

// Searches for the last parentheses because the name itself may hold a pair, as in "Maya (*.ma)
// (*.ma)". Of several patterns only the first counts: "(*.jpg *.bmp)" gives "jpg".
QString NameFilterExtension(const QString& name_filter) {
  const int open = name_filter.lastIndexOf('(');
  const int close = name_filter.lastIndexOf(')');
  if (open < 0 || close < open) return QString();
  const QString first = name_filter.mid(open + 1, close - open - 1).simplified().section(' ', 0, 0);
  if (!first.startsWith(QStringLiteral("*."))) return QString();
  const QString extension = first.mid(2);
  // "*.*" leaves "*" after the cut, which is a wildcard and no extension.
  if (extension.isEmpty() || extension.contains('*') || extension.contains('?')) return QString();
  return extension;
}

}  // namespace tirn::controls

namespace {

// The option templates' font.
QFont OptionTemplateFont() { return QFont(QStringLiteral("Verdana"), 9); }

// Places a template control; a caption wider than its template box (the check mark and font here
// are larger than the template was drawn for) widens the box rather than being cut.
template <typename Control>
Control* MakeTemplateControl(int id, const QRect& geometry, Control* control) {
  // The control already has the panel as its parent, so the geometry is relative to the panel and
  // the panel owns the control.
  tirn::controls::SetControlId(control, id);
  QRect placed = geometry;
  placed.setWidth(std::max(geometry.width(), control->sizeHint().width()));
  control->setGeometry(placed);
  return control;
}

}  // namespace

// Sets up the standard part only. The derived constructors add the panel afterwards, and the
// option values are not written here: a virtual DoDataExchange called from this constructor would
// not reach the derived override.
COptionFileDialog::COptionFileDialog(bool open_dialog, const QString& default_extension,
                                     const QString& file_name, unsigned flags,
                                     const QString& filter, QWidget* parent)
    : QFileDialog(parent), flags_(flags) {
  // Qt's own dialog: the platform dialogs cannot carry the option panel.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(open_dialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // AnyFile lets a save dialog take a name that does not exist yet.
  setFileMode(open_dialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  setWindowTitle(open_dialog ? QStringLiteral("Open") : QStringLiteral("Save As"));
  const QString filters = tirn::controls::ConvertFileFilter(filter.toStdString());
  if (!filters.isEmpty()) setNameFilters(filters.split(QStringLiteral(";;")));
  // Leading dots and stars are stripped one at a time: "*.ma" becomes ".ma", then "ma". An empty
  // extension stays empty.
  QString suffix = default_extension;
  while (suffix.startsWith('.') || suffix.startsWith('*')) suffix.remove(0, 1);
  setDefaultSuffix(suffix);
  if (!file_name.isEmpty()) selectFile(file_name);
}

// Four horizontal units make one base width and eight vertical units one font height. Products are
// formed before the division, so fractions are lost only at the end. With a base of 8 by 16
// pixels, a box of 75 by 10 units becomes 150 by 20 pixels.
QRect COptionFileDialog::DialogUnits(int x, int y, int width, int height) const {
  const QFontMetrics metrics(panel_ ? panel_->font() : OptionTemplateFont());
  // The framework's base units: the mean width of the letters, rounded, and the font height.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The string has 52 letters, so letters / 26 is twice the mean width; adding 1 and halving
  // rounds it. A total of 390 gives 15, then 16 / 2 = 8 for a mean of 7.5.
  const int base_x = (letters / 26 + 1) / 2;
  const int base_y = metrics.height();
  return QRect(x * base_x / 4, y * base_y / 8, width * base_x / 4, height * base_y / 8);
}

// Order matters: the panel gets its font before its size is computed, because DialogUnits measures
// with the panel's font once panel_ is set.
QWidget* COptionFileDialog::MakeOptionPanel(int width_units, int height_units) {
  panel_ = new QWidget(this);
  panel_->setFont(OptionTemplateFont());
  panel_->setFixedSize(DialogUnits(0, 0, width_units, height_units).size());
  // rowCount() is the first row after the existing ones, and the panel spans all columns. This
  // relies on Qt's own dialog, which is laid out as a grid.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(panel_, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  }
  return panel_;
}

bool COptionFileDialog::UpdateData(bool save_and_validate) {
  return tirn::RunDataExchange(this, save_and_validate,
                               [this](tirn::DataExchange& dx) { DoDataExchange(dx); });
}

// Reached from both DoModal and showEvent. The flag makes later calls do nothing, so showing the
// dialog again does not overwrite what the user entered. Members must therefore be set before the
// first call; later changes do not reach the panel by this route.
void COptionFileDialog::InitOnce() {
  if (initialised_) return;
  initialised_ = true;
  UpdateData(false);
}

// Covers a dialog shown without DoModal.
void COptionFileDialog::showEvent(QShowEvent* event) {
  InitOnce();
  QFileDialog::showEvent(event);
}

// The options are read before the base call, so the members are current when exec returns. The
// base may keep the dialog open, for example when the name is a directory; the next confirmation
// then reads them again.
void COptionFileDialog::accept() {
  // A box that cannot be read has shown its message; the name is accepted all the same.
  UpdateData(true);
  QFileDialog::accept();
}

// Acceptance alone is not enough: with no selected file the result is still kIdCancel.
int COptionFileDialog::DoModal() {
  InitOnce();
  return exec() == QDialog::Accepted && !selectedFiles().isEmpty() ? tirn::kIdOk
                                                                   : tirn::kIdCancel;
}

QString COptionFileDialog::GetPathName() const {
  const QStringList files = selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

// Follows the chosen filter, not the typed file name, so the two can differ.
QString COptionFileDialog::GetFilterExtension() const {
  return tirn::controls::NameFilterExtension(selectedNameFilter());
}

CExportFileDialog::CExportFileDialog(bool open_dialog, const QString& default_extension,
                                     const QString& file_name, unsigned flags,
                                     const QString& filter, QWidget* parent)
    : COptionFileDialog(open_dialog, default_extension, file_name, flags, filter, parent) {
  // Must come before any DialogUnits call below, so that the controls are measured with the same
  // panel font as the panel.
  QWidget* panel = MakeOptionPanel(313, 76);
  // Group boxes and their contents are siblings on the panel. Each group is created before the
  // controls inside it, so Qt stacks those controls above it and they receive the mouse.
  MakeTemplateControl(kIdExportGroup, DialogUnits(15, 5, 255, 30),
                      new QGroupBox(QStringLiteral("Export"), panel));
  MakeTemplateControl(kIdOptionGroup, DialogUnits(15, 40, 255, 32),
                      new QGroupBox(QStringLiteral("Option"), panel));
  cameras_box_ = MakeTemplateControl(kIdCameras, DialogUnits(30, 20, 75, 10),
                                     new QCheckBox(QStringLiteral("Camera Paramters"), panel));
  points_box_ = MakeTemplateControl(kIdPoints, DialogUnits(129, 20, 40, 10),
                                    new QCheckBox(QStringLiteral("3D Points"), panel));
  MakeTemplateControl(kIdScaleLabel, DialogUnits(25, 54, 72, 8),
                      new QLabel(QStringLiteral("Scale the coordinates:"), panel));
  scale_box_ = MakeTemplateControl(kIdScale, DialogUnits(117, 52, 95, 12),
                                   new CNumericEdit(panel));
  // The template's number style: only whole numbers can be typed; fractions come by pasting.
  scale_box_->SetNumberStyle(true);
}

// One list serves both directions; dx carries the direction. The check states are exchanged before
// the scale is read.
void CExportFileDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Check(cameras_box_, cameras);
  dx.Check(points_box_, points);
  dx.Text(scale_box_, scale);
}

CSaveFileDialog::CSaveFileDialog(bool open_dialog, const QString& default_extension,
                                 const QString& file_name, unsigned flags, const QString& filter,
                                 QWidget* parent)
    : COptionFileDialog(open_dialog, default_extension, file_name, flags, filter, parent) {
  // Half the export panel's height: the single group ends at unit 35 of 38.
  QWidget* panel = MakeOptionPanel(313, 38);
  MakeTemplateControl(kIdGroup, DialogUnits(15, 5, 255, 30),
                      new QGroupBox(QStringLiteral("Import/Export"), panel));
  descriptors_box_ = MakeTemplateControl(kIdDescriptors, DialogUnits(30, 19, 75, 10),
                                         new QCheckBox(QStringLiteral("Feature Descriptor"), panel));
}

void CSaveFileDialog::DoDataExchange(tirn::DataExchange& dx) { dx.Check(descriptors_box_, descriptors); }
