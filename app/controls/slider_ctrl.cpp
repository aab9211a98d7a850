// The frame slider: own geometry, painting, mouse handling and notification.
#include "app/controls/slider_ctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"
#include "platform/private_messages.h"

namespace ctl = tirn::controls;

// Paints a channel with a thumb and turns left-button input into positions. A press on the thumb
// starts a drag and a press beside it in the channel steps by the line size; both ways lead to
// NotifyParent, which clamps the position and tells the parent. The thumb's rectangle is computed
// afresh from range, position and widget size for painting and for hit tests, so the two agree.
// Both bounds start at 0, so the owner has to set a range before the user can move anything.
CSliderCtrlEx::CSliderCtrlEx(QWidget* parent)
    : QWidget(parent),
      channel_dark_(17, 116, 152),
      channel_light_(170, 195, 225),
      thumb_brush_(QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kBitmapSliderThumb))),
      hot_thumb_brush_(QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kBitmapSliderThumbHot))) {
  // Without tracking, Qt sends moves only while a button is held, and the thumb could not light up
  // under a passing pointer.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSliderCtrlEx::SetRangeMin(int minimum, bool redraw) {
  minimum_ = minimum;
  if (redraw) update();
}

void CSliderCtrlEx::SetRangeMax(int maximum, bool redraw) {
  maximum_ = maximum;
  if (redraw) update();
}

void CSliderCtrlEx::SetRange(int minimum, int maximum, bool redraw) {
  minimum_ = minimum;
  maximum_ = maximum;
  if (redraw) update();
}

// Sends no message, so the parent can set the position while handling one without being called
// again.
void CSliderCtrlEx::SetPos(int position) {
  position_ = position;
  update();
}

void CSliderCtrlEx::GetRange(int& minimum, int& maximum) const {
  minimum = minimum_;
  maximum = maximum_;
}

int CSliderCtrlEx::SetLineSize(int size) {
  const int previous = line_size_;
  line_size_ = size;
  return previous;
}

// The thumb travels over the width less its own, so it stays inside the widget at both ends: at
// width 230 and range 0 to 100, position 25 puts its left edge at 50 and position 100 at 200. An
// empty range would divide by zero and gives 0 instead.
QRect CSliderCtrlEx::ThumbRect() const {
  const int span = maximum_ - minimum_;
  // 64-bit product: a position far outside the range must not overflow the multiplication.
  const int left = span == 0 ? 0
                             : static_cast<int>(static_cast<long long>(width() - thumb_width_) *
                                                position_ / span);
  const int top = height() / 5;
  return QRect(left, top, thumb_width_, thumb_height_);
}

QRect CSliderCtrlEx::ChannelRect() const { return ctl::WinRect(0, 10, width(), 14); }

void CSliderCtrlEx::NotifyParent() {
  // The upper bound is applied last, so it wins if the bounds are ever crossed.
  if (position_ < minimum_) position_ = minimum_;
  if (position_ >= maximum_) position_ = maximum_;
  tirn::SendPrivateMessage(parentWidget(), tirn::kMsgSliderMoved,
                           static_cast<uintptr_t>(ctl::GetControlId(this)), position_);
}

void CSliderCtrlEx::TrackHover(const QPoint& point) {
  const bool over = ThumbRect().contains(point);
  if (over != hovering_) {
    hovering_ = over;
    update();
  }
}

void CSliderCtrlEx::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  const QRect thumb = ThumbRect();
  if (thumb.contains(point)) {
    // Qt keeps sending the moves to the pressed widget: that is the capture.
    dragging_ = true;
    update();
    return;
  }
  // The channel is thin, so presses up to 5 pixels above or below it count as well.
  const QRect band = ChannelRect().adjusted(0, -5, 0, 5);
  if (!band.contains(point)) return;
  // The step may leave the range; NotifyParent brings it back, so 98 plus 5 in a range to 100 ends
  // at 100. A press level with the thumb but outside it moves nothing, yet is still reported.
  if (point.x() < thumb.left()) {
    position_ -= line_size_;
  } else if (point.x() >= ctl::RightEdge(thumb)) {
    position_ += line_size_;
  }
  paging_ = true;
  NotifyParent();
  update();
}

void CSliderCtrlEx::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    const int w = std::max(1, width());
    // The pointer is scaled over the full width and the thumb over the width less 30, which keeps
    // the pointer on the thumb: at width 230 and range 0 to 100, x = 115 gives 50, and the thumb
    // then spans 100 to 130. A pointer outside the widget gives a value beyond the range, which
    // NotifyParent clamps.
    position_ = static_cast<int>(static_cast<long long>(point.x()) * (maximum_ - minimum_) / w);
    NotifyParent();
    update();
    return;
  }
  TrackHover(point);
}

void CSliderCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (dragging_) {
    dragging_ = false;
  } else {
    paging_ = false;
  }
  update();
  // Hover is not followed during a drag, so it is worked out again from where the button came up.
  TrackHover(event->position().toPoint());
}

void CSliderCtrlEx::leaveEvent(QEvent*) {
  // No more moves arrive once the pointer is outside, so the highlight has to end here.
  if (hovering_) {
    hovering_ = false;
    update();
  }
}

void CSliderCtrlEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  ctl::FillSolid(painter, rect(), ctl::ButtonFaceColor());
  const QRect channel = ChannelRect();
  ctl::Draw3dRect(painter, channel, channel_dark_, channel_light_);
  // The second frame lies one pixel inside the first with the two colours swapped, which makes the
  // channel look grooved.
  ctl::Draw3dRect(painter, ctl::WinRect(channel.left() + 1, channel.top() + 1, ctl::RightEdge(channel),
                              ctl::BottomEdge(channel) - 1),
             channel_light_, channel_dark_);
  painter.setPen(QPen(Qt::white, 1));
  // A drag keeps the hot pattern even when the pointer slips off the thumb.
  painter.setBrush(hovering_ || dragging_ ? hot_thumb_brush_ : thumb_brush_);
  const QRect thumb = ThumbRect();
  // The outline runs along the thumb's outermost pixels, as a framework rounded rectangle does.
  painter.drawRoundedRect(thumb.adjusted(0, 0, -1, -1), 2.5, 2.5);
}
