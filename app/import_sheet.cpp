// The import sheet and its page: counting the numbered images, clamping the range, previews of
// the first and last frame, and the motion type.
#include "app/import_sheet.h"

#include <QDialogButtonBox>
#include <QLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/controls/image_controls.h"
#include "app/controls/tab_controls.h"
#include "app/dialog_parts.h"
#include "base/prompts.h"
#include "base/string_helpers.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/string_table.h"
#include "platform/win_app.h"

namespace {

namespace parts = tirn::dialog_parts;

// The page's design size; the anchors spread any extra space from it.
constexpr int kImportPageWidth = 420;
constexpr int kImportPageHeight = 330;
// Button size and its distances from the sheet's bottom right corner.
constexpr int kSheetButtonWidth = 90;
// Measured from the sheet's right edge, OK covers 200 to 110 and Cancel 100 to 10, which leaves 10
// pixels between them and beside Cancel. Vertically, 25 above the bottom less the height of 22
// leaves 3 pixels below. Changing one number means checking the others.
constexpr int kSheetButtonHeight = 22;
constexpr int kSheetOkLeftOfRight = 200;
constexpr int kSheetCancelLeftOfRight = 100;
constexpr int kSheetButtonsAboveBottom = 25;

constexpr QPointF kTopLeft = tirn::kAnchorTopLeft;
constexpr QPointF kTopCentre = tirn::kAnchorTopCentre;
constexpr QPointF kTopRight = tirn::kAnchorTopRight;
constexpr QPointF kBottomCentre = tirn::kAnchorBottomCentre;
constexpr QPointF kBottomRight = tirn::kAnchorBottomRight;

// The overload with an error code reports a failure as false instead of throwing, so a bad path
// simply counts as no image. Directories are refused too.
bool ImportFileExists(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error);
}

}  // namespace

// --- CTirnSheet ---

