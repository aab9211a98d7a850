// The inspector's "Camera" page: the solved camera of the current frame (Z-Y-X angles, centre,
// focal length; "unposed" for a frame the solve left without one) above a nested sheet of camera
// settings: "General" (the image format) and "Advanced" (how the solver treats the focal length,
// the initial focal length and principal point, which the next solve starts from).
#pragma once

#include "app/inspector_sheet.h"
#include "app/nested_sheet.h"

class CButtonEx;
class CComboEx;
class CEditEx;
class CameraMotion;

class CCameraGeneralPage : public tirn::ResizablePage {
 public:
  static constexpr int kIdd = 102;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdFilmWidth = 1163;
  static constexpr int kIdFilmHeight = 1164;
  static constexpr int kIdUnit = 1054;
  static constexpr int kIdResolution = 1236;
  static constexpr int kIdRatio = 1237;
  static constexpr int kIdPixelAspect = 1238;

  explicit CCameraGeneralPage(QWidget* parent = nullptr);
  bool OnSetActive() override;

  std::string label;

 private:
  CEditEx* label_box_;
  CEditEx* film_width_;
  CEditEx* film_height_;
  CComboEx* unit_;
  CEditEx* resolution_;
  CEditEx* ratio_;
  CEditEx* pixel_aspect_;
};

class CCameraAdvancedPage : public tirn::ResizablePage {
 public:
  static constexpr int kIdd = 301;
  static constexpr int kIdType = 1256;
  static constexpr int kIdInitial = 1170;
  static constexpr int kIdPrincipalX = 1204;
  static constexpr int kIdPrincipalY = 1203;
  static constexpr int kIdDistortion = 1196;
  // Choices of the type box.
  static constexpr int kTypeUserFixed = 0;
  static constexpr int kTypeConstant = 1;
  static constexpr int kTypeVariable = 2;

  explicit CCameraAdvancedPage(QWidget* parent = nullptr);
  bool OnSetActive() override;

  // What the user does in the page's boxes.
  void OnInitialChanged();
  void OnPrincipalXChanged();
  void OnPrincipalYChanged();
  void OnTypeChosen(int selection);

  CComboEx* type_box() const { return type_; }
  CEditEx* initial_box() const { return initial_; }
  CEditEx* principal_x_box() const { return principal_x_; }
  CEditEx* principal_y_box() const { return principal_y_; }

 protected:
  bool OnInitDialog() override;

 private:
  // Fills the boxes from the model with the change handlers idle.
  void Reload();

  CComboEx* type_;
  CEditEx* initial_;
  CEditEx* principal_x_;
  CEditEx* principal_y_;
  CEditEx* distortion_;
  bool filling_ = false;
  // The model the user typed an initial focal length into, and the value typed: choosing a
  // focal type afterwards keeps that value as the solve's start instead of the default.
  const CameraMotion* typed_focal_model_ = nullptr;
  double typed_focal_ = 0.0;
};

// The nested "General" / "Advanced" sheet.
class CCameraPropertySheet
    : public tirn::GeneralAdvancedSheet<CCameraGeneralPage, CCameraAdvancedPage> {
 public:
  using GeneralAdvancedSheet::GeneralAdvancedSheet;
};

class CCameraPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 297;
  static constexpr int kIdPlaceholder = 1197;
  static constexpr int kIdFocal = 1052;
  static constexpr int kIdRadian = 1103;
  static constexpr int kIdRotationX = 1262;
  static constexpr int kIdRotationY = 1263;
  static constexpr int kIdRotationZ = 1264;
  static constexpr int kIdTranslationX = 1259;
  static constexpr int kIdTranslationY = 1260;
  static constexpr int kIdTranslationZ = 1261;

  explicit CCameraPage(QWidget* parent = nullptr);
  bool OnSetActive() override;
  void RefreshForFrame() override { ShowCamera(); }

  // Shows the camera of the current frame (limited to the sequence).
  void ShowCamera();
  // The "radian" box was clicked.
  void OnRadianClicked();

  int radian = 1;  // angles in radians (1) or degrees (0)
  CCameraPropertySheet& sheet() { return *sheet_; }
  CButtonEx* radian_box() const { return radian_box_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* placeholder_;
  CEditEx* focal_;
  CButtonEx* radian_box_;
  CEditEx* rotation_[3];     // about X, Y, Z
  CEditEx* translation_[3];  // X, Y, Z
  CCameraPropertySheet* sheet_;
};
