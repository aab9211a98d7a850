// The value axis of the camera parameter graph.
#include "views/graph_wnd.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "base/text_numbers.h"

namespace {

const QColor kAxisBackground(245, 245, 243);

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
  const double value = static_cast<double>(maximum_) -
                       (static_cast<double>(maximum_) - minimum_) * i / 5.0;
  return QString::fromStdString(tirn::FormatC("%f", value).substr(0, 9));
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
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    painter.setFont(font);
    const int text_height = painter.fontMetrics().height();
    for (int i = 0; i <= 5; ++i) {
      const int y = i * (h - 40) / 5 + 20;
      const int from = (i == 0 || i == 5) ? w - 7 : w - 4;
      painter.drawLine(from, y, w - 1, y);
      painter.drawText(QRect(0, y - text_height / 2, w - 7, text_height),
                       Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, TickLabel(i));
    }
  }
  QPainter(this).drawImage(0, 0, picture);
}