CTirnSheet::CTirnSheet(const QString& caption, QWidget* parent)
    : tirn::PropertySheet(caption, parent, false, new CTabCtrlEx),
      tab_control_(static_cast<CTabCtrlEx*>(tab_bar())) {
  // The buttons are made without text; OnInitDialog loads their captions from the string table.
  ok_ = parts::MakeButton(this, tirn::kIdOk, QString(), CButtonEx::kStylePushButton);
  cancel_ = parts::MakeButton(this, tirn::kIdCancel, QString(), CButtonEx::kStylePushButton);
  connect(ok_, &QAbstractButton::clicked, this, [this] { ClickOk(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { ClickCancel(); });
  // The own buttons replace the sheet's button row; the pages keep clear of them.
  buttons()->hide();
  // The buttons lie outside the layout, so the layout must be told to keep their strip free: 25 +
  // 22 = 47 pixels at the bottom.
  if (QLayout* sheet_layout = layout()) {
    QMargins margins = sheet_layout->contentsMargins();
    margins.setBottom(kSheetButtonsAboveBottom + kSheetButtonHeight);
    sheet_layout->setContentsMargins(margins);
  }
}

CTirnSheet::CTirnSheet(int caption_id, QWidget* parent)
    : CTirnSheet(tirn::LoadResQString(caption_id), parent) {}

bool CTirnSheet::OnInitDialog() {
  ok_->setText(tirn::LoadResQString(kIdsOk));
  cancel_->setText(tirn::LoadResQString(kIdsCancel));
  PlaceButtons();
  return tirn::PropertySheet::OnInitDialog();
}

void CTirnSheet::resizeEvent(QResizeEvent* event) {
  tirn::PropertySheet::resizeEvent(event);
  PlaceButtons();
  cancel_->update();
}

// Works from the sheet's current size, so it has to run again after every resize. In a sheet 500
// by 400, OK goes to (300, 375) and Cancel to (400, 375).
void CTirnSheet::PlaceButtons() {
  const QRect client = rect();
  const int top = client.height() - kSheetButtonsAboveBottom;
  ok_->setGeometry(client.width() - kSheetOkLeftOfRight, top, kSheetButtonWidth,
                   kSheetButtonHeight);
  cancel_->setGeometry(client.width() - kSheetCancelLeftOfRight, top, kSheetButtonWidth,
                       kSheetButtonHeight);
}

// The page is a member held by value, so it is destroyed before the sheet's base class. A QWidget
// leaves its parent when it is destroyed, so the parent does not delete it a second time.
CImportSeqSheet::CImportSeqSheet(QWidget* parent) : CTirnSheet(kIdsCaption, parent) {
  AddPage(&page_);
}

// --- CGeneralPage ---

CGeneralPage::CGeneralPage(QWidget* parent)
    : tirn::ResizablePage(QStringLiteral("General"), QSize(kImportPageWidth, kImportPageHeight), parent) {
  label = tirn::LoadResString(kIdsSequenceLabel) + "0";

  // Both corners get the same anchor, so a label moves with the page but keeps its size.
  auto label_at = [this](const char* text, const QRect& design, QPointF anchor) {
    AddAnchor(parts::MakeColouredLabel(this, QString::fromUtf8(text)), design, anchor, anchor);
  };
  auto combo = [this](int id, std::initializer_list<const char*> items) {
    auto* box = new CComboEx(this);
    tirn::controls::SetControlId(box, id);
    for (const char* item : items) box->addItem(QString::fromUtf8(item));
    return box;
  };

  label_at("Label", QRect(10, 10, 60, 20), kTopLeft);
  label_edit_ = new QLineEdit(this);
  tirn::controls::SetControlId(label_edit_, kIdLabel);
  AddAnchor(label_edit_, QRect(80, 8, 330, 22), kTopLeft, kTopRight);
  label_at("File", QRect(10, 38, 60, 20), kTopLeft);
  path_edit_ = new QLineEdit(this);
  tirn::controls::SetControlId(path_edit_, kIdPath);
  AddAnchor(path_edit_, QRect(80, 36, 250, 22), kTopLeft, kTopRight);
  browse_ = parts::MakeButton(this, kIdBrowse, QStringLiteral("Browse"),
                              CButtonEx::kStylePushButton);
  AddAnchor(browse_, QRect(340, 36, 70, 22), kTopRight, kTopRight);

  motion_ = combo(kIdMotionType, {"Rotation Only", "FreeMove"});
  interlace_ = combo(kIdInterlace, {"None"});
  camera_ = combo(kIdCamera, {"Camera0"});
  frame_rate_ = combo(kIdFrameRate, {"25"});
  label_at("Motion type", QRect(10, 66, 75, 20), kTopLeft);
  AddAnchor(motion_, QRect(90, 64, 115, 22), kTopLeft, kTopCentre);
  label_at("Camera", QRect(215, 66, 60, 20), kTopCentre);
  AddAnchor(camera_, QRect(290, 64, 120, 22), kTopCentre, kTopRight);
  label_at("Interlace", QRect(10, 94, 75, 20), kTopLeft);
  AddAnchor(interlace_, QRect(90, 92, 115, 22), kTopLeft, kTopCentre);
  label_at("Frame rate", QRect(215, 94, 70, 20), kTopCentre);
  AddAnchor(frame_rate_, QRect(290, 92, 120, 22), kTopCentre, kTopRight);

  AddAnchor(new CStaticGroup(QStringLiteral("Frames"), this), QRect(10, 122, 400, 60), kTopLeft,
         kTopRight);
  start_ = parts::MakeNumberEdit(this, kIdStart, true);
  step_ = parts::MakeNumberEdit(this, kIdStep, true);
  end_ = parts::MakeNumberEdit(this, kIdEnd, true);
  // These anchors split extra width among the three number boxes. If the page is 100 pixels wider
  // than designed, the start box's right edge moves by 34, the step box runs from 34 to 67 further
  // right, and the end box from 67 to 100, so the gaps between them stay as designed.
  const QPointF third(0.34, 0.0);
  const QPointF two_thirds(0.67, 0.0);
  label_at("Start Frame", QRect(14, 150, 74, 20), kTopLeft);
  AddAnchor(start_, QRect(90, 148, 50, 22), kTopLeft, third);
  label_at("Step", QRect(148, 150, 35, 20), third);
  AddAnchor(step_, QRect(185, 148, 90, 22), third, two_thirds);
  label_at("End Frame", QRect(282, 150, 60, 20), two_thirds);
  AddAnchor(end_, QRect(345, 148, 55, 22), two_thirds, kTopRight);

  first_preview_ = new CImagePreviewStatic(this);
  tirn::controls::SetControlId(first_preview_, kIdFirstPreview);
  AddAnchor(first_preview_, QRect(10, 190, 195, 130), kTopLeft, kBottomCentre);
  last_preview_ = new CImagePreviewStatic(this);
  tirn::controls::SetControlId(last_preview_, kIdLastPreview);
  AddAnchor(last_preview_, QRect(215, 190, 195, 130), kTopCentre, kBottomRight);

  connect(browse_, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
  // editingFinished comes on Enter or when the box loses the focus, not on each key, so a
  // half-typed number is not clamped.
  connect(start_, &QLineEdit::editingFinished, this, [this] { OnStartLeft(); });
  connect(end_, &QLineEdit::editingFinished, this, [this] { OnEndLeft(); });
  connect(step_, &QLineEdit::editingFinished, this, [this] { OnStepLeft(); });
  for (QLineEdit* edit : {static_cast<QLineEdit*>(start_), static_cast<QLineEdit*>(end_),
                          static_cast<QLineEdit*>(step_), label_edit_, path_edit_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(true); });
  }
  connect(motion_, &QComboBox::activated, this, [this](int index) { OnMotionTypeChosen(index); });
}

// Checks only the wide limits of the range fields. The limits that depend on the number of images
// are applied when a box is left, and the step is checked in OnOK.
void CGeneralPage::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(path_edit_, sequence_path);
  dx.Text(label_edit_, label);
  dx.Text(start_, start_frame);
  dx.MinMaxInt(start_frame, 0, 10000000);
  dx.Text(end_, end_frame);
  dx.MinMaxInt(end_frame, 0, 10000000);
  dx.Text(step_, step);
}

bool CGeneralPage::OnInitDialog() {
  for (CComboEx* box : {motion_, interlace_, camera_, frame_rate_}) box->SelectAndRedraw(0);
  return tirn::ResizablePage::OnInitDialog();
}

// The order matters: the path must be set before the images are counted, and the range before the
// picture names are built. UpdateData(false) comes last to show the finished fields.
bool CGeneralPage::OnSetActive() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model != nullptr) {
    sequence_path = model->sequence_pattern;
    CountImages();
    motion_->SelectAndRedraw(model->motion_type);
    // With no frames in the model, the page keeps its own range and step.
    if (model->GetFrameCount() > 0) {
      start_frame = model->first_frame;
      end_frame = model->last_frame;
      step = model->frame_step;
    }
  }
  UpdateFrameNames();
  ShowPictures();
  UpdateData(false);
  return true;
}

