// The "Project" bar (the project explorer) and the "Property" bar (the object inspector), with
// the windows that the rest of the program addresses in them.
#pragma once

#include "platform/docking_bar.h"

class CCommandTreeWnd;
class CPlayControl;
class CPropertySheetXPWnd;
class CScrollHelper;

namespace tirn {
class ResourceSet;
}  // namespace tirn

// The "Project" bar: the project explorer's tree, framed by a one-pixel line.
class CCommandBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 114;
  // The tree's double-clicks seek through the play control; its track menu comes from the
  // resources.
  CCommandBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent = nullptr);
  CCommandTreeWnd* GetTreeWnd() const { return tree_; }

 private:
  CCommandTreeWnd* tree_;
};

// The "Property" bar: the inspector sheet, never laid out smaller than its minimum size; a bar
// smaller than that scrolls the sheet with a horizontal and a vertical scroll bar. It starts wide
// enough for every page.
class CPropertyBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 116;
  static constexpr int kIdHorizontalBar = 10231;
  static constexpr int kIdVerticalBar = 10232;
  explicit CPropertyBar(QWidget* parent = nullptr);
  ~CPropertyBar() override;
  // The designed size, widened to what the widest inspector page needs in the running font.
  QSize sizeHint() const override;

  CPropertySheetXPWnd* GetPropertySheet() const { return sheet_; }
  CPropertySheetXPWnd* sheet() const { return sheet_; }
  CScrollHelper* scroll_helper() const { return scroll_; }
  // The window that holds the sheet and the scroll bars.
  QWidget* body() const { return body_; }

 private:
  QWidget* body_;
  CPropertySheetXPWnd* sheet_;
  CScrollHelper* scroll_;
};
