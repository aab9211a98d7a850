// The output sequence and view size dialogs.
#include "app/output_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <climits>
#include <optional>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/dialog_parts.h"
#include "base/prompts.h"

namespace {

namespace parts = tirn::dialog_parts;

// Builds the two output dialogs and ties their edit boxes to public members. Each box gets its
// numeric id as it is made, and DoDataExchange moves values between boxes and members in either
// direction. The browse button fills the path outside that exchange, writing both the member and
// its box itself.
QLineEdit* MakeBox(QWidget* parent, int id) {
  auto* box = new QLineEdit(parent);
  tirn::controls::SetControlId(box, id);
  return box;
}

}  // namespace

// Pairs of a label and its patterns, split by single bars and closed by a double bar; semicolons
// part the patterns within a pair.
const char kOutputImageFilter[] =
    "Tiff Image Files(*.PNG; *.TIF; *.TIFF; *.GIF)|*.PNG;*.TIF;*.TIFF;*.GIF|JPEG Files(*.JPEG; "
    "*.JPG; *.JPE)|*.JPEG;*.JPG;*.JPE|BMP Files(*.BMP;*.DIB)|*.bmp;*.dib|All Files(*.*)|*.*||";

// --- COutputSequenceDialog ---

COutputSequenceDialog::COutputSequenceDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Output Sequence"));
  path_ = MakeBox(this, kIdPath);
  start_ = MakeBox(this, kIdStart);
  step_ = MakeBox(this, kIdStep);
  end_ = MakeBox(this, kIdEnd);
  quality_ = MakeBox(this, kIdJpegQuality);
  browse_ =
      parts::MakeButton(this, kIdBrowse, QStringLiteral("Browse"), CButtonEx::kStylePushButton);
  connect(browse_, &QAbstractButton::clicked, this, [this] { OnBrowse(); });

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Path"), this), 0, 0);
  // The three label and box pairs of the next row need six columns, so the path spans columns 1 to
  // 4 and leaves column 5 to Browse.
  grid->addWidget(path_, 0, 1, 1, 4);
  grid->addWidget(browse_, 0, 5);
  grid->addWidget(new QLabel(QStringLiteral("Start Frame"), this), 1, 0);
  grid->addWidget(start_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Step"), this), 1, 2);
  grid->addWidget(step_, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("End Frame"), this), 1, 4);
  grid->addWidget(end_, 1, 5);
  grid->addWidget(new QLabel(QStringLiteral("Jpeg Quality"), this), 2, 0);
  grid->addWidget(quality_, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(parts::MakeOkCancel(this));
}

// Compares the id of each of the five edit boxes; any other id, kIdBrowse included, gives nullptr.
QLineEdit* COutputSequenceDialog::box(int id) const {
  for (QLineEdit* edit : {path_, start_, step_, end_, quality_}) {
    if (tirn::controls::GetControlId(edit) == id) return edit;
  }
  return nullptr;
}

void COutputSequenceDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(path_, path_pattern);
  dx.Text(start_, start_frame);
  dx.Text(step_, step);
  // The range check works on the member, so it has to follow the Text call that fills it.
  dx.MinMaxInt(step, 1, INT_MAX);
  dx.Text(end_, end_frame);
  dx.Text(quality_, jpeg_quality);
  dx.MinMaxInt(jpeg_quality, 1, 100);
}

void COutputSequenceDialog::OnBrowse() {
  tirn::FileRequest request;
  // The chosen name is written to, so the dialog offers new names as well as existing files.
  request.save = true;
  request.filter = kOutputImageFilter;
  request.title = "Save";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling the file dialog leaves both the pattern and its box as they were.
  if (!chosen) return;
  path_pattern = chosen->path;
  // Only this box is refreshed, so numbers typed in the others but not yet read into their members
  // survive.
  path_->setText(QString::fromStdString(path_pattern));
}

// --- CSetViewSizeDialog ---

CSetViewSizeDialog::CSetViewSizeDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Set View Size"));
  width_ = MakeBox(this, kIdWidth);
  height_ = MakeBox(this, kIdHeight);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Width"), this), 0, 0);
  grid->addWidget(width_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Height"), this), 1, 0);
  grid->addWidget(height_, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(parts::MakeOkCancel(this));
}

// Ties the boxes to width and height, which hold 640 and 480 unless the code opening the dialog
// sets them.
void CSetViewSizeDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(width_, width);
  dx.Text(height_, height);
}
