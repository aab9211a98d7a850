// The preference pages: CWhitePage (a resizable page on the window colour), C3DCoordinatePage
// (rescales the reconstruction at once), C3DViewProp (the 3D view's display settings in
// "params"), CInterfacePage (the track display settings) and CSIFTPage (an empty page).
#pragma once

#include <QString>

#include "platform/resizable_page.h"

class CButtonEx;
class CEditEx;
class QLabel;

class CWhitePage : public tirn::ResizablePage {
 public:
  CWhitePage(const QString& caption, QSize design_size, QWidget* parent = nullptr);

  // With the flag set the page and its transparent controls show the system window colour.
  bool white = true;

 protected:
  bool OnInitDialog() override;
};

class C3DCoordinatePage : public CWhitePage {
 public:
  static constexpr int kIdd = 333;
  static constexpr int kIdLabel = 1282;
  static constexpr int kIdScale = 1281;
  static constexpr int kIdAdjust = 1054;

  explicit C3DCoordinatePage(QWidget* parent = nullptr);

  // Reads the box; a factor other than 1 scales every camera translation and every track point
  // of the project at once, and the box shows 1 again. Zero and factors that are not finite
  // numbers are refused with a message: they would wipe out the reconstruction for good.
  void OnAdjust();

  // Not a setting: a factor waiting for "Adjust".
  float scale = 1.0f;

  CEditEx* scale_box() const { return scale_box_; }
  CButtonEx* adjust_button() const { return adjust_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;

 private:
  QLabel* label_;
  CEditEx* scale_box_;
  CButtonEx* adjust_;
};

class C3DViewProp : public CWhitePage {
 public:
  static constexpr int kIdd = 352;
  static constexpr int kIdNearPlane = 1370;
  static constexpr int kIdFarPlane = 1371;
  static constexpr int kIdPointSize = 1380;
  static constexpr int kIdLineWidth = 1382;
  static constexpr int kIdRed = 1372;
  static constexpr int kIdGreen = 1373;
  static constexpr int kIdBlue = 1374;

  explicit C3DViewProp(QWidget* parent = nullptr);

  // The values the view starts from when "params" has no key for them.
  float near_plane = 0.1f;
  float far_plane = 100000.0f;
  float point_size = 1.5f;
  float line_width = 1.5f;
  int red = 0;
  int green = 0;
  int blue = 0;

  CEditEx* box(int id) const;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  // Writes the seven keys to the settings store.
  void OnOK() override;

 private:
  CEditEx* near_;
  CEditEx* far_;
  CEditEx* point_;
  CEditEx* line_;
  CEditEx* red_;
  CEditEx* green_;
  CEditEx* blue_;
};

class CInterfacePage : public CWhitePage {
 public:
  static constexpr int kIdd = 328;
  static constexpr int kIdShowLength = 1273;
  static constexpr int kIdHideInvalid = 1103;
  static constexpr int kIdHideValid = 1283;
  static constexpr int kMaxShowLength = 100000000;

  explicit CInterfacePage(QWidget* parent = nullptr);

  int show_length = 0;
  int hide_invalid = 0;
  int hide_valid = 0;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QLabel* label_;
  CEditEx* length_;
  CButtonEx* hide_invalid_box_;
  CButtonEx* hide_valid_box_;
};

class CSIFTPage : public CWhitePage {
 public:
  static constexpr int kIdd = 330;
  static constexpr int kIdEdit = 1081;
  explicit CSIFTPage(QWidget* parent = nullptr);
};
