// The inspector's "Manual Track" page: the label of the manual track chosen in the explorer and
// the current frame.
#pragma once

#include "app/inspector_sheet.h"

class CEditEx;

class CManualTrackPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 342;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdFrame = 1239;

  explicit CManualTrackPage(QWidget* parent = nullptr);
  bool OnSetActive() override;

 private:
  CEditEx* label_box_;
  CEditEx* frame_box_;
};
