// The project tree's node and state images and the time line's range knob and cursor head.
#include <QPainter>
#include <QPolygon>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"

namespace tirn::controls {

namespace {

// Pure white is the node strip's mask colour, so light fills stay just below it.
const QColor kPaper(250, 250, 246);
const QColor kInk(31, 68, 117);

// One 16 x 16 cell of the strip at x0, drawn without antialiasing so the mask stays exact.
void DrawProjectCell(QPainter& p, int x0) {
  p.setPen(kInk);
  p.setBrush(QColor(255, 236, 160));
  p.drawPolygon(QPolygon({QPoint(x0 + 3, 1), QPoint(x0 + 10, 1), QPoint(x0 + 13, 4),
                          QPoint(x0 + 13, 14), QPoint(x0 + 3, 14)}));
  p.drawLine(x0 + 10, 1, x0 + 10, 4);
  p.drawLine(x0 + 10, 4, x0 + 13, 4);
  for (int y = 7; y <= 11; y += 2) p.drawLine(x0 + 5, y, x0 + 11, y);
}

void DrawSequenceCell(QPainter& p, int x0) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 70));
  p.drawRect(x0 + 1, 2, 14, 12);
  p.setBrush(kPaper);
  for (int x = x0 + 2; x < x0 + 15; x += 3) {
    p.drawRect(x, 3, 1, 1);
    p.drawRect(x, 12, 1, 1);
  }
  p.setBrush(QColor(120, 170, 220));
  p.drawRect(x0 + 3, 5, 4, 6);
  p.drawRect(x0 + 9, 5, 4, 6);
}

void DrawFolderCell(QPainter& p, int x0, const QColor& fill) {
  p.setPen(QColor(150, 110, 20));
  p.setBrush(fill);
  p.drawPolygon(QPolygon({QPoint(x0 + 1, 3), QPoint(x0 + 6, 3), QPoint(x0 + 7, 5),
                          QPoint(x0 + 14, 5), QPoint(x0 + 14, 13), QPoint(x0 + 1, 13)}));
}

void DrawTrackGroupCell(QPainter& p, int x0) {
  DrawFolderCell(p, x0, QColor(250, 215, 110));
  p.setPen(QColor(0, 150, 0));
  p.drawLine(x0 + 3, 11, x0 + 6, 8);
  p.drawLine(x0 + 6, 8, x0 + 9, 10);
  p.drawLine(x0 + 9, 10, x0 + 12, 7);
}

void DrawCameraCell(QPainter& p, int x0) {
  p.setPen(kInk);
  p.setBrush(QColor(90, 100, 115));
  p.drawRect(x0 + 1, 5, 10, 7);
  p.drawPolygon(QPolygon({QPoint(x0 + 11, 7), QPoint(x0 + 14, 5), QPoint(x0 + 14, 12),
                          QPoint(x0 + 11, 10)}));
  p.setBrush(QColor(170, 200, 230));
  p.drawEllipse(x0 + 3, 2, 3, 3);
  p.drawEllipse(x0 + 7, 2, 3, 3);
}

void DrawBlockCell(QPainter& p, int x0) {
  DrawFolderCell(p, x0, QColor(235, 225, 190));
  p.setPen(kInk);
  for (int y = 7; y <= 11; y += 2) p.drawLine(x0 + 4, y, x0 + 11, y);
}

void DrawTrackCell(QPainter& p, int x0, const QColor& dot) {
  p.setPen(QColor(120, 120, 120));
  p.drawLine(x0 + 2, 13, x0 + 5, 10);
  p.drawLine(x0 + 5, 10, x0 + 7, 11);
  p.setPen(dot.darker(150));
  p.setBrush(dot);
  p.drawEllipse(x0 + 7, 3, 6, 6);
}

void DrawPrimitiveCell(QPainter& p, int x0) {
  p.setPen(kInk);
  p.setBrush(QColor(120, 160, 215));
  p.drawPolygon(QPolygon({QPoint(x0 + 2, 5), QPoint(x0 + 7, 2), QPoint(x0 + 13, 5),
                          QPoint(x0 + 8, 8)}));
  p.setBrush(QColor(80, 120, 185));
  p.drawPolygon(QPolygon({QPoint(x0 + 2, 5), QPoint(x0 + 8, 8), QPoint(x0 + 8, 14),
                          QPoint(x0 + 2, 11)}));
  p.setBrush(QColor(55, 90, 150));
  p.drawPolygon(QPolygon({QPoint(x0 + 8, 8), QPoint(x0 + 13, 5), QPoint(x0 + 13, 11),
                          QPoint(x0 + 8, 14)}));
}

QImage DrawProjectNodeStrip() {
  QImage strip(8 * 16, 16, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QPainter p(&strip);
  DrawProjectCell(p, 0);
  DrawSequenceCell(p, 16);
  DrawTrackGroupCell(p, 32);
  DrawCameraCell(p, 48);
  DrawBlockCell(p, 64);
  DrawTrackCell(p, 80, QColor(220, 40, 40));
  DrawTrackCell(p, 96, QColor(30, 190, 30));
  DrawPrimitiveCell(p, 112);
  return strip;
}

// A small lamp in a 16 x 16 icon, out while the node is closed and lit while it is open (the
// tree's own buttons already show the direction).
QImage DrawStateIcon(bool expanded) {
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(expanded ? QColor(90, 190, 90) : QColor(200, 200, 200));
  p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
  return icon;
}

QImage DrawSpareIcon(const QColor& fill) {
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setPen(kInk);
  p.setBrush(fill);
  p.drawPolygon(QPolygon({QPoint(8, 2), QPoint(14, 8), QPoint(8, 14), QPoint(2, 8)}));
  return icon;
}

// The knob's one-pixel column: a blue bar, light at the top and dark at the bottom, so white
// labels read on it.
QImage DrawKnobColumn() {
  QImage column(1, 17, QImage::Format_RGB32);
  QPainter p(&column);
  FillGradient(p, column.rect(), QColor(120, 160, 210), QColor(20, 60, 120), Qt::Vertical);
  return column;
}

// The cursor head: a pointer whose tip sits on the cursor line, on the mask colour.
QImage DrawCursorHead() {
  QImage head(9, 15, QImage::Format_RGB32);
  head.fill(QColor(kTimeLineCursorMaskColor));
  QPainter p(&head);
  p.setPen(QColor(0, 41, 91));
  p.setBrush(QColor(230, 80, 40));
  p.drawPolygon(QPolygon({QPoint(0, 0), QPoint(8, 0), QPoint(8, 9), QPoint(4, 14),
                          QPoint(0, 9)}));
  return head;
}

}  // namespace

std::vector<std::pair<int, QImage>> DrawExplorerBitmaps() {
  return {{kBitmapProjectNodes, DrawProjectNodeStrip()},
          {kIconNodeCollapsed, DrawStateIcon(false)},
          {kIconNodeExpanded, DrawStateIcon(true)},
          {kIconSpareNodeFirst, DrawSpareIcon(QColor(250, 210, 60))},
          {kIconSpareNodeSecond, DrawSpareIcon(QColor(160, 160, 160))},
          {kBitmapTimeLineKnob, DrawKnobColumn()},
          {kBitmapTimeLineCursor, DrawCursorHead()}};
}

}  // namespace tirn::controls
