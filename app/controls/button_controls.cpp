// Own-drawn buttons and group boxes, and the dialog groups their radio buttons clear.
#include "app/controls/button_controls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include "app/controls/control_painting.h"

namespace tirn::controls {

namespace {
// A dynamic Qt property holds the group number, so plain widgets can join a group as well as
// CButtonEx.
constexpr const char* kDialogGroupProperty = "tirnDialogGroup";
}  // namespace

void SetDialogGroup(QWidget* control, int group) {
  if (control) control->setProperty(kDialogGroupProperty, group);
}

// A widget that was never given a group has no such property. The invalid QVariant converts to 0,
// which puts it in group 0 together with its ungrouped siblings.
int DialogGroup(const QWidget* control) {
  return control ? control->property(kDialogGroupProperty).toInt() : 0;
}

QList<QWidget*> OtherDialogGroupMembers(QWidget* control) {
  QList<QWidget*> members;
  QWidget* parent = control ? control->parentWidget() : nullptr;
  if (parent == nullptr) return members;
  QList<QWidget*> siblings;
  for (QObject* child : parent->children()) {
    // Popups and dialogs can be children of the same parent, but they are windows of their own and
    // take no part in the group.
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
      siblings.push_back(widget);
    }
  }
  const qsizetype start = siblings.indexOf(control);
  const int group = DialogGroup(control);
  // Starting at step 1 leaves out the control itself, and the modulo wraps past the last sibling.
  // With siblings A, B, C, D and control C (index 2), the steps visit 3, 0, 1: D, A, B. Members
  // are picked by group number alone, whatever type of widget they are.
  for (qsizetype step = 1; step < siblings.size(); ++step) {
    QWidget* sibling = siblings[(start + step) % siblings.size()];
    if (DialogGroup(sibling) == group) members.push_back(sibling);
  }
  return members;
}

}  // namespace tirn::controls

namespace ctl = tirn::controls;

CButtonEx::CButtonEx(QWidget* parent)
    : QAbstractButton(parent),
      m_crFace(ctl::ButtonFaceColor()),
      disabled_text_(ctl::kDisabledColor),
      border_(ctl::kBorderColor),
      highlight_(ctl::kHoverFrameColor),
      tick_(ctl::kButtonTextColor),
      text_(ctl::kButtonTextColor) {
  // Without tracking, Qt sends moves only while a button is held, and mouseMoveEvent could not
  // light the hover frame.
  setMouseTracking(true);
  // Qt no longer erases the background before painting, so each painter must cover the whole
  // rectangle or stale pixels stay behind.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CButtonEx::Kind CButtonEx::KindFromStyle(unsigned style) {
  // Only the low byte counts. 9 (binary 1001) has 1 and 8 and gives a radio button, 3 (0011) has 2
  // but not 8 and gives a check box, and 1 alone gives a push button.
  const unsigned low = style & 0xFF;
  if ((low & 4) || ((low & 1) && (low & 8))) return kRadioButton;
  if (low & 2) return kCheckBox;
  return kPushButton;
}

// Call this before setting a check state: until then the button is a push button, and a state
// would reach state_ but not Qt's checked flag.
void CButtonEx::Subclass(unsigned template_style, int dialog_group) {
  kind_ = KindFromStyle(template_style);
  setCheckable(kind_ != kPushButton);
  ctl::SetDialogGroup(this, dialog_group);
  update();
}

// quiet_ makes checkStateSet return early, so no group message goes out, though Qt still emits
// toggled when the checked flag changes. state_ is written afterwards and keeps the value as
// passed.
void CButtonEx::SetQuietly(int state) {
  quiet_ = true;
  if (isCheckable()) setChecked(state != 0);
  quiet_ = false;
  state_ = state;
  update();
}

void CButtonEx::SetCheck(int state) {
  // Qt's setChecked ignores the value on a button that is not checkable and would end in
  // checkStateSet storing 0, so a push button's state is stored directly.
  if (!isCheckable()) {
    state_ = state;
    update();
    return;
  }
  // checkStateSet stores the state and tells the group, also when the state does not change.
  setChecked(state != 0);
}

