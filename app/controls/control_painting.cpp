// Palette, control ids, the warning beep and the exact-pixel drawing helpers of the own controls.
#include "app/controls/control_painting.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <mutex>

namespace tirn::controls {

namespace {

// Supplies the controls with colours, pixel drawing, ids and a beep as free functions. Frames and
// 3D edges are built from one-pixel strips passed to FillSolid, which drops empty rectangles,
// while gradients fill their lines directly. The only shared state is the beep handler, read and
// replaced under the mutex.
std::mutex beep_mutex;
std::function<void()> beep_handler;

int InterpolateChannel(int from, int to, int step, int steps) {
  // Multiplying before dividing keeps the precision: from 0 to 100, step 1 of 3 gives 33, where
  // dividing first would give 0. A one-line gradient has 0 steps and takes the start colour.
  return steps <= 0 ? from : from + (to - from) * step / steps;
}

}  // namespace

QColor ButtonFaceColor() { return QApplication::palette().color(QPalette::Active, QPalette::Button); }

QColor WindowColor() { return QApplication::palette().color(QPalette::Active, QPalette::Base); }

void FillSolid(QPainter& painter, const QRect& rect, const QColor& color) {
  if (rect.width() > 0 && rect.height() > 0) painter.fillRect(rect, color);
}

void FrameRect(QPainter& painter, const QRect& r, const QColor& color) {
  if (r.width() <= 0 || r.height() <= 0) return;
  FillSolid(painter, QRect(r.x(), r.y(), r.width(), 1), color);
  // The bottom edge is exclusive: a rectangle at y 0 with height 10 has its last row at 9.
  FillSolid(painter, QRect(r.x(), BottomEdge(r) - 1, r.width(), 1), color);
  FillSolid(painter, QRect(r.x(), r.y(), 1, r.height()), color);
  FillSolid(painter, QRect(RightEdge(r) - 1, r.y(), 1, r.height()), color);
}

void Draw3dRect(QPainter& painter, const QRect& r, const QColor& top_left,
                const QColor& bottom_right) {
  const int x = r.x(), y = r.y(), cx = r.width(), cy = r.height();
  // Stops one pixel short: with width 10 it covers x 0 to 8 and leaves column 9 to the right-hand
  // strip.
  FillSolid(painter, QRect(x, y, cx - 1, 1), top_left);
  FillSolid(painter, QRect(x, y, 1, cy - 1), top_left);
  FillSolid(painter, QRect(x + cx - 1, y, 1, cy), bottom_right);
  FillSolid(painter, QRect(x, y + cy - 1, cx, 1), bottom_right);
}

void FillGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                  Qt::Orientation direction) {
  const bool vertical = direction == Qt::Vertical;
  const int lines = vertical ? rect.height() : rect.width();
  for (int i = 0; i < lines; ++i) {
    const QColor color(InterpolateChannel(from.red(), to.red(), i, lines - 1),
                       InterpolateChannel(from.green(), to.green(), i, lines - 1),
                       InterpolateChannel(from.blue(), to.blue(), i, lines - 1));
    if (vertical) {
      painter.fillRect(QRect(rect.x(), rect.y() + i, rect.width(), 1), color);
    } else {
      painter.fillRect(QRect(rect.x() + i, rect.y(), 1, rect.height()), color);
    }
  }
}

QColor Darken(const QColor& color, double factor) {
  factor = std::clamp(factor, 0.0, 1.0);
  // Alpha is not carried over, so the result is opaque.
  return QColor(static_cast<int>(color.red() * factor), static_cast<int>(color.green() * factor),
                static_cast<int>(color.blue() * factor));
}

void SetControlId(QWidget* control, int id) {
  if (control) control->setObjectName(QString::number(id));
}

int GetControlId(const QWidget* control) {
  if (control == nullptr) return 0;
  bool ok = false;
  const int id = control->objectName().toInt(&ok);
  // An id of 0 cannot be told from a missing one.
  return ok ? id : 0;
}

void WarningBeep() {
  std::function<void()> handler;
  {
    // The handler is copied under the lock but called after its release, so a handler may itself
    // call SetWarningBeepHandler without deadlocking.
    std::lock_guard lock(beep_mutex);
    handler = beep_handler;
  }
  if (handler) {
    handler();
  } else {
    QApplication::beep();
  }
}

void SetWarningBeepHandler(std::function<void()> handler) {
  std::lock_guard lock(beep_mutex);
  beep_handler = std::move(handler);
}

}  // namespace tirn::controls
