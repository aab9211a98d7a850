// The image-sequence page, its nested sheet and the sheet's General and Advanced pages.
#include "app/imageseq_page.h"

#include <QResizeEvent>
#include <cstdlib>
#include <set>

#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/controls/image_controls.h"
#include "app/controls/list_box_ex.h"
#include "app/controls/tab_controls.h"
#include "app/dialog_parts.h"
#include "app/project_pages.h"
#include "base/string_helpers.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/model_gate.h"

namespace {

namespace rows = tirn::inspector_parts;

// The nested sheet's pages are designed 10 pixels narrower and 60 pixels lower than the Sequence
// page that carries the sheet. The rectangles in the constructors below are given in these design
// sizes.
constexpr int kSequencePageWidth = 170;
constexpr int kSequencePageHeight = 400;
constexpr int kSequenceSheetPageWidth = 160;
constexpr int kSequenceSheetPageHeight = 340;

// Index 0 is deleted again and again because the remaining items move down after each deletion. A
// list that is already empty is left alone.
void EmptyList(CListBoxEx* list) {
  while (list->GetCount() > 0) list->DeleteString(0);
}

}  // namespace

// --- CImageseqGeneralPage ---

CImageseqGeneralPage::CImageseqGeneralPage(QWidget* parent)
    : tirn::ResizablePage(QStringLiteral("General"),
                          QSize(kSequenceSheetPageWidth, kSequenceSheetPageHeight), parent) {
  // The label starts 2 pixels below the row's top so that its text lines up with the box beside
  // it. It ends at x = 72, just short of the boxes, which start at 74.
  auto row = [this](const char* text, int label_id, int y) {
    rows::Label(this, text, QRect(6, y + 2, 66, 18), label_id);
  };
  row("Label", 1121, 6);
  label_box_ = rows::ValueBox(this, kIdLabel, QRect(74, 6, 80, 20));
  row("File", 1116, 30);
  file_box_ = rows::ValueBox(this, kIdFile, QRect(74, 30, 80, 20));
  row("Motion type", 1206, 54);
  motion_ = rows::ChoiceBox(this, kIdMotionType, QRect(74, 54, 80, 22),
                            {"Rotation Only", "Free Move"});
  row("Camera", 1120, 80);
  camera_ = rows::ChoiceBox(this, kIdCamera, QRect(74, 80, 80, 22), {"Camera0"});
  row("Interlace", 1207, 106);
  interlace_ = rows::ChoiceBox(this, kIdInterlace, QRect(74, 106, 80, 22), {"None"});
  row("Frame rate", 1123, 132);
  frame_rate_ = rows::ChoiceBox(this, kIdFrameRate, QRect(74, 132, 80, 22), {"25"});
  rows::Group(this, "Frames", 1208, QRect(2, 160, 156, 84));
  row("Start Frame", 1209, 178);
  start_ = rows::ValueBox(this, kIdStart, QRect(74, 178, 80, 20));
  row("Step", 1210, 200);
  step_ = rows::ValueBox(this, kIdStep, QRect(74, 200, 80, 20));
  row("End Frame", 1211, 222);
  end_ = rows::ValueBox(this, kIdEnd, QRect(74, 222, 80, 20));
  first_preview_ = new CImagePreviewStatic(this);
  tirn::controls::SetControlId(first_preview_, kIdFirstPreview);
  // The two previews share any extra width at the page's centre line: this one stretches from the
  // left edge to the centre, the other from the centre to the right edge. Both grow downwards with
  // the page.
  AddAnchor(first_preview_, QRect(2, 250, 76, 86), tirn::kAnchorTopLeft, tirn::kAnchorBottomCentre);
  last_preview_ = new CImagePreviewStatic(this);
  tirn::controls::SetControlId(last_preview_, kIdLastPreview);
  AddAnchor(last_preview_, QRect(82, 250, 76, 86), tirn::kAnchorTopCentre,
            tirn::kAnchorBottomRight);

  // Qt emits textEdited for typing but not for setText, so filling the box from code does not mark
  // the page as modified through this connection.
  connect(file_box_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
  connect(motion_, &QComboBox::activated, this, [this](int index) { OnMotionTypeChosen(index); });
}

// UpdateData runs this in both directions: true reads the boxes into the fields, false shows the
// fields in the boxes. Each range check follows the Text call for the same field, so it sees the
// number that was just read.
void CImageseqGeneralPage::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(file_box_, sequence_file);
  dx.Text(label_box_, label);
  dx.Text(start_, start_frame);
  dx.MinMaxInt(start_frame, 0, 10000000);
  dx.Text(end_, end_frame);
  dx.MinMaxInt(end_frame, 0, 10000000);
  dx.Text(step_, step);
}

