// CSliderCtrlEx, the frame slider of the play bar: a thin two-tone channel and a rounded,
// pattern-filled thumb. It keeps its own range and position and reports every change the user
// makes to its parent with 0x8BD (wParam its control id, lParam the position).
//
// The position is stored as set (SetPos does not clamp) and is clamped into the range only when a
// change is reported. The thumb geometry assumes a range that starts at 0, as the play bar's does.
#pragma once

#include <QBrush>
#include <QColor>
#include <QWidget>

class CSliderCtrlEx : public QWidget {
 public:
  explicit CSliderCtrlEx(QWidget* parent = nullptr);

  // Store the bounds; repaint only when asked to.
  void SetRangeMin(int minimum, bool redraw = false);
  void SetRangeMax(int maximum, bool redraw = false);
  void SetRange(int minimum, int maximum, bool redraw = false);
  // Stores the position unchanged and repaints.
  void SetPos(int position);
  int GetRangeMin() const { return minimum_; }
  int GetRangeMax() const { return maximum_; }
  void GetRange(int& minimum, int& maximum) const;
  int GetPos() const { return position_; }
  int GetLineSize() const { return line_size_; }
  // Returns the previous line size.
  int SetLineSize(int size);

  // Thumb: 30 x 14 pixels, top at a fifth of the height, left at
  // (width - 30) * position / (maximum - minimum) (0 when the range is empty).
  QRect ThumbRect() const;
  // The channel from y = 10 to 14 across the whole width.
  QRect ChannelRect() const;
  bool hovering() const { return hovering_; }
  bool dragging() const { return dragging_; }

  QSize sizeHint() const override { return QSize(200, 20); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // Clamps the position into the range and sends it to the parent.
  void NotifyParent();
  void TrackHover(const QPoint& point);

  QColor channel_dark_;
  QColor channel_light_;
  QBrush thumb_brush_;
  QBrush hot_thumb_brush_;
  bool hovering_ = false;
  bool dragging_ = false;
  bool paging_ = false;
  int minimum_ = 0;
  int maximum_ = 0;
  int position_ = 0;
  int line_size_ = 1;
  int thumb_width_ = 30;
  int thumb_height_ = 14;
};
