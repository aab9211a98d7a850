// Scroll bars, corner box and scroll arithmetic for a window larger than its client area.
#include "app/controls/scroll_helper.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include "app/controls/control_painting.h"
#include "platform/private_messages.h"

namespace {

// The request code of a user action on a bar; -1 for actions that request nothing.
int ScrollRequestOf(int action) {
  // The caller sends nothing for a negative code, so an action outside this list never reaches the
  // owner.
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      return CScrollHelper::kLineUp;
    case QAbstractSlider::SliderSingleStepAdd:
      return CScrollHelper::kLineDown;
    case QAbstractSlider::SliderPageStepSub:
      return CScrollHelper::kPageUp;
    case QAbstractSlider::SliderPageStepAdd:
      return CScrollHelper::kPageDown;
    case QAbstractSlider::SliderToMinimum:
      return CScrollHelper::kTop;
    case QAbstractSlider::SliderToMaximum:
      return CScrollHelper::kBottom;
    case QAbstractSlider::SliderMove:
      return CScrollHelper::kThumbTrack;
    default:
      return -1;
  }
}

}  // namespace

CScrollHelper::CScrollHelper(int vertical_unit, int horizontal_unit) {
  vertical_.unit = vertical_unit;
  horizontal_.unit = horizontal_unit;
  // The bar thickness is read from the style once; Layout and GetBarExtent use this stored value
  // from then on.
  const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  vertical_bar_width_ = extent;
  horizontal_bar_height_ = extent;
}

CScrollHelper::~CScrollHelper() {
  // The bars and the corner box are children of the owner, which may have deleted them already.
  // The QPointers are null in that case, so nothing is deleted twice.
  delete vertical_.bar.data();
  delete horizontal_.bar.data();
  delete corner_.data();
}

bool CScrollHelper::CreateScrollBar(unsigned style, const QRect& rect, QWidget* owner, int id) {
  if (owner == nullptr) return false;
  owner_ = owner;
  if (!corner_) {
    corner_ = new QWidget(owner);
    corner_->setAutoFillBackground(true);
    tirn::controls::SetControlId(corner_, kCornerBoxId);
    corner_->show();
  }
  const bool vertical = (style & kStyleVertical) != 0;
  auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, owner);
  tirn::controls::SetControlId(bar, id);
  bar->setGeometry(rect);
  bar->setRange(0, 0);
  Axis& axis = vertical ? vertical_ : horizontal_;
  // A second bar for the same axis replaces the first, while the axis keeps its position and
  // range.
  delete axis.bar.data();
  axis.bar = bar;
  // The lambda uses this object. The destructor deletes the bar, and the connection goes with it,
  // so no action arrives after the helper is gone.
  QObject::connect(bar, &QScrollBar::actionTriggered, bar, [this, bar, vertical](int action) {
    const int code = ScrollRequestOf(action);
    if (code < 0) return;
    // When this signal comes, Qt has already moved sliderPosition but not yet the value, so this
    // is where the user wants to go. A thumb drag to 300 packs as 5 | (300 << 16), which is
    // 19660805.
    const auto track = static_cast<uintptr_t>(bar->sliderPosition());
    tirn::SendPrivateMessage(owner_, vertical ? kMsgVScroll : kMsgHScroll,
                             static_cast<uintptr_t>(code) | (track << 16),
                             reinterpret_cast<intptr_t>(bar));
    // The bar shows the position the owner's answer left, not the one Qt computed.
    bar->setValue((vertical ? vertical_ : horizontal_).position);
  });
  bar->show();
  return true;
}

// The high word stays zero here: the requests Layout makes go to an end, and Scroll works those
// out from the axis alone.
void CScrollHelper::SendRequest(bool vertical, unsigned code) {
  const Axis& axis = vertical ? vertical_ : horizontal_;
  tirn::SendPrivateMessage(owner_, vertical ? kMsgVScroll : kMsgHScroll, code,
                           reinterpret_cast<intptr_t>(axis.bar.data()));
}

