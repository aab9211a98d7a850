// CListBoxEx, a list box that keeps its strings itself and paints and selects its rows on its
// own: the selection follows the mouse row by row while the button is held.
//
// The selected row is computed from the mouse position and may lie past the last item (nothing
// is drawn for it); every read of the selected text checks the bounds and gives an empty text
// there.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QStringList>

class CListBoxEx : public QAbstractScrollArea {
 public:
  explicit CListBoxEx(QWidget* parent = nullptr);

  // Appends the text; returns its index.
  int AddString(const QString& text);
  // Removes the item when the index is valid; returns the number of items left, or -1 when the
  // index names no item.
  int DeleteString(int index);
  int GetCount() const { return static_cast<int>(items_.size()); }
  // The selected row, -1 for none; it may be past the last item.
  int GetCurSel() const { return selected_; }
  void SetCurSel(int row);
  // The item's text; empty for an index that names no item.
  QString GetText(int index) const;
  QString GetSelectedText() const { return GetText(selected_); }
  // 12 pixels, or the font's line height where that is taller, so rows never overlap.
  int row_height() const { return row_height_; }
  void SetRowHeight(int height);
  // The first row shown: the scroll position when the items do not fit, else the first item.
  int FirstShownRow() const;
  bool ItemsFit() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;

 private:
  void SelectRowAt(int y);
  void UpdateScrollRange();
  void FitRowHeightToFont();

  QStringList items_;
  QColor border_;
  QColor text_;
  QColor fill_;
  QColor selected_text_;
  QColor selected_fill_;
  static constexpr int kMinRowHeight = 12;
  int row_height_ = kMinRowHeight;
  int selected_ = -1;
  bool capturing_ = false;
};
