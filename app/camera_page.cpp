// The camera page, its nested sheet and the sheet's General and Advanced pages.
#include "app/camera_page.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/controls/tab_controls.h"
#include "app/dialog_parts.h"
#include "app/project_pages.h"
#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "platform/model_gate.h"

namespace {

namespace rows = tirn::inspector_parts;

// Shows the camera of the global model in an outer page for the pose and a nested sheet for the
// picture and lens values, and writes edits of the advanced page straight back to the model. Every
// access first tries the model gate; if that fails, or there is no model, the boxes keep their
// contents and an edit is not stored. Filling the boxes raises the same change signals as typing,
// so a flag separates the two. The model is read again each time a page becomes active.
constexpr int kCameraPageWidth = 170;
constexpr int kCameraPageHeight = 460;
constexpr int kNestedPageWidth = 160;
constexpr int kNestedPageHeight = 176;
// Where the nested sheet goes at the page's design size.
constexpr QRect kNestedSheetArea(0, 0, kCameraPageWidth, 226);
// The angle factor of the shown degrees.
constexpr double kDegreesPerRadian = 180.0 / 3.1415926;
// Bits of the camera model that say how the solver treats the focal length.
constexpr int32_t kFocalBits = 0xF;

}  // namespace

// --- CCameraGeneralPage ---

CCameraGeneralPage::CCameraGeneralPage(QWidget* parent)
    : tirn::ResizablePage(QStringLiteral("General"), QSize(kNestedPageWidth, kNestedPageHeight),
                          parent) {
  // One row of the page: the label sits 2 pixels lower than the box so that their texts line up,
  // and the box is returned for later filling.
  auto row = [this](const char* text, int label_id, int box_id, int y) {
    rows::Label(this, text, QRect(6, y + 2, 66, 18), label_id);
    return rows::ValueBox(this, box_id, QRect(74, y, 80, 20));
  };
  label_box_ = row("Label", 1121, kIdLabel, 6);
  film_width_ = row("Film Width", 1162, kIdFilmWidth, 30);
  film_height_ = row("Film Height", 1165, kIdFilmHeight, 54);
  rows::Label(this, "Unit", QRect(6, 80, 66, 18), 1191);
  unit_ = rows::ChoiceBox(this, kIdUnit, QRect(74, 78, 80, 22), {"pixels", "mm", "inches"});
  resolution_ = row("Resolution", 1192, kIdResolution, 104);
  ratio_ = row("Ratio", 1110, kIdRatio, 128);
  pixel_aspect_ = row("Pixel Aspect", 1193, kIdPixelAspect, 152);
}

bool CCameraGeneralPage::OnSetActive() {
  // The label comes from the page's own member, so it is shown even when the model cannot be read.
  label_box_->setText(QString::fromStdString(label));
  // The gate object must outlive the last use of the model, so it is taken first and held to the
  // end of the function.
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (reading && model != nullptr && model->GetFrameCount() > 0) {
    const VideoFrame& first = *model->frames.front();
    film_width_->setText(rows::FloatText(model->image_width));
    film_height_->setText(rows::FloatText(model->image_height));
    resolution_->setText(QStringLiteral("%1*%2").arg(first.width).arg(first.height));
    // A zero height shows 0 instead of dividing by it; 1920 by 1080 shows about 1.78.
    ratio_->setText(rows::FloatText(first.height != 0
                                         ? static_cast<double>(first.width) / first.height
                                         : 0.0));
    pixel_aspect_->setText(rows::FloatText(model->aspect_ratio));
    unit_->SelectAndRedraw(0);
  }
  return tirn::ResizablePage::OnSetActive();
}

// --- CCameraAdvancedPage ---

