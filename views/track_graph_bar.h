// CTrackGraphBar: the "Parameters Graph" docking bar with its frame ruler.
#pragma once

#include "platform/docking_bar.h"

class CGraphCtrl;

class CTrackGraphBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 117;

  explicit CTrackGraphBar(QWidget* parent = nullptr);

  CGraphCtrl* ruler() const { return ruler_; }

 private:
  CGraphCtrl* ruler_;
};
