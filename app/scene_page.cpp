// The 3D scene page of the inspector.
#include "app/scene_page.h"

#include "app/controls/button_controls.h"
#include "app/controls/edit_controls.h"
#include "app/dialog_parts.h"
#include "app/project_pages.h"
#include "app/tirn_app.h"
#include "base/math_types.h"
#include "views/tirn_view.h"
#include "views/virtual_object.h"
#include "views/virtual_object_scene.h"

namespace {

namespace rows = tirn::inspector_parts;

constexpr int kScenePageWidth = 170;
constexpr int kScenePageHeight = 290;
// The angle factor the page converts degrees with, in single precision.
constexpr float kHalfTurn = 3.1416f;

// What the page edits: a virtual object or the scene itself, which hold their placement alike.
struct Placement {
  float* transform;
  Eigen::Vector3d* position;
  double* scale;
  float* rotation;  // the 3 x 3 the object tools start their turns from
};

// The page's values belong to the primitive it is labelled with (the explorer's node gives its
// index), else to the object selected in the view, else to the scene: an object added and
// listed under its node is shown with its own placement, the one its file saves, and never
// with the scene's under the object's name.
Placement EditedPlacement(VirtualObjectScene& scene, int object_index) {
  int index = object_index;
  if (index < 0 || index >= scene.ObjectCount()) index = scene.selected_object;
  if (index >= 0 && index < scene.ObjectCount()) {
    CVirtualObject& object = *scene.objects[static_cast<size_t>(index)];
    return {object.transform, &object.position, &object.scale, object.rotation};
  }
  return {scene.transform, &scene.position, &scene.scale, scene.rotation};
}

}  // namespace

C3DScenePage::C3DScenePage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("3DScene"), QSize(kScenePageWidth, kScenePageHeight),
                          parent) {
  rows::Group(this, "General", 1071, QRect(4, 4, 162, 50));
  rows::Label(this, "Label", QRect(12, 26, 40, 18), 1121);
  label_box_ = rows::ValueBox(this, kIdLabel, QRect(56, 24, 104, 20));
  rows::Group(this, "Transform", 1255, QRect(4, 60, 162, 224));
  CEditEx* rotation_boxes[3];
  CEditEx* translation_boxes[3];
  radian_box_ = rows::TransformRows(this, 80, rotation_boxes, translation_boxes);
  for (int i = 0; i < 3; ++i) {
    boxes_[kIdRotationX + i - kIdTranslationX] = rotation_boxes[i];
    boxes_[i] = translation_boxes[i];
  }
  rows::Label(this, "Scale", QRect(12, 258, 30, 18), 1185);
  rows::Label(this, "Scale", QRect(46, 258, 30, 18), 1163);
  boxes_[kIdScale - kIdTranslationX] = rows::ValueBox(this, kIdScale, QRect(80, 256, 80, 20));
  // The Y and Z scale boxes exist for the uniform scale's three values but are not shown.
  for (int id : {kIdScaleY, kIdScaleZ}) {
    boxes_[id - kIdTranslationX] = rows::ValueBox(this, id, QRect(80, 256, 80, 20));
    boxes_[id - kIdTranslationX]->hide();
  }
  for (CEditEx* edit : boxes_) {
    connect(edit, &QLineEdit::textChanged, this, [this] { ApplyTransform(); });
  }
  connect(radian_box_, &QAbstractButton::clicked, this, [this] { OnRadianClicked(); });
}

CEditEx* C3DScenePage::box(int id) const {
  if (id < kIdTranslationX || id > kIdScaleZ) return nullptr;
  return boxes_[id - kIdTranslationX];
}

void C3DScenePage::DoDataExchange(tirn::DataExchange& dx) { dx.Check(radian_box_, radian); }

bool C3DScenePage::OnInitDialog() {
  for (CEditEx* edit : boxes_) {
    edit->m_bEditable = true;
    edit->m_bNumeric = true;
  }
  return tirn::InspectorPage::OnInitDialog();
}

bool C3DScenePage::OnSetActive() {
  ShowTransform();
  return tirn::InspectorPage::OnSetActive();
}

CTirnView* C3DScenePage::View() const {
  if (view_ != nullptr) return view_;
  CTirnApp* app = CTirnApp::Instance();
  return app != nullptr ? app->GetActiveView() : nullptr;
}

void C3DScenePage::OnRadianClicked() {
  ShowTransform();
  UpdateData(true);
  ShowTransform();
}

void C3DScenePage::ShowTransform() {
  if (writing_) return;
  filling_ = true;
  label_box_->setText(QString::fromStdString(label));
  CTirnView* view = View();
  if (view == nullptr) {
    filling_ = false;
    return;
  }
  const Placement placement = EditedPlacement(view->scene(), object_index);
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = placement.transform[Element4(i, j)];
  }
  double x = 0.0, y = 0.0, z = 0.0;
  tirn::FactorEulerZYX(r, &x, &y, &z);
  rotation[0] = static_cast<float>(z);
  rotation[1] = static_cast<float>(y);
  rotation[2] = static_cast<float>(x);
  for (int i = 0; i < 3; ++i) {
    translation[i] = static_cast<float>((*placement.position)[i]);
    scale[i] = static_cast<float>(*placement.scale);
  }
  auto angle_text = [this](float angle) {
    return rows::FloatText(radian ? angle : angle / kHalfTurn * 180.0f);
  };
  box(kIdRotationZ)->setText(angle_text(rotation[0]));
  box(kIdRotationY)->setText(angle_text(rotation[1]));
  box(kIdRotationX)->setText(angle_text(rotation[2]));
  for (int i = 0; i < 3; ++i) box(kIdTranslationX + i)->setText(rows::FloatText(translation[i]));
  box(kIdScaleZ)->setText(rows::FloatText(scale[2]));
  box(kIdScaleY)->setText(rows::FloatText(scale[1]));
  box(kIdScale)->setText(rows::FloatText(scale[0]));
  filling_ = false;
}

void C3DScenePage::ApplyTransform() {
  if (filling_) return;
  writing_ = true;
  float angle[3];  // about X, Y, Z
  box(kIdRotationX)->GetFloatValue(angle[0]);
  box(kIdRotationY)->GetFloatValue(angle[1]);
  box(kIdRotationZ)->GetFloatValue(angle[2]);
  if (!radian) {
    for (float& a : angle) a = a * kHalfTurn / 180.0f;
  }
  rotation[0] = angle[2];
  rotation[1] = angle[1];
  rotation[2] = angle[0];
  for (int i = 0; i < 3; ++i) box(kIdTranslationX + i)->GetFloatValue(translation[i]);
  const int scale_ids[3] = {kIdScale, kIdScaleY, kIdScaleZ};
  for (int i = 0; i < 3; ++i) {
    float value = 0.0f;
    box(scale_ids[i])->GetFloatValue(value);
    if (value > kSmallestScale) scale[i] = value;
  }
  if (CTirnView* view = View()) {
    const Eigen::Matrix3f r =
        tirn::RotationFromEulerZYX(angle[0], angle[1], angle[2]).cast<float>();
    const Placement placement = EditedPlacement(view->scene(), object_index);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) placement.transform[Element4(i, j)] = r(i, j);
    }
    // The object tools turn from this copy of the rotation; it follows the typed angles.
    Matrix3ToColumnMajor(r.cast<double>(), placement.rotation);
    for (int i = 0; i < 3; ++i) (*placement.position)[i] = translation[i];
    *placement.scale = scale[0];
    view->update();
  }
  writing_ = false;
}