void CButtonEx::checkStateSet() {
  if (quiet_) return;
  state_ = isChecked() ? 1 : 0;
  if (kind_ == kRadioButton && state_ == 1) {
    // The messages are posted, not sent, so the other buttons still show their old state when this
    // returns.
    for (QWidget* member : ctl::OtherDialogGroupMembers(this)) {
      tirn::PostPrivateMessage(member, tirn::kMsgRadioGroupReset);
    }
  }
  update();
}

void CButtonEx::SetChecked(int state) { SetQuietly(state); }

void CButtonEx::ResetState() {
  hovering_ = false;
  SetQuietly(0);
}

// The painters choose colours by enabled_, not by Qt's own enabled flag, so the two must change
// together through this method.
void CButtonEx::EnableButton(bool enable) {
  enabled_ = enable;
  update();
  setEnabled(enable);
}

intptr_t CButtonEx::OnPrivateMessage(uint32_t message, uintptr_t, intptr_t) {
  // Clearing quietly keeps the reset from going round the group again. A button that is already
  // clear skips the repaint.
  if (message == tirn::kMsgRadioGroupReset && state_ == 1) SetQuietly(0);
  return 0;
}

QSize CButtonEx::sizeHint() const {
  const QFontMetrics metrics(font());
  const int text_width = metrics.horizontalAdvance(text());
  if (kind_ == kPushButton) return QSize(text_width + 16, std::max(23, metrics.height() + 8));
  return QSize(text_width + 20, std::max(16, metrics.height() + 2));
}

QSize CButtonEx::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  const int text_width = metrics.horizontalAdvance(text());
  // The painters below: a push button's text is centred inside its one-pixel frame; a check box's
  // starts 17 pixels in (a radio button's 16), after the box, and stops one pixel short.
  switch (kind_) {
    case kPushButton:
      return QSize(text_width + 6, metrics.height() + 2);
    case kCheckBox:
      return QSize(text_width + 18, metrics.height());
    default:
      return QSize(text_width + 17, metrics.height());
  }
}

void CButtonEx::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The state changes before the base class emits pressed, and nextCheckState does nothing on
    // release, so handlers of pressed and clicked both read the new state of a check box or radio
    // button.
    switch (kind_) {
      case kRadioButton:
        SetCheck(1);
        break;
      case kCheckBox:
        SetQuietly(state_ ? 0 : 1);
        break;
      case kPushButton:
        state_ = 1;
        break;
    }
    update();
  }
  QAbstractButton::mousePressEvent(event);
}

// The second press of a fast pair arrives as a double click. Treating it as a press lets a check
// box toggle twice, 0 to 1 to 0.
void CButtonEx::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CButtonEx::mouseReleaseEvent(QMouseEvent* event) {
  // A push button drops its pressed state before the base class emits clicked, so a click handler
  // reads 0 from GetCheck. The base call stays last because a handler may delete the button.
  if (event->button() == Qt::LeftButton && kind_ == kPushButton) state_ = 0;
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

void CButtonEx::mouseMoveEvent(QMouseEvent* event) {
  if (kind_ == kPushButton && hover_tracking_ && !hovering_) {
    hovering_ = true;
    update();
  }
  QAbstractButton::mouseMoveEvent(event);
}

void CButtonEx::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CButtonEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  switch (kind_) {
    case kPushButton:
      PaintPushButton(painter);
      break;
    case kCheckBox:
      PaintCheckBox(painter);
      break;
    case kRadioButton:
      PaintRadioButton(painter);
      break;
  }
}