void CScrollHelper::Layout(const QRect& content, const QRect& client) {
  const int content_width = content.width(), content_height = content.height();
  const int client_width = client.width(), client_height = client.height();
  const int overflow_x = content_width > client_width ? content_width - client_width : 0;
  const int overflow_y = content_height > client_height ? content_height - client_height : 0;
  // Content that fits again goes back to its start.
  if (overflow_x == 0 && horizontal_.range > 0) SendRequest(false, kLeft);
  // The range is still that of the previous layout, so this request goes out when the axis stops
  // overflowing, not on each layout of content that fits.
  if (overflow_y == 0 && vertical_.range > 0) SendRequest(true, kTop);

  const int right = client.x() + client_width, bottom = client.y() + client_height;
  if (corner_) {
    // The box fills the square where the two bars would meet; with one bar or none it shrinks to
    // nothing.
    if (overflow_x > 0 && overflow_y > 0) {
      corner_->setGeometry(right - vertical_bar_width_, bottom - horizontal_bar_height_,
                           vertical_bar_width_, horizontal_bar_height_);
    } else {
      corner_->setGeometry(0, 0, 0, 0);
    }
  }
  if (QScrollBar* bar = horizontal_.bar) {
    if (overflow_x > 0) {
      // The bar gives up the corner when both bars show: a client 400 wide with a vertical bar of
      // 17 leaves 383.
      const int width = client_width - (overflow_y > 0 ? vertical_bar_width_ : 0);
      bar->setGeometry(client.x(), bottom - horizontal_bar_height_, width, horizontal_bar_height_);
      // The page is counted in scroll units: 400 pixels at 10 per unit make 40. The minimum of 1
      // guards the division against a unit of 0.
      horizontal_.page = client_width / std::max(1, horizontal_.unit);
      bar->setPageStep(horizontal_.page);
      bar->setRange(0, overflow_x);
      bar->setValue(std::min(horizontal_.position, overflow_x));
      bar->show();
    } else {
      bar->hide();
    }
  }
  if (QScrollBar* bar = vertical_.bar) {
    if (overflow_y > 0) {
      const int height = client_height - (overflow_x > 0 ? horizontal_bar_height_ : 0);
      bar->setGeometry(right - vertical_bar_width_, client.y(), vertical_bar_width_, height);
      vertical_.page = client_height / std::max(1, vertical_.unit);
      bar->setPageStep(vertical_.page);
      bar->setRange(0, overflow_y);
      // Only the shown value is limited here. The position itself changes through the requests
      // below, so that the owner learns how far to move its content.
      bar->setValue(std::min(vertical_.position, overflow_y));
      bar->show();
    } else {
      bar->hide();
    }
  }
  // The new ranges must be stored before the requests below, because kRight and kBottom take their
  // step from them. With content 500 and position 150, a client that grows from 300 to 400 leaves
  // a range of 100, and the step becomes -50.
  horizontal_.range = overflow_x;
  vertical_.range = overflow_y;
  // A client that grew past the content's end pulls the content back to fill it.
  if (content_width - horizontal_.position < client_width) SendRequest(false, kRight);
  // Content shorter than the client passes this test too; with position and range both 0 the step
  // comes out as 0 and nothing moves.
  if (content_height - vertical_.position < client_height) SendRequest(true, kBottom);
}

// Scroll requests and the wheel both end here, which keeps the position between 0 and the range.
// The step is shortened rather than the position, so the result matches the distance really moved:
// position 95, range 100, step 20 and unit 1 move by 5 and return -5.
int CScrollHelper::MoveBy(Axis& axis, int step) {
  if (axis.position + step < 0) step = -axis.position;
  if (axis.position + step > axis.range) step = axis.range - axis.position;
  if (step == 0) return 0;
  axis.position += step;
  // Setting the value does not emit actionTriggered, so this update sends no new request to the
  // owner.
  if (axis.bar) axis.bar->setValue(axis.position);
  return -step * axis.unit;
}

int CScrollHelper::Scroll(Axis& axis, unsigned code) {
  int step = 0;
  switch (code) {
    case kLineUp:
      step = -1;
      break;
    case kLineDown:
      step = 1;
      break;
    case kPageUp:
      // The page is 0 when the client is smaller than one unit; a page request then still moves by
      // one step.
      step = -std::max(axis.page, 1);
      break;
    case kPageDown:
      step = std::max(axis.page, 1);
      break;
    case kThumbTrack:
      if (!axis.bar) return 1;
      // The step is measured from the bar itself, not from the position in the message, which the
      // callers leave unused.
      step = axis.bar->sliderPosition() - axis.position;
      break;
    case kTop:
      step = -axis.position;
      break;
    case kBottom:
      step = axis.range - axis.position;
      break;
    // kThumbPosition and kEndScroll end up here: tracking has already moved the content.
    default:
      return 0;
  }
  return MoveBy(axis, step);
}

int CScrollHelper::OnHScroll(unsigned code, unsigned, QScrollBar*) {
  return Scroll(horizontal_, code);
}

int CScrollHelper::OnVScroll(unsigned code, unsigned, QScrollBar*) {
  return Scroll(vertical_, code);
}

int CScrollHelper::OnMouseWheel(unsigned flags, short delta, const QPoint&) {
  const bool horizontal = (flags & (kWheelLeftButton | kWheelControl)) != 0;
  Axis& axis = horizontal ? horizontal_ : vertical_;
  if (!horizontal && axis.range == 0) return 0;
  // Only the sign of the delta counts, and zero goes towards the end. From position 10 a turn up
  // aims at 0, not -10, so the step is -10.
  const int target = delta > 0 ? std::max(axis.position - kWheelStep, 0)
                               : std::min(axis.position + kWheelStep, axis.range);
  return MoveBy(axis, target - axis.position);
}

int CScrollHelper::GetScrollPos(int bar) const { return AxisOf(bar).position; }

int CScrollHelper::GetScrollRange(int bar) const { return AxisOf(bar).range; }

int CScrollHelper::GetScrollPage(int bar) const { return AxisOf(bar).page; }

int CScrollHelper::GetBarExtent(int bar) const {
  // The range comes from the last Layout, so the extent is 0 until a layout has found an overflow.
  if (AxisOf(bar).range == 0) return 0;
  return (bar & 1) ? vertical_bar_width_ : horizontal_bar_height_;
}

QScrollBar* CScrollHelper::GetScrollBarCtrl(int bar) const { return AxisOf(bar).bar.data(); }
