// The frame ruler: frame ticks over the visible range and the current-frame cursor.
#include "views/time_line_ctrl.h"

#include <QPainter>

#include "platform/win_app.h"

namespace {
const QColor kBackground(128, 128, 128);
constexpr int kRulerHeight = 20;
constexpr int kMinTickSpacingPx = 20;
}  // namespace

CTimeLineCtrl::CTimeLineCtrl(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
  tirn::RegisterNamedWindow("TimelineBar", this);
}

void CTimeLineCtrl::SetFrameCount(int count) {
  frame_count_ = count;
  visible_length_ = count;
  visible_start_ = 0;
  current_frame_ = 0;
  repaint();
  emit frameCountShown(count);
}

void CTimeLineCtrl::SetCurrentFrame(int frame) {
  current_frame_ = frame;
  // Painted with the frame's other changes: a repaint of its own would compose the whole window
  // (the OpenGL view included) once more for every frame of playback.
  update();
  emit currentFrameShown(frame);
}

void CTimeLineCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  if (visible_length_ < 1) return;
  const double scale = static_cast<double>(width()) / visible_length_;
  // Ticks every power of two of frames that leaves at least 20 pixels between them.
  int step = 1;
  while (step * scale < kMinTickSpacingPx && step < (1 << 30)) step *= 2;
  painter.setPen(Qt::black);
  painter.drawLine(0, kRulerHeight, width(), kRulerHeight);
  for (int f = visible_start_ - visible_start_ % step; f < visible_start_ + visible_length_;
       f += step) {
    const int x = static_cast<int>((f - visible_start_) * scale);
    painter.drawLine(x, kRulerHeight - 6, x, kRulerHeight);
    painter.drawText(x + 2, kRulerHeight - 8, QString::number(f));
  }
  const int cursor = static_cast<int>((current_frame_ - visible_start_ + 0.5) * scale);
  painter.setPen(QColor(255, 0, 0));
  painter.drawLine(cursor, 0, cursor, height());
}