void CButtonEx::PaintPushButton(QPainter& painter) {
  const QRect r = rect();
  ctl::FrameRect(painter, r, (hovering_ || state_ == 1) ? highlight_ : border_);
  // A disabled button halves each channel of the face colour, so 240 becomes 120 at the foot of
  // the gradient.
  const QColor bottom =
      enabled_ ? m_crFace : QColor(m_crFace.red() / 2, m_crFace.green() / 2, m_crFace.blue() / 2);
  ctl::FillGradient(painter, r.adjusted(1, 1, -1, -1), Qt::white, bottom, Qt::Vertical);
  QRect text_rect = ctl::WinRect(r.left() + 1, r.top() + r.height() / 2 - 5, ctl::RightEdge(r) - 1,
                            ctl::BottomEdge(r) - 1);
  // Only the left and top edges move. The text is centred across, so 2 pixels on the left edge
  // shift it by 1, and it sinks 1 pixel as if pushed in.
  if (state_ == 1) text_rect.adjust(2, 1, 0, 0);
  painter.setPen(CurrentTextColor());
  painter.drawText(text_rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

void CButtonEx::PaintCheckBox(QPainter& painter) {
  const QRect r = rect();
  ctl::FillSolid(painter, r, m_crFace);
  // The bottom edge follows the control's height, so a taller control gets a taller box of the
  // same width.
  const QRect box = ctl::WinRect(r.left(), r.top() + 1, r.left() + 12, ctl::BottomEdge(r) - 2);
  ctl::FrameRect(painter, box, border_);
  const QRect inside = box.adjusted(1, 1, -1, -1);
  ctl::FillSolid(painter, inside, enabled_ ? m_crFace : disabled_text_);
  if (state_ != 0) {
    painter.setPen(QPen(tick_, 2));
    // The tick runs from the left down to its low point and up to the right. The low point is
    // measured from the bottom edge, so the tick stretches with the box.
    const QPoint tick[] = {QPoint(inside.left() + 1, inside.top() + 4),
                           QPoint(inside.left() + 3, ctl::BottomEdge(inside) - 2),
                           QPoint(ctl::RightEdge(inside) - 1, inside.top() + 2)};
    painter.drawPolyline(tick, 3);
  }
  painter.setPen(CurrentTextColor());
  painter.drawText(ctl::WinRect(ctl::RightEdge(inside) + 6, r.top() + 1, ctl::RightEdge(r) - 1, ctl::BottomEdge(r) - 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

void CButtonEx::PaintRadioButton(QPainter& painter) {
  const QRect r = rect();
  ctl::FillSolid(painter, r, m_crFace);
  // Both vertical edges are measured from the top, so this square keeps its size however tall the
  // control is.
  const QRect box = ctl::WinRect(r.left(), r.top() + 1, r.left() + 12, r.top() + 13);
  ctl::FrameRect(painter, box, border_);
  if (state_ != 0) ctl::FillSolid(painter, box.adjusted(3, 3, -3, -3), text_);
  painter.setPen(CurrentTextColor());
  painter.drawText(ctl::WinRect(r.left() + 16, r.top() + 1, ctl::RightEdge(r) - 1, ctl::BottomEdge(r) - 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

CStaticGroup::CStaticGroup(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), text_(Qt::white), title_color_(ctl::kTitleColor) {
  // Children laid out inside start below the title tab and the etched line.
  setContentsMargins(8, 24, 8, 6);
}

void CStaticGroup::setTitle(const QString& title) {
  title_ = title;
  update();
}

// The width is an estimate from the character count, not the measured text: a title of 6
// characters at an average of 7 pixels gives (6 + 3) * 7 = 63. An empty title still gets a tab 3
// characters wide.
int CStaticGroup::TabWidth() const {
  return static_cast<int>(title_.size() + 3) * QFontMetrics(font()).averageCharWidth();
}

void CStaticGroup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  ctl::Draw3dRect(painter, ctl::WinRect(r.left(), r.top() + 18, ctl::RightEdge(r), r.top() + 20),
             QColor(ctl::kEtchDarkColor), Qt::white);
  const QRect tab = ctl::WinRect(r.left(), r.top(), r.left() + TabWidth(), r.top() + 18);
  ctl::FrameRect(painter, tab, title_color_);
  const QRect inside = ctl::WinRect(tab.left() + 1, tab.top() + 2, ctl::RightEdge(tab) - 1, ctl::BottomEdge(tab) - 1);
  ctl::FillSolid(painter, inside, title_color_);
  painter.setFont(font());
  painter.setPen(text_);
  // Left and right edges both move by 8, which indents the title without narrowing its rectangle,
  // so a long title can run up to 8 pixels past the filled area.
  painter.drawText(inside.adjusted(8, 2, 8, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   title_);
}