bool CImageseqGeneralPage::OnInitDialog() {
  const bool done = tirn::ResizablePage::OnInitDialog();
  interlace_->SelectAndRedraw(0);
  const CameraMotion* model = tirn::GlobalModel();
  // The box has just two entries, so every nonzero motion type is shown as the second one, and a
  // missing model as the first.
  motion_->SelectAndRedraw(model != nullptr && model->motion_type != 0 ? 1 : 0);
  camera_->SelectAndRedraw(0);
  frame_rate_->SelectAndRedraw(0);
  return done;
}

// Copies the model's sequence into the fields, then into the boxes. If the gate is not granted or
// there is no model, the page keeps what it last showed and is still activated.
bool CImageseqGeneralPage::OnSetActive() {
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (reading && model != nullptr) {
    sequence_file = model->sequence_pattern;
    motion_->SelectAndRedraw(model->motion_type != 0 ? 1 : 0);
    // A model without frames leaves the range fields as they were, and the picture names below are
    // then built from those older numbers.
    if (model->GetFrameCount() > 0) {
      start_frame = model->first_frame;
      end_frame = model->last_frame;
    }
    // The pattern stands for frame 0, so a frame's file name is the pattern moved on by the frame
    // number: start frame 12 offsets it by 12. For frame 0 the pattern is used as it is.
    first_frame_file = sequence_file;
    if (start_frame > 0) OffsetFileNameFrameNumber(first_frame_file, start_frame);
    last_frame_file = sequence_file;
    if (end_frame > 0) OffsetFileNameFrameNumber(last_frame_file, end_frame);
    first_preview_->SetImage(QString::fromStdString(first_frame_file));
    last_preview_->SetImage(QString::fromStdString(last_frame_file));
    UpdateData(false);
  }
  return tirn::ResizablePage::OnSetActive();
}

void CImageseqGeneralPage::OnMotionTypeChosen(int index) {
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  // A negative index means that no entry is chosen, and it must not reach the model as a motion
  // type.
  if (!writing || model == nullptr || index < 0) return;
  model->motion_type = index;
}

// --- CImageseqAdvancedPage ---

CImageseqAdvancedPage::CImageseqAdvancedPage(QWidget* parent)
    : tirn::ResizablePage(QStringLiteral("Advanced"),
                          QSize(kSequenceSheetPageWidth, kSequenceSheetPageHeight), parent) {
  rows::Label(this, "Initial Frame", QRect(6, 8, 70, 18), 1213);
  initial_ = rows::ValueBox(this, kIdInitialFrame, QRect(78, 6, 76, 20));
  rows::Label(this, "Key Frames", QRect(6, 32, 70, 18), 1214);
  keys_ = new CListBoxEx(this);
  tirn::controls::SetControlId(keys_, kIdKeyFrames);
  AddAnchor(keys_, QRect(6, 52, 70, 250), tirn::kAnchorTopLeft, tirn::kAnchorBottomCentre);
  rows::Label(this, "All", QRect(84, 32, 70, 18), 1215, tirn::kAnchorTopCentre);
  all_ = new CListBoxEx(this);
  tirn::controls::SetControlId(all_, kIdAllFrames);
  AddAnchor(all_, QRect(84, 52, 70, 250), tirn::kAnchorTopCentre, tirn::kAnchorBottomRight);
  auto* setup = tirn::dialog_parts::MakeButton(this, kIdSetup, QStringLiteral("Setup"),
                                               CButtonEx::kStylePushButton);
  AddAnchor(setup, QRect(6, 310, 70, 22), tirn::kAnchorBottomCentre, tirn::kAnchorBottomCentre);
  setup->hide();
  // OnSetup reads the initial frame from this box, so the user has to be able to change it.
  initial_->m_bEditable = true;
  connect(setup, &QAbstractButton::clicked, this, [this] { OnSetup(); });
}

bool CImageseqAdvancedPage::OnSetActive() {
  Reload();
  return tirn::ResizablePage::OnSetActive();
}

