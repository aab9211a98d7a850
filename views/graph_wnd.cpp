// The value axis of the camera parameter graph.
#include "views/graph_wnd.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "base/text_numbers.h"

namespace {

const QColor kAxisBackground(245, 245, 243);
// The ticks reach this far into the axis from its right edge; the labels are centred left of them.
constexpr int kTickReachPx = 7;
constexpr int kLabelPaddingPx = 4;
constexpr int kLabelCharacters = 9;

QFont LabelFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(12);
  return font;
}

}  // namespace

CGraphWnd::CGraphWnd(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGraphWnd::SetRange(float a, float b) {
  minimum_ = std::min(a, b);
  maximum_ = std::max(a, b);
  update();
}

QString CGraphWnd::TickLabel(int i) const {
  // In double: the distance between the float sentinels does not fit a float.
  double top = maximum_;
  double bottom = minimum_;
  if (top - bottom < kFlatRange) {
    // A tenth of the value on each side (at least one unit): the curve at mid height sits on it.
    const double centre = (top + bottom) / 2.0;
    const double half_span = std::max(std::fabs(centre) * 0.1, 1.0);
    top = centre + half_span;
    bottom = centre - half_span;
  }
  const double value = top - (top - bottom) * i / 5.0;
  return QString::fromStdString(tirn::FormatC("%f", value).substr(0, kLabelCharacters));
}

int CGraphWnd::PreferredWidth(int minimum_width) const {
  const QFontMetrics metrics(LabelFont());
  // Digits are the widest characters a "%f" label holds.
  const int label = metrics.horizontalAdvance(QString(kLabelCharacters, QLatin1Char('0')));
  return std::max(minimum_width, label + kTickReachPx + kLabelPaddingPx);
}

void CGraphWnd::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  QImage picture(size(), QImage::Format_RGB32);
  picture.fill(kAxisBackground);
  {
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    painter.drawLine(w - 1, 20, w - 1, h - 20);
    painter.setFont(LabelFont());
    const int text_height = painter.fontMetrics().height();
    for (int i = 0; i <= 5; ++i) {
      const int y = i * (h - 40) / 5 + 20;
      const int from = (i == 0 || i == 5) ? w - kTickReachPx : w - 4;
      painter.drawLine(from, y, w - 1, y);
      painter.drawText(QRect(0, y - text_height / 2, w - kTickReachPx, text_height),
                       Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, TickLabel(i));
    }
  }
  QPainter(this).drawImage(0, 0, picture);
}
