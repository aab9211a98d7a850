// The inspector's "3DScene" page: the placement of the virtual object selected in the active 3D
// view, or of the whole scene when none is, as Z-Y-X angles, translation and a uniform scale.
// Every edit goes straight into the object and repaints the view.
#pragma once

#include "app/inspector_sheet.h"

class CButtonEx;
class CEditEx;
class CTirnView;

class C3DScenePage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 318;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdRadian = 1103;
  static constexpr int kIdRotationX = 1262;
  static constexpr int kIdRotationY = 1263;
  static constexpr int kIdRotationZ = 1264;
  static constexpr int kIdTranslationX = 1259;
  static constexpr int kIdTranslationY = 1260;
  static constexpr int kIdTranslationZ = 1261;
  static constexpr int kIdScale = 1265;
  static constexpr int kIdScaleY = 1266;
  static constexpr int kIdScaleZ = 1267;
  // Scales at or below this are typing on the way to a number, not a scale.
  // Compared in single precision, so a typed 0.001 is refused too.
  static constexpr float kSmallestScale = 0.001f;

  explicit C3DScenePage(QWidget* parent = nullptr);
  bool OnSetActive() override;

  // Fills the boxes from the edited object.
  void ShowTransform();
  // Writes the boxes into the edited object and repaints the view.
  void ApplyTransform();
  void OnRadianClicked();

  // The view whose scene the page edits; the application's active view unless a test sets one.
  void SetView(CTirnView* view) { view_ = view; }

  int radian = 0;
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float rotation[3] = {0.0f, 0.0f, 0.0f};  // about Z, Y, X in radians
  float scale[3] = {0.0f, 0.0f, 0.0f};

  CEditEx* box(int id) const;
  CButtonEx* radian_box() const { return radian_box_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;

 private:
  CTirnView* View() const;

  CEditEx* label_box_;
  CButtonEx* radian_box_;
  CEditEx* boxes_[9];  // 1259 .. 1267
  CTirnView* view_ = nullptr;
  bool filling_ = false;
  bool writing_ = false;
};