// Tests one file after another and stops at the first gap. If images 8, 9 and 10 exist and 11 does
// not, starting at 8 gives 3, and last_name receives the name of image 10. If the first file is
// missing or the name is empty, the result is 0 and last_name is not touched.
int CGeneralPage::CountSequenceImages(const std::string& first, std::string* last_name) {
  int count = 0;
  std::string name = first;
  while (!name.empty() && ImportFileExists(name)) {
    ++count;
    if (last_name) *last_name = name;
    // The old name is kept to notice when the offset changes nothing. Without that test the loop
    // would find the same existing file for ever.
    const std::string previous = name;
    OffsetFileNameFrameNumber(name, 1);
    if (name == previous) break;  // the number cannot grow any further
  }
  return count;
}

void CGeneralPage::CountImages() { file_count = CountSequenceImages(sequence_path, nullptr); }

// Frame numbers are offsets from sequence_path, which stands for frame 0. Must run after each
// change to the path or the range and before ShowPictures, which only reads the two names.
void CGeneralPage::UpdateFrameNames() {
  first_frame_name = sequence_path;
  if (start_frame > 0) OffsetFileNameFrameNumber(first_frame_name, start_frame);
  last_frame_name = sequence_path;
  if (end_frame > 0) OffsetFileNameFrameNumber(last_frame_name, end_frame);
}

