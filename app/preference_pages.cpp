// The preference pages: their controls, their values in "params" and the scene scaling.
#include "app/preference_pages.h"

#include <QLabel>
#include <QPalette>
#include <cmath>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/dialog_parts.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/startup.h"
#include "platform/win_app.h"

namespace {

namespace parts = tirn::dialog_parts;

using tirn::kAnchorTopLeft;
using tirn::kAnchorTopRight;

// Design sizes of the pages; their controls spread any extra width from these.
const QSize kCoordinatePageSize(320, 120);
// The heights follow from the group boxes placed in the constructors. Here the lower group ends at
// 152 + 108 = 260, which leaves a margin of 10; a new row needs a larger group and page.
const QSize kViewPageSize(320, 270);
const QSize kInterfacePageSize(320, 130);
const QSize kSiftPageSize(320, 120);

// Base is the palette role for the background of text entry fields, so pages filled with it match
// the edit boxes on them.
QColor SystemWindowColour(const QWidget& widget) { return widget.palette().color(QPalette::Base); }

// A label in the controls' text colour, anchored at the top left.
QLabel* AddLabel(tirn::ResizablePage& page, const char* text, int id, const QRect& design) {
  QLabel* label = parts::MakeColouredLabel(&page, QString::fromUtf8(text), id);
  // Both corners are tied to the top left, so the label keeps its size and place when the page
  // grows.
  page.AddAnchor(label, design, kAnchorTopLeft, kAnchorTopLeft);
  return label;
}

// A number edit that stretches with the page; typing is switched on when the page initialises.
CEditEx* AddStretchedEdit(tirn::ResizablePage& page, int id, const QRect& design) {
  auto* edit = new CEditEx(&page);
  tirn::controls::SetControlId(edit, id);
  // The right edge follows the page's right edge, so extra width goes into the box while its
  // height stays the same.
  page.AddAnchor(edit, design, kAnchorTopLeft, kAnchorTopRight);
  return edit;
}

// Each page with number boxes calls this from OnInitDialog, after the base class has done its own
// initialisation.
void AllowNumbers(CEditEx* edit) {
  edit->m_bEditable = true;
  edit->m_bNumeric = true;
}

}  // namespace

// --- CWhitePage ---

CWhitePage::CWhitePage(const QString& caption, QSize design_size, QWidget* parent)
    : tirn::ResizablePage(caption, design_size, parent) {}

bool CWhitePage::OnInitDialog() {
  // The flag is looked at only here, so it has to be changed between construction and
  // initialisation to have an effect.
  if (white) {
    QPalette page_palette = palette();
    page_palette.setColor(QPalette::Window, SystemWindowColour(*this));
    setPalette(page_palette);
    // A Qt child widget does not fill its own background by default; without this the Window
    // colour set above would not be painted.
    setAutoFillBackground(true);
  }
  return tirn::ResizablePage::OnInitDialog();
}

// --- C3DCoordinatePage ---

C3DCoordinatePage::C3DCoordinatePage(QWidget* parent)
    : CWhitePage(QStringLiteral("3D Scale Adjustment"), kCoordinatePageSize, parent) {
  label_ = AddLabel(*this, "Scale Coordinate", kIdLabel, QRect(10, 14, 110, 20));
  scale_box_ = AddStretchedEdit(*this, kIdScale, QRect(124, 12, 111, 22));
  adjust_ =
      parts::MakeButton(this, kIdAdjust, QStringLiteral("Adjust"), CButtonEx::kStylePushButton);
  // Both corners follow the right edge, so the button moves without growing. The box ends at 124 +
  // 111 = 235 and the button starts at 245, and this gap of 10 holds at any width.
  AddAnchor(adjust_, QRect(245, 12, 65, 22), kAnchorTopRight, kAnchorTopRight);
  connect(adjust_, &QAbstractButton::clicked, this, [this] { OnAdjust(); });
}

// Serves both directions: UpdateData(true) reads the box into scale, and UpdateData(false) writes
// scale into the box.
void C3DCoordinatePage::DoDataExchange(tirn::DataExchange& dx) { dx.Text(scale_box_, scale); }

bool C3DCoordinatePage::OnInitDialog() {
  CWhitePage::OnInitDialog();
  AllowNumbers(scale_box_);
  QPalette label_palette = label_->palette();
  // The label has a palette of its own, so it is given the page's colour separately to blend in
  // with it.
  label_palette.setColor(QPalette::Window, SystemWindowColour(*this));
  label_->setPalette(label_palette);
  return true;
}

