// CTimeLineBar: the "TimeLine" docking bar, a second project tree beside the time-line control
// that draws the frame spans of the tracks the tree lists.
#pragma once

#include "platform/docking_bar.h"

class CCommandTreeWnd;
class CPlayControl;
class CTimeLineCtrl;

namespace tirn {
class ResourceSet;
}

class CTimeLineBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 103;
  static constexpr int kTreeWidth = 200;

  // The time line and the tree's double-clicks seek through the play control.
  CTimeLineBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent = nullptr);

  CTimeLineCtrl* time_line() const { return time_line_; }
  // The tree that the main frame sends the same update messages as the project tree; the time
  // line is its listener.
  CCommandTreeWnd* tree() const { return tree_; }

 private:
  CTimeLineCtrl* time_line_;
  CCommandTreeWnd* tree_;
};