void CGeneralPage::ShowPictures() {
  first_preview_->SetImage(QString::fromStdString(first_frame_name));
  last_preview_->SetImage(QString::fromStdString(last_frame_name));
}

void CGeneralPage::OnBrowse() {
  tirn::FileRequest request;
  request.title = "Import Image Sequence...";
  request.filter =
      "All Image Files(*.PNG; *.TIF; *.TIFF; *.GIF; *.BMP, *.JPG)|*.PNG;*.TIF;*.TIFF;*.GIF;*.BMP;"
      "*.JPG|All Files(*.*)|*.*||";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // A cancelled dialog leaves the path, the count and the range as they were.
  if (chosen) {
    sequence_path = chosen->path;
    CountImages();
    start_frame = 0;
    // The chosen file becomes frame 0, so the last frame is one less than the count: 3 images give
    // the range 0 to 2. The step keeps its value.
    end_frame = file_count - 1;
    UpdateFrameNames();
    ShowPictures();
    UpdateData(false);
    std::printf("Sequence Loaded.\n");
  }
  // Done after a cancelled dialog as well, so the button does not depend on the answer.
  browse_->ResetState();
}

void CGeneralPage::OnStartLeft() {
  if (!UpdateData(true)) return;
  // The clamps run in this order so that the end frame has the last word. With 50 images and end
  // frame 30, a typed 80 becomes 49 and then 30. With no images the first clamp gives -1, which
  // the second lifts to 0.
  start_frame = std::min(start_frame, file_count - 1);
  start_frame = std::max(start_frame, 0);
  start_frame = std::min(start_frame, end_frame);
  UpdateData(false);
  UpdateFrameNames();
  ShowPictures();
}

void CGeneralPage::OnEndLeft() {
  if (!UpdateData(true)) return;
  // The counterpart of the start clamps: here the start frame wins. With 50 images and start frame
  // 10, a typed 80 becomes 49 and a typed 5 becomes 10.
  end_frame = std::min(end_frame, file_count - 1);
  end_frame = std::max(end_frame, 0);
  end_frame = std::max(end_frame, start_frame);
  UpdateData(false);
  UpdateFrameNames();
  ShowPictures();
}

// The step does not enter the picture names, so they are not rebuilt. A step below 1 is accepted
// here and refused only by OnOK.
void CGeneralPage::OnStepLeft() {
  if (!UpdateData(true)) return;
  ShowPictures();
}

void CGeneralPage::OnMotionTypeChosen(int index) {
  // The choice takes effect at once, whether the sheet is confirmed or not.
  if (CameraMotion* model = tirn::GlobalModel()) model->motion_type = index;
}

// Rounds up by adding one for a remainder: frames 0 to 10 with step 3 are 11 / 3 = 3, plus 1,
// which makes 4 (0, 3, 6, 9). The sum is done in long long so that extreme ends cannot overflow an
// int. The step must not be 0.
int CGeneralPage::FrameCountOf(int start, int end, int step) {
  const long long n = static_cast<long long>(end) - start + 1;
  return static_cast<int>(n / step + (n % step != 0 ? 1 : 0));
}

void CGeneralPage::OnOK() {
  // Cleared first, so that any early return leaves 0 even if an earlier attempt had succeeded.
  valid = 0;
  if (!UpdateData(true)) return;
  std::string refusal;
  if (step < 1) {
    // A step below 1 would never reach the last frame (and 0 divides by zero).
    refusal = "Please choose a step of 1 or more.";
  } else if (sequence_path.empty() || FrameCountOf(start_frame, end_frame, step) < 2) {
    // At least two frames are needed. The range 0 to 5 passes with step 5, which gives frames 0
    // and 5, but not with step 6, which gives only frame 0. The step was tested first, so the
    // division above never sees 0.
    refusal = tirn::LoadResString(kIdsTooFewFrames);
  }
  if (!refusal.empty()) {
    tirn::PromptService().ShowMessage(refusal, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
    return;
  }
  valid = 1;
}