void C3DCoordinatePage::OnAdjust() {
  // A box that cannot be read has said so; the scene stays as it is.
  if (!UpdateData(true)) return;
  // The finite test is needed for NaN, which compares unequal to both 0 and 1 and would otherwise
  // go on to ScaleScene.
  if (!std::isfinite(scale) || scale == 0.0f) {
    tirn::PromptService().ShowMessage(
        "The scale must be a number other than 0: scaling by it cannot be undone.",
        tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
    // Leaves before the final UpdateData, so the refused text stays in the box for correction.
    return;
  }
  // A factor of 1 changes nothing, so the model is not touched. After 2.5 the scene is scaled once
  // and the factor returns to 1, so a second click does not scale it by 2.5 again.
  if (scale != 1.0f) {
    if (CameraMotion* model = tirn::GlobalModel()) model->ScaleScene(static_cast<double>(scale));
    scale = 1.0f;
  }
  // Runs after a factor of 1 too, so the box shows the number in its standard form again.
  UpdateData(false);
}

// --- C3DViewProp ---

C3DViewProp::C3DViewProp(QWidget* parent)
    : CWhitePage(QStringLiteral("3D View"), kViewPageSize, parent) {
  // The group box is a sibling of the controls it surrounds, not their parent. It is created first
  // because Qt stacks later siblings on top.
  auto* frustum = new CStaticGroup(QStringLiteral("View Frustum"), this);
  tirn::controls::SetControlId(frustum, 1378);
  AddAnchor(frustum, QRect(10, 8, 300, 134), kAnchorTopLeft, kAnchorTopRight);
  AddLabel(*this, "Near Plane", 1368, QRect(20, 36, 80, 20));
  // The edit rows are 26 apart (34, 60, 86, 112), with each label 2 lower than its box. The last
  // box ends at 134, inside the frame that ends at 142.
  near_ = AddStretchedEdit(*this, kIdNearPlane, QRect(110, 34, 190, 22));
  AddLabel(*this, "Far Plane", 1369, QRect(20, 62, 80, 20));
  far_ = AddStretchedEdit(*this, kIdFarPlane, QRect(110, 60, 190, 22));
  AddLabel(*this, "Point Size", 1381, QRect(20, 88, 80, 20));
  point_ = AddStretchedEdit(*this, kIdPointSize, QRect(110, 86, 190, 22));
  AddLabel(*this, "Line Width", 1383, QRect(20, 114, 80, 20));
  line_ = AddStretchedEdit(*this, kIdLineWidth, QRect(110, 112, 190, 22));

  auto* background = new CStaticGroup(QStringLiteral("Background Color"), this);
  tirn::controls::SetControlId(background, 1379);
  AddAnchor(background, QRect(10, 152, 300, 108), kAnchorTopLeft, kAnchorTopRight);
  AddLabel(*this, "Red", 1375, QRect(20, 180, 80, 20));
  red_ = AddStretchedEdit(*this, kIdRed, QRect(110, 178, 190, 22));
  AddLabel(*this, "Green", 1376, QRect(20, 206, 80, 20));
  green_ = AddStretchedEdit(*this, kIdGreen, QRect(110, 204, 190, 22));
  AddLabel(*this, "Blue", 1377, QRect(20, 232, 80, 20));
  blue_ = AddStretchedEdit(*this, kIdBlue, QRect(110, 230, 190, 22));
}

CEditEx* C3DViewProp::box(int id) const {
  // Compares the ids given in AddStretchedEdit, so only the seven edit boxes can be found; the id
  // of a label or group box gives null.
  for (CEditEx* edit : {near_, far_, point_, line_, red_, green_, blue_}) {
    if (tirn::controls::GetControlId(edit) == id) return edit;
  }
  return nullptr;
}

void C3DViewProp::DoDataExchange(tirn::DataExchange& dx) {
  // Loading and confirming both go through this list, so a new setting needs its line here as well
  // as its key in OnInitDialog and OnOK.
  dx.Text(near_, near_plane);
  dx.Text(far_, far_plane);
  dx.Text(point_, point_size);
  dx.Text(line_, line_width);
  dx.Text(red_, red);
  dx.Text(green_, green);
  dx.Text(blue_, blue);
}

bool C3DViewProp::OnInitDialog() {
  CWhitePage::OnInitDialog();
  for (CEditEx* edit : {near_, far_, point_, line_, red_, green_, blue_}) AllowNumbers(edit);
  // A key the store does not hold leaves the page's own value.
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetFloat("Near Plane", near_plane);
    params->GetFloat("Far Plane", far_plane);
    params->GetFloat("Point Size", point_size);
    // The key says "Line Size" although the label says "Line Width". OnOK uses the same key, and
    // the two have to stay equal for the value to be found again.
    params->GetFloat("Line Size", line_width);
    params->GetInt("Bg Red Channel", red);
    params->GetInt("Bg Green Channel", green);
    params->GetInt("Bg Blue Channel", blue);
  }
  // Comes after the store has been read; done earlier, the boxes would show the page's starting
  // values instead of the saved ones.
  UpdateData(false);
  return true;
}

