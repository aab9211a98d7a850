// The balloon tip: shape, placement on the cursor and framed painting.
#include "app/controls/control_tip.h"

#include <QBitmap>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include "app/controls/control_painting.h"

namespace {

// The pixels of the region within `width` of its edge, as a framed region outline is drawn.
QRegion RegionFrame(const QRegion& region, int width) {
  // A pixel stays inner only if the pixels `width` away on all four sides belong to the region
  // too. For a strip covering columns 0 to 9 and width 3, columns 3 to 6 stay inner, so the frame
  // is 0 to 2 and 7 to 9.
  QRegion inner = region;
  inner &= region.translated(width, 0);
  inner &= region.translated(-width, 0);
  inner &= region.translated(0, width);
  inner &= region.translated(0, -width);
  return region.subtracted(inner);
}

// A rounded rectangle with an elliptic corner of the given size, as a pixel-exact region.
QRegion RoundedRectRegion(const QRect& rect, int corner_width, int corner_height) {
  QBitmap mask(rect.size());
  mask.fill(Qt::color0);
  QPainter painter(&mask);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.drawRoundedRect(QRectF(0, 0, rect.width(), rect.height()), corner_width / 2.0,
                          corner_height / 2.0);
  // Painting must be finished before the bitmap is read as a region.
  painter.end();
  return QRegion(mask).translated(rect.topLeft());
}

}  // namespace

CControlTip::CControlTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
      fill_(palette().color(QPalette::ToolTipBase)),
      frame_(200, 200, 200),
      edge_(187, 243, 17),
      text_color_(palette().color(QPalette::ToolTipText)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
}

bool CControlTip::Create(QWidget* parent, int mode) {
  // The flags are passed again because setParent without them would turn the tip into an ordinary
  // child widget.
  setParent(parent, Qt::ToolTip | Qt::FramelessWindowHint);
  mode_ = mode;
  hide();
  return true;
}

void CControlTip::ShowTip(const QString& text) { ShowTipAt(text, QCursor::pos()); }

void CControlTip::ShowTipAt(const QString& text, const QPoint& cursor) {
  text_ = text;
  last_cursor_ = cursor;
  const QRect measured = QFontMetrics(font()).boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft, text);
  const int w = measured.width() + 24;
  const int h = measured.height() + 16;
  QPolygon tail;
  if (mode_ == kAboveCursor) {
    bubble_ = QRect(0, 0, w, h);
    // The tail's base lies inside the bubble, so the union leaves no gap between them.
    tail << QPoint(w - 12, h - 8) << QPoint(w - 12, h + 17) << QPoint(w - 37, h - 8);
  } else {
    bubble_ = QRect(0, 17, w, h);
    tail << QPoint(w - 12, 33) << QPoint(w - 12, 8) << QPoint(w - 37, 33);
  }
  shape_ = RoundedRectRegion(bubble_, 12, 8).united(QRegion(tail));
  resize(w, h + 25);
  setMask(shape_);
  // Puts the tail's tip on the cursor. With w 100 and h 40 the tip is at (88, 57) above the
  // cursor, and the window moves to cursor - (88, 57); below it, tip and offset are both (88, 8).
  const int y = mode_ == kAboveCursor ? cursor.y() - (h + 25) + 8 : cursor.y() - 8;
  move(cursor.x() - w + 12, y);
  show();
  raise();
  update();
}

void CControlTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The passes go from wide to narrow, each covering part of the one before: the edge colour keeps
  // the outermost pixel and the frame colour the two inside it.
  painter.setClipRegion(shape_);
  painter.fillRect(rect(), fill_);
  painter.setClipRegion(RegionFrame(shape_, 3));
  painter.fillRect(rect(), frame_);
  painter.setClipRegion(RegionFrame(shape_, 1));
  painter.fillRect(rect(), edge_);
  // The last clip is the one-pixel outline, which would cut the text away.
  painter.setClipping(false);
  painter.setPen(text_color_);
  painter.setFont(font());
  painter.drawText(QRect(bubble_.left() + 12, bubble_.top() + 8, bubble_.width() - 12,
                         bubble_.height() - 8),
                   Qt::AlignLeft | Qt::AlignTop, text_);
}