CCameraAdvancedPage::CCameraAdvancedPage(QWidget* parent)
    : tirn::ResizablePage(QStringLiteral("Advanced"), QSize(kNestedPageWidth, kNestedPageHeight),
                          parent) {
  rows::Label(this, "Focal Length Constraint", QRect(6, 6, 148, 18), 1169);
  rows::Label(this, "Type", QRect(6, 32, 50, 18), 1257);
  type_ = rows::ChoiceBox(this, kIdType, QRect(58, 30, 96, 22),
                          {"User Fixed", "Constant", "Variable"});
  rows::Label(this, "Initial", QRect(6, 58, 50, 18), 1258);
  initial_ = rows::ValueBox(this, kIdInitial, QRect(58, 56, 96, 20));
  rows::Label(this, "Principal Point", QRect(6, 84, 148, 18), 1200);
  rows::Label(this, "X", QRect(6, 106, 12, 18), 1201);
  principal_x_ = rows::ValueBox(this, kIdPrincipalX, QRect(20, 104, 56, 20), 0.0, 0.5);
  rows::Label(this, "Y", QRect(82, 106, 12, 18), 1202, tirn::kAnchorTopCentre);
  principal_y_ = rows::ValueBox(this, kIdPrincipalY, QRect(96, 104, 58, 20), 0.5, 1.0);
  rows::Label(this, "Radial distortion", QRect(6, 132, 100, 18), 1199);
  distortion_ = rows::ValueBox(this, kIdDistortion, QRect(6, 152, 148, 20));

  // textChanged fires for setText as well as for typing, so these three handlers need the filling_
  // test. activated fires only when the user picks an entry.
  connect(initial_, &QLineEdit::textChanged, this, [this] { OnInitialChanged(); });
  connect(principal_x_, &QLineEdit::textChanged, this, [this] { OnPrincipalXChanged(); });
  connect(principal_y_, &QLineEdit::textChanged, this, [this] { OnPrincipalYChanged(); });
  connect(type_, &QComboBox::activated, this, [this](int index) { OnTypeChosen(index); });
}

bool CCameraAdvancedPage::OnInitDialog() {
  // The distortion box is left out: it has no change handler, so text typed there would go
  // nowhere.
  for (CEditEx* box : {initial_, principal_x_, principal_y_}) {
    box->m_bEditable = true;
    box->m_bNumeric = true;
  }
  return tirn::ResizablePage::OnInitDialog();
}

bool CCameraAdvancedPage::OnSetActive() {
  Reload();
  return tirn::ResizablePage::OnSetActive();
}

void CCameraAdvancedPage::Reload() {
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (!reading || model == nullptr || model->GetFrameCount() == 0) return;
  // Set only after the early return above, so the flag cannot stay on when there is nothing to
  // show. Without it, each setText below would write back to the model and mark the focal length
  // as typed.
  filling_ = true;
  // Shows the effective focal length: a stored 1000 with a scale of 1.2 appears as 1200.
  initial_->setText(rows::FloatText(model->focal_scale * model->fx));
  principal_x_->setText(rows::FloatText(model->cx));
  principal_y_->setText(rows::FloatText(model->cy));
  // Variable is also what is shown when neither flag is set, and the known flag wins if both are.
  int type = kTypeVariable;
  if (model->camera_model & FOCAL_KNOWN) {
    type = kTypeUserFixed;
  } else if (model->camera_model & FOCAL_CONSTANT) {
    type = kTypeConstant;
  }
  // The type is shown only: whether the solver starts from the stored focal length stays as the
  // user's last choice or typed value left it.
  type_->SelectAndRedraw(type);
  filling_ = false;
}

void CCameraAdvancedPage::OnInitialChanged() {
  if (filling_) return;
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  if (!writing || model == nullptr) return;
  // Runs at every keystroke, so typing 1200 stores 1, 12, 120 and then 1200; the model holds the
  // partial values in between.
  const double value = initial_->GetDoubleValue();
  model->fx = value;
  // fy follows fx through the pixel aspect: 1000 with a ratio of 1.1 gives 1100. Setting only one
  // of them would change the aspect.
  model->fy = value * model->aspect_ratio;
  // The box shows the effective focal length, so a typed value is the effective one, and the
  // solver must start from it rather than from its default.
  model->focal_scale = 1.0;
  model->focal_estimated = 0;
  // Remembers which model got which value, so that OnTypeChosen can tell a typed focal length from
  // one set elsewhere.
  typed_focal_model_ = model;
  typed_focal_ = value;
}

void CCameraAdvancedPage::OnPrincipalXChanged() {
  if (filling_) return;
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  if (!writing || model == nullptr) return;
  // Only cx changes; unlike a typed focal length, this leaves the focal flags alone.
  model->cx = principal_x_->GetDoubleValue();
}

void CCameraAdvancedPage::OnPrincipalYChanged() {
  if (filling_) return;
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  if (!writing || model == nullptr) return;
  model->cy = principal_y_->GetDoubleValue();
}

