// CScrollHelper gives a window whose content is larger than its client area a horizontal and a
// vertical scroll bar with a corner box, and turns scroll requests into the pixels by which the
// window must move its content.
//
// The owner receives the scroll requests as private messages (kMsgHScroll, kMsgVScroll: wParam
// the request code in the low word and the bar's track position in the high word, lParam the
// QScrollBar*), answers them with OnHScroll or OnVScroll and scrolls its content by the result:
// the user's clicks on the bars, and the requests Layout makes when the content fits again.
#pragma once

#include <QPointer>
#include <QRect>
#include <cstdint>

class QScrollBar;
class QWidget;

class CScrollHelper {
 public:
  static constexpr uint32_t kMsgHScroll = 0x114;
  static constexpr uint32_t kMsgVScroll = 0x115;
  // Request codes (left and right share the codes of top and bottom).
  enum ScrollCode : unsigned {
    kLineUp = 0,
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
    kTop = 6,
    kBottom = 7,
    kEndScroll = 8,
    kLeft = 6,
    kRight = 7,
  };
  // Bar styles and bar names.
  static constexpr unsigned kStyleVertical = 1;
  static constexpr int kBarHorizontal = 0;
  static constexpr int kBarVertical = 1;
  // Wheel flags that choose the horizontal axis: left button or Ctrl held.
  static constexpr unsigned kWheelLeftButton = 1;
  static constexpr unsigned kWheelControl = 8;
  static constexpr int kWheelStep = 20;
  static constexpr int kCornerBoxId = 0xFFFF;

  // Pixels per scroll unit on each axis.
  CScrollHelper(int vertical_unit, int horizontal_unit);
  virtual ~CScrollHelper();
  CScrollHelper(const CScrollHelper&) = delete;
  CScrollHelper& operator=(const CScrollHelper&) = delete;

  // Creates a bar in the owner (vertical when the style has kStyleVertical, else horizontal)
  // with the given id; the first call also creates the corner box (id 0xFFFF).
  bool CreateScrollBar(unsigned style, const QRect& rect, QWidget* owner, int id);
  // Places the bars and the corner box for content of the first rectangle's size shown in the
  // client rectangle, and asks the owner to scroll back where the content no longer overflows.
  void Layout(const QRect& content, const QRect& client);
  // Apply a request; return the pixels by which the owner scrolls its content (negative towards
  // the end). A thumb-track request without a bar returns 1 and changes nothing.
  int OnHScroll(unsigned code, unsigned position, QScrollBar* bar);
  int OnVScroll(unsigned code, unsigned position, QScrollBar* bar);
  // 20 units per wheel step, horizontal with the left button or Ctrl held.
  int OnMouseWheel(unsigned flags, short delta, const QPoint& point);

  // `bar` names the vertical axis when it has the value 1.
  int GetScrollPos(int bar) const;
  // The vertical bar's width or the horizontal bar's height while that axis scrolls, else 0.
  int GetBarExtent(int bar) const;
  QScrollBar* GetScrollBarCtrl(int bar) const;
  QWidget* corner_box() const { return corner_; }
  int GetScrollRange(int bar) const;
  int GetScrollPage(int bar) const;

 private:
  struct Axis {
    QPointer<QScrollBar> bar;
    int position = 0;
    int range = 0;
    int page = 1;
    int unit = 1;
  };
  Axis& AxisOf(int bar) { return (bar & 1) ? vertical_ : horizontal_; }
  const Axis& AxisOf(int bar) const { return (bar & 1) ? vertical_ : horizontal_; }
  int Scroll(Axis& axis, unsigned code);
  int MoveBy(Axis& axis, int step);
  void SendRequest(bool vertical, unsigned code);

  QPointer<QWidget> owner_;
  QPointer<QWidget> corner_;
  int vertical_bar_width_;
  int horizontal_bar_height_;
  Axis vertical_;
  Axis horizontal_;
};
