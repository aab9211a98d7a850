// The import sheet: CTirnSheet (the application's property sheet with its own tab strip and
// buttons), CImportSeqSheet and its one page CGeneralPage, where the user picks the first image
// of a numbered sequence, the frame range, the step and the motion type.
#pragma once

#include <QRectF>
#include <QString>
#include <string>
#include <vector>

#include "platform/property_sheet.h"
#include "platform/resizable_page.h"

class CButtonEx;
class CComboEx;
class CEditEx;
class CImagePreviewStatic;
class CTabCtrlEx;
class QLineEdit;

class CTirnSheet : public tirn::PropertySheet {
 public:
  static constexpr int kIdsOk = 32983;
  static constexpr int kIdsCancel = 32984;

  // Without an Apply button; the tab strip is a CTabCtrlEx and the OK and Cancel buttons are
  // own buttons kept near the bottom right corner.
  explicit CTirnSheet(const QString& caption = QString(), QWidget* parent = nullptr);
  explicit CTirnSheet(int caption_id, QWidget* parent = nullptr);

  CButtonEx* ok_button() const { return ok_; }
  CButtonEx* cancel_button() const { return cancel_; }
  CTabCtrlEx* tab_control() const { return tab_control_; }

 protected:
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceButtons();

  CTabCtrlEx* tab_control_;
  CButtonEx* ok_;
  CButtonEx* cancel_;
};

class CGeneralPage : public tirn::ResizablePage {
 public:
  static constexpr int kIdd = 187;
  static constexpr int kIdFirstPreview = 1076;
  static constexpr int kIdLastPreview = 1077;
  static constexpr int kIdPath = 1058;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdStart = 1043;
  static constexpr int kIdEnd = 1045;
  static constexpr int kIdStep = 134;
  static constexpr int kIdBrowse = 1059;
  static constexpr int kIdMotionType = 1078;
  static constexpr int kIdInterlace = 1055;
  static constexpr int kIdCamera = 1054;
  static constexpr int kIdFrameRate = 1056;
  static constexpr int kIdsSequenceLabel = 32849;
  static constexpr int kIdsTooFewFrames = 59146;

  explicit CGeneralPage(QWidget* parent = nullptr);

  void OnBrowse();
  // Leaving the start, end and step edits.
  void OnStartLeft();
  void OnEndLeft();
  void OnStepLeft();
  void OnMotionTypeChosen(int index);

  // The number of frames the page's range and step give: ceil((end - start + 1) / step).
  static int FrameCountOf(int start, int end, int step);
  // The number of images of the unbroken numbered run that starts at `first`.
  static int CountSequenceImages(const std::string& first, std::string* last_name);

  std::string first_frame_name;
  std::string last_frame_name;
  std::string sequence_path;
  std::string label;
  int valid = 0;
  int file_count = 0;
  int start_frame = 0;
  int end_frame = 0;
  int step = 1;

  CImagePreviewStatic* first_preview() const { return first_preview_; }
  CImagePreviewStatic* last_preview() const { return last_preview_; }
  CComboEx* motion_type_box() const { return motion_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnOK() override;

 private:
  void CountImages();
  void UpdateFrameNames();
  void ShowPictures();

  QLineEdit* label_edit_;
  QLineEdit* path_edit_;
  CEditEx* start_;
  CEditEx* end_;
  CEditEx* step_;
  CButtonEx* browse_;
  CComboEx* motion_;
  CComboEx* interlace_;
  CComboEx* camera_;
  CComboEx* frame_rate_;
  CImagePreviewStatic* first_preview_;
  CImagePreviewStatic* last_preview_;
};

class CImportSeqSheet : public CTirnSheet {
 public:
  static constexpr int kIdsCaption = 32987;
  explicit CImportSeqSheet(QWidget* parent = nullptr);
  CGeneralPage& page() { return page_; }

 private:
  CGeneralPage page_;
};