void CCameraAdvancedPage::OnTypeChosen(int selection) {
  if (filling_) return;
  CameraMotion* model = tirn::GlobalModel();
  // Not while the worker has the model.
  tirn::ModelGate::TryRead writing;
  if (!writing || model == nullptr) return;
  // Tested before the bits are cleared, so an index outside the list leaves the model with its old
  // type.
  if (selection < kTypeUserFixed || selection > kTypeVariable) return;
  // Clears the low four bits so that one focal type remains after the switch; the other bits of
  // the camera model are kept.
  model->camera_model &= ~kFocalBits;
  // A focal length the user typed for this model stays the solve's start whatever the type.
  const bool typed = typed_focal_model_ == model && model->fx == typed_focal_ &&
                     model->focal_scale == 1.0;
  switch (selection) {
    case kTypeUserFixed:
      model->camera_model |= FOCAL_KNOWN;
      model->focal_estimated = 0;
      break;
    case kTypeConstant:
      model->camera_model |= FOCAL_CONSTANT;
      // Picking a type normally sets the flag to 1, but after the user has typed 1200 and nothing
      // has replaced it, the flag stays 0 and the solve starts from 1200.
      model->focal_estimated = typed ? 0 : 1;
      break;
    default:
      model->camera_model |= FOCAL_VARIABLE;
      model->focal_estimated = typed ? 0 : 1;
      break;
  }
}

// --- CCameraPage ---

CCameraPage::CCameraPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Camera"), QSize(kCameraPageWidth, kCameraPageHeight),
                          parent) {
  placeholder_ =
      rows::SheetPlaceholder(this, kIdPlaceholder, kNestedSheetArea, tirn::kAnchorTopRight);

  // bottom() is the last row inside the rectangle, 225 here, so top is 231 and the group of height
  // 224 ends within the page height of 460.
  const int top = kNestedSheetArea.bottom() + 6;
  rows::Group(this, "Parameters", 1179, QRect(4, top, 162, 224));
  rows::Label(this, "Focal Length", QRect(12, top + 22, 70, 18), 1167);
  focal_ = rows::ValueBox(this, kIdFocal, QRect(84, top + 20, 76, 20));
  radian_box_ = rows::TransformRows(this, top + 46, rotation_, translation_);
  sheet_ = new CCameraPropertySheet(this);
  SetShownOver(placeholder_, sheet_);
  connect(radian_box_, &QAbstractButton::clicked, this, [this] { OnRadianClicked(); });
}

void CCameraPage::DoDataExchange(tirn::DataExchange& dx) { dx.Check(radian_box_, radian); }

bool CCameraPage::OnInitDialog() {
  const bool done = tirn::InspectorPage::OnInitDialog();
  sheet_->ShowOver(*placeholder_);
  return done;
}

void CCameraPage::resizeEvent(QResizeEvent* event) {
  // The base class handles the resize first, so that the placeholder has its new place when the
  // sheet copies its geometry.
  tirn::InspectorPage::resizeEvent(event);
  sheet_->setGeometry(placeholder_->geometry());
}

bool CCameraPage::OnSetActive() {
  ShowCamera();
  sheet_->Refresh(label);
  return tirn::InspectorPage::OnSetActive();
}

void CCameraPage::OnRadianClicked() {
  // Brings the check box state into radian; ShowCamera reads that member, so the order matters.
  UpdateData(true);
  ShowCamera();
}

void CCameraPage::ShowCamera() {
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (!reading || model == nullptr || model->GetFrameCount() == 0) return;
  // The index may be left over from a longer sequence: 250 becomes 99 in a model of 100 frames.
  // The empty model was ruled out above, so the upper bound is at least 0.
  current_frame = std::clamp(current_frame, 0, model->GetFrameCount() - 1);
  const VideoFrame& frame = *model->GetFrame(current_frame);
  if (!tirn::IsFramePosed(frame)) {
    // The solve left this frame without a camera: its pose is no result to show.
    for (int i = 0; i < 3; ++i) {
      rotation_[i]->setText(QString());
      translation_[i]->setText(QString());
    }
    // The focal box carries the notice, and the return keeps the code below from overwriting it.
    focal_->setText(QStringLiteral("unposed"));
    return;
  }
  double angle[3];  // about X, Y, Z
  tirn::FactorEulerZYX(frame.GetInverseRotation(), &angle[0], &angle[1], &angle[2]);
  for (int i = 0; i < 3; ++i) {
    // The angles arrive in radians and are scaled only for display: 0.5 shows as about 28.65
    // unless the radian box is checked.
    rotation_[i]->setText(rows::FloatText(radian ? angle[i] : angle[i] * kDegreesPerRadian));
  }
  const Eigen::Vector3d centre = frame.GetCameraCenter();
  for (int i = 0; i < 3; ++i) translation_[i]->setText(rows::FloatText(centre[i]));
  // The sign of K(0,0) is dropped and the scale applied, so -1000 with a scale of 1.2 shows 1200.
  focal_->setText(rows::FloatText(std::fabs(frame.K(0, 0)) * frame.focal_scale));
}