void C3DViewProp::OnOK() {
  // All boxes are read before the first key is written, so an unreadable entry leaves every stored
  // value as it was.
  if (!UpdateData(true)) return;
  GeneralParameter* params = tirn::GlobalParameters();
  // Without a settings store the values just read stay in the page's fields and nothing is saved.
  if (params == nullptr) return;
  params->SetFloat("Near Plane", near_plane);
  params->SetFloat("Far Plane", far_plane);
  params->SetFloat("Point Size", point_size);
  params->SetFloat("Line Size", line_width);
  params->SetInt("Bg Red Channel", red);
  params->SetInt("Bg Green Channel", green);
  params->SetInt("Bg Blue Channel", blue);
}

// --- CInterfacePage ---

CInterfacePage::CInterfacePage(QWidget* parent)
    : CWhitePage(QStringLiteral("Interface::Play View"), kInterfacePageSize, parent) {
  auto* track = new CStaticGroup(QStringLiteral("Track"), this);
  tirn::controls::SetControlId(track, 1119);
  AddAnchor(track, QRect(10, 8, 300, 112), kAnchorTopLeft, kAnchorTopRight);
  // This label is kept in a member because OnInitDialog recolours it later.
  label_ = AddLabel(*this, "Show Length", 1272, QRect(20, 36, 80, 20));
  length_ = AddStretchedEdit(*this, kIdShowLength, QRect(110, 34, 190, 22));
  // An auto check box toggles itself when clicked, so no handler is connected; DoDataExchange
  // picks up its state.
  hide_invalid_box_ = parts::MakeButton(this, kIdHideInvalid, QStringLiteral("Hide Invalid Tracks"),
                                        CButtonEx::kStyleAutoCheckBox);
  AddAnchor(hide_invalid_box_, QRect(20, 64, 200, 20), kAnchorTopLeft, kAnchorTopLeft);
  hide_valid_box_ = parts::MakeButton(this, kIdHideValid, QStringLiteral("Hide Valid Tracks"),
                                      CButtonEx::kStyleAutoCheckBox);
  AddAnchor(hide_valid_box_, QRect(20, 90, 200, 20), kAnchorTopLeft, kAnchorTopLeft);
}

void CInterfacePage::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(length_, show_length);
  // Has to follow the Text call for the same field, since it checks the number that call has just
  // read. 0 and kMaxShowLength are themselves allowed.
  dx.MinMaxInt(show_length, 0, kMaxShowLength);
  dx.Check(hide_invalid_box_, hide_invalid);
  dx.Check(hide_valid_box_, hide_valid);
}

bool CInterfacePage::OnInitDialog() {
  CWhitePage::OnInitDialog();
  AllowNumbers(length_);
  const QColor window = SystemWindowColour(*this);
  QPalette label_palette = label_->palette();
  label_palette.setColor(QPalette::Window, window);
  label_->setPalette(label_palette);
  // The check boxes get the page colour through m_crFace, where the label gets it through its
  // palette.
  hide_invalid_box_->m_crFace = window;
  hide_valid_box_->m_crFace = window;
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetInt("Track Show Length", show_length);
    // The keys speak of bad and good tracks where the page says invalid and valid; OnOK writes the
    // same pairs.
    params->GetInt("Hide Bad Track", hide_invalid);
    params->GetInt("Hide Good Track", hide_valid);
  }
  UpdateData(false);
  return true;
}

void CInterfacePage::OnOK() {
  // A length that cannot be read or is out of range ends the method here, so the two check box
  // states are not saved either.
  if (!UpdateData(true)) return;
  GeneralParameter* params = tirn::GlobalParameters();
  if (params == nullptr) return;
  params->SetInt("Track Show Length", show_length);
  params->SetInt("Hide Bad Track", hide_invalid);
  params->SetInt("Hide Good Track", hide_valid);
}

// --- CSIFTPage ---

CSIFTPage::CSIFTPage(QWidget* parent)
    : CWhitePage(QStringLiteral("Track::SIFT"), kSiftPageSize, parent) {
  auto* group = new CStaticGroup(QStringLiteral("Static"), this);
  tirn::controls::SetControlId(group, 1274);
  AddAnchor(group, QRect(10, 8, 300, 100), kAnchorTopLeft, kAnchorTopRight);
  // Local pointers are enough for these controls: the page is their Qt parent and deletes them
  // with itself.
  auto* edit = new CEditEx(this);
  tirn::controls::SetControlId(edit, kIdEdit);
  AddAnchor(edit, QRect(20, 36, 280, 22), kAnchorTopLeft, kAnchorTopRight);
}
