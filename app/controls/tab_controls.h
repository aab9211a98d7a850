// Tab strips of the property sheets: CBaseTabCtrl, a tab bar that either leaves its drawing to
// the style or draws the page band, every tab and every tab border through overridable
// operations, and CTabCtrlEx, which draws the selected tab blue with white text and the others
// white with blue text, each with its icon.
#pragma once

#include <QColor>
#include <QTabBar>

class CBaseTabCtrl : public QTabBar {
 public:
  // Draw modes 0 and 1 leave the drawing to the style; 2 draws through the operations below.
  explicit CBaseTabCtrl(unsigned draw_mode = 0, QWidget* parent = nullptr);

  // Refuses modes above 2 (false, nothing changes); otherwise stores the mode and repaints.
  bool SetDrawMode(unsigned mode);
  unsigned draw_mode() const { return draw_mode_; }
  // The fill around the tab row; an invalid colour means the system button face.
  void SetBackColor(const QColor& color);

  // A tab's rectangle as the drawing uses it: the tab's cell with two rows kept free above it
  // (the selected tab's border rises into them) and two below it (the page band).
  QRect ItemRect(int index) const;
  // The page area below the tab row, its top two rows up (the band is drawn above that top).
  QRect PageRect() const;

  // What one call of the drawing operations is about.
  struct DrawItemInfo {
    int index = -1;
    bool selected = false;
    QRect rect;  // unselected: the item's rectangle 2 rows shorter; selected: 2 rows taller
  };

 protected:
  virtual void DrawItem(QPainter& painter, const DrawItemInfo& item) {}
  virtual void DrawPageBorder(QPainter& painter, const QRect& page) {}
  virtual void DrawTabBorder(QPainter& painter, const DrawItemInfo& item) {}
  virtual QColor GetTabBackColor(bool selected) const;
  virtual QColor GetTabTextColor(bool selected) const;

  void paintEvent(QPaintEvent* event) override;
  QSize tabSizeHint(int index) const override;

  // Tab texts are drawn and measured up to this many characters.
  static constexpr int kMaxTabText = 99;
  QString ShownText(int index) const { return tabText(index).left(kMaxTabText); }

 private:
  void EraseBackground(QPainter& painter);
  void RefreshLayout();

  QColor back_color_;  // invalid: the button face
  unsigned draw_mode_;
};

class CTabCtrlEx : public CBaseTabCtrl {
 public:
  static constexpr int kIconOneLower = 4;

  explicit CTabCtrlEx(QWidget* parent = nullptr);
  // Flag value 4 draws the selected tab's icon one pixel lower.
  void SetTabFlags(int flags);
  int tab_flags() const { return tab_flags_; }

 protected:
  void DrawItem(QPainter& painter, const DrawItemInfo& item) override;
  void DrawPageBorder(QPainter& painter, const QRect& page) override;
  void DrawTabBorder(QPainter& painter, const DrawItemInfo& item) override;
  QColor GetTabBackColor(bool selected) const override;
  QColor GetTabTextColor(bool selected) const override;

 private:
  int tab_flags_ = kIconOneLower;
  QColor text_color_;
  QColor back_color_;
  QColor selected_text_color_;
  QColor selected_back_color_;
};