void CImageseqAdvancedPage::Reload() {
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  // Until a camera is solved the lists keep what they show.
  if (!reading || model == nullptr || !model->IsCameraSolved()) return;
  EmptyList(keys_);
  EmptyList(all_);
  if (!model->solve_key_frames.empty()) {
    initial_->setText(QString::number(model->solve_key_frames.front()));
  }
  // The keys are kept as text to match what the lists show. Plain decimal text is unique for each
  // number, so comparing the texts gives the same answer as comparing the numbers.
  std::set<QString> key_texts;
  for (int32_t key : model->linked_key_frames) {
    keys_->AddString(QString::number(key));
    key_texts.insert(QString::number(key));
  }
  // The second list gets the frames that are not linked keys, counted from 0. With 5 frames and
  // the keys 0 and 4 it shows 1, 2 and 3.
  for (int frame = 0; frame < model->GetFrameCount(); ++frame) {
    if (!key_texts.count(QString::number(frame))) all_->AddString(QString::number(frame));
  }
}

// Expects the keys in ascending order, since "below" and "above" are taken from positions in the
// list. For the keys 0, 10, 20, 30, 40, 50 and initial frame 22, the nearest is 20, the three are
// 10, 20, 30, and the result is 10, 20, 30, 0, 40, 50.
std::vector<int32_t> CImageseqAdvancedPage::KeysAround(const std::vector<int32_t>& keys,
                                                       int initial_frame) {
  const int n = static_cast<int>(keys.size());
  if (n < 3) return {};
  int m = 0;
  for (int i = 1; i < n; ++i) {
    // The strict comparison keeps the earlier key on a tie: for initial frame 15 between the keys
    // 10 and 20, 10 is chosen.
    if (std::abs(keys[i] - initial_frame) < std::abs(keys[m] - initial_frame)) m = i;
  }
  // The three consecutive keys the solve starts with.
  const int first = m == 0 ? 0 : (m == n - 1 ? n - 3 : m - 1);
  // The start is held inside the list at both ends, so the three keys always exist. With 5 keys,
  // nearest index 0 gives 0 to 2, index 2 gives 1 to 3 and index 4 gives 2 to 4.
  std::vector<int32_t> result(keys.begin() + first, keys.begin() + first + 3);
  // The others, walking down from below the three and up from above them, one from each in
  // turn, starting below.
  std::vector<int32_t> down, up;
  for (int i = first - 1; i >= 0; --i) down.push_back(keys[i]);
  for (int i = first + 3; i < n; ++i) up.push_back(keys[i]);
  // Runs to the longer side's length; once one side is used up, the rest of the other follows in
  // its own order.
  for (size_t i = 0; i < std::max(down.size(), up.size()); ++i) {
    if (i < down.size()) result.push_back(down[i]);
    if (i < up.size()) result.push_back(up[i]);
  }
  return result;
}

void CImageseqAdvancedPage::OnSetup() {
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  if (!writing || model == nullptr) return;
  // Text that does not start with a number is read by atoi as 0, so the keys nearest to frame 0
  // are then taken.
  const std::vector<int32_t> keys =
      KeysAround(model->linked_key_frames, std::atoi(initial_->text().toLatin1().constData()));
  // With fewer than three linked keys the model keeps the solve keys it had.
  if (keys.empty()) return;
  model->solve_key_frames = keys;
  // Reload makes its own TryRead while the one above is still in scope, so the lists are refreshed
  // only if the gate grants a second read here.
  Reload();
}

// --- CImageseqPage ---

CImageseqPage::CImageseqPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Sequence"),
                          QSize(kSequencePageWidth, kSequencePageHeight), parent) {
  placeholder_ = rows::SheetPlaceholder(this, kIdPlaceholder,
                                        QRect(0, 0, kSequencePageWidth, kSequencePageHeight),
                                        tirn::kAnchorBottomRight);
  sheet_ = new CImageseqPropertySheet(this);
  SetShownOver(placeholder_, sheet_);
}

bool CImageseqPage::OnInitDialog() {
  const bool done = tirn::InspectorPage::OnInitDialog();
  sheet_->ShowOver(*placeholder_);
  return done;
}

// The base class handles the resize first; the sheet then copies the placeholder's resulting
// geometry. In the other order it could take over the geometry from before the resize.
void CImageseqPage::resizeEvent(QResizeEvent* event) {
  tirn::InspectorPage::resizeEvent(event);
  sheet_->setGeometry(placeholder_->geometry());
}

bool CImageseqPage::OnSetActive() {
  sheet_->Refresh(label);
  return tirn::InspectorPage::OnSetActive();
}
