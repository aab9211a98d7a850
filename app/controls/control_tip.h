// CControlTip, a balloon-shaped pop-up with a tail whose tip sits on the mouse cursor: above the
// cursor with the tail pointing down (mode 0) or below it with the tail pointing up (mode 1).
#pragma once

#include <QColor>
#include <QRegion>
#include <QWidget>

class CControlTip : public QWidget {
 public:
  static constexpr int kAboveCursor = 0;
  static constexpr int kBelowCursor = 1;

  CControlTip();

  // Makes the hidden pop-up owned by the parent window and stores the mode.
  bool Create(QWidget* parent, int mode);
  // Shows the text at the mouse cursor.
  void ShowTip(const QString& text);
  // The same with the tail's tip on a given screen point.
  void ShowTipAt(const QString& text, const QPoint& cursor);
  void HideTip() { hide(); }

  int mode() const { return mode_; }
  const QString& text() const { return text_; }
  // The bubble without its tail, in window coordinates.
  QRect bubble_rect() const { return bubble_; }
  // The window region: bubble and tail.
  const QRegion& shape() const { return shape_; }
  QPoint last_cursor() const { return last_cursor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int mode_ = kAboveCursor;
  QColor fill_;
  QColor frame_;
  QColor edge_;
  QColor text_color_;
  QPoint last_cursor_;
  QString text_;
  QRect bubble_;
  QRegion shape_;
};
