// CTrackGraphBar: the "Parameters Graph" docking bar: the parameter tree, the value axis and the
// graph ruler side by side.
#pragma once

#include "platform/docking_bar.h"

class CGraphCtrl;
class CGraphWnd;
class CTrackGraphTreeWnd;

class CTrackGraphBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 117;
  static constexpr int kTreeWidth = 200;
  static constexpr int kAxisWidth = 50;

  explicit CTrackGraphBar(QWidget* parent = nullptr);

  CGraphCtrl* ruler() const { return ruler_; }
  CGraphWnd* axis() const { return axis_; }
  CTrackGraphTreeWnd* tree() const { return tree_; }

 private:
  CGraphCtrl* ruler_;
  CGraphWnd* axis_;
  CTrackGraphTreeWnd* tree_;
};
