// CTimeLineBar: the "TimeLine" docking bar, the lower project tree beside the time-line control.
#pragma once

#include "platform/docking_bar.h"

class CTimeLineCtrl;
class QTreeWidget;

class CTimeLineBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 103;

  explicit CTimeLineBar(QWidget* parent = nullptr);

  CTimeLineCtrl* time_line() const { return time_line_; }
  // The tree that the main frame sends the same update messages as the project tree.
  QTreeWidget* tree() const { return tree_; }

 private:
  CTimeLineCtrl* time_line_;
  QTreeWidget* tree_;
};
