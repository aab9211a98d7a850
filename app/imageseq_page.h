// The inspector's "Sequence" page: a nested sheet with "General" (the sequence file, motion type,
// frame range and pictures of the first and last frame) and "Advanced" (the solve's key
// frames). Only the motion type is written into the model.
#pragma once

#include <string>
#include <vector>

#include "app/inspector_sheet.h"
#include "app/nested_sheet.h"

class CComboEx;
class CEditEx;
class CImagePreviewStatic;
class CListBoxEx;
class QLineEdit;

class CImageseqGeneralPage : public tirn::ResizablePage {
 public:
  static constexpr int kIdd = 108;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdFile = 1058;
  static constexpr int kIdMotionType = 1078;
  static constexpr int kIdCamera = 1054;
  static constexpr int kIdInterlace = 1055;
  static constexpr int kIdFrameRate = 1056;
  static constexpr int kIdStart = 1043;
  static constexpr int kIdStep = 134;
  static constexpr int kIdEnd = 1045;
  static constexpr int kIdFirstPreview = 1076;
  static constexpr int kIdLastPreview = 1077;

  explicit CImageseqGeneralPage(QWidget* parent = nullptr);
  bool OnSetActive() override;
  void OnMotionTypeChosen(int index);

  std::string first_frame_file;
  std::string last_frame_file;
  std::string sequence_file;
  std::string label;
  int start_frame = 0;
  int end_frame = 0;
  int step = 1;
  int file_count = 0;

  CComboEx* motion_type_box() const { return motion_; }
  CImagePreviewStatic* first_preview() const { return first_preview_; }
  CImagePreviewStatic* last_preview() const { return last_preview_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;

 private:
  CEditEx* label_box_;
  CEditEx* file_box_;
  CComboEx* motion_;
  CComboEx* camera_;
  CComboEx* interlace_;
  CComboEx* frame_rate_;
  CEditEx* start_;
  CEditEx* step_;
  CEditEx* end_;
  CImagePreviewStatic* first_preview_;
  CImagePreviewStatic* last_preview_;
};

class CImageseqAdvancedPage : public tirn::ResizablePage {
 public:
  static constexpr int kIdd = 302;
  static constexpr int kIdInitialFrame = 1220;
  static constexpr int kIdKeyFrames = 1224;
  static constexpr int kIdAllFrames = 1212;
  static constexpr int kIdSetup = 1059;

  explicit CImageseqAdvancedPage(QWidget* parent = nullptr);
  bool OnSetActive() override;
  // The hidden Setup button: the solve's keys start with three consecutive linked keys around
  // the initial frame, the other linked keys follow alternately below and above them.
  void OnSetup();
  // The key list Setup makes from the linked keys and the initial frame; empty below three keys.
  static std::vector<int32_t> KeysAround(const std::vector<int32_t>& keys, int initial_frame);

  CListBoxEx* key_list() const { return keys_; }
  CListBoxEx* all_list() const { return all_; }
  CEditEx* initial_frame_box() const { return initial_; }

 private:
  void Reload();

  CEditEx* initial_;
  CListBoxEx* keys_;
  CListBoxEx* all_;
};

// The nested "General" / "Advanced" sheet.
class CImageseqPropertySheet
    : public tirn::GeneralAdvancedSheet<CImageseqGeneralPage, CImageseqAdvancedPage> {
 public:
  using GeneralAdvancedSheet::GeneralAdvancedSheet;
};

class CImageseqPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 298;
  static constexpr int kIdPlaceholder = 1197;

  explicit CImageseqPage(QWidget* parent = nullptr);
  bool OnSetActive() override;
  CImageseqPropertySheet& sheet() { return *sheet_; }

 protected:
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* placeholder_;
  CImageseqPropertySheet* sheet_;
};
