// Resizable property pages.
#include "platform/resizable_page.h"

#include <QResizeEvent>

namespace tirn {

ResizablePage::ResizablePage(const QString& caption, QSize design_size, QWidget* parent)
    : PropertyPage(caption, parent), design_size_(design_size) {
  setMinimumSize(design_size);
}

void ResizablePage::AddAnchor(QWidget* control, const QRect& design, QPointF top_left,
                              QPointF bottom_right) {
  control->setGeometry(design);
  anchored_.push_back({control, design, top_left, bottom_right});
}

void ResizablePage::resizeEvent(QResizeEvent* event) {
  PropertyPage::resizeEvent(event);
  const double extra_w = width() - design_size_.width();
  const double extra_h = height() - design_size_.height();
  for (const Anchored& a : anchored_) {
    const int left = a.design.left() + static_cast<int>(extra_w * a.top_left.x());
    const int top = a.design.top() + static_cast<int>(extra_h * a.top_left.y());
    const int right =
        a.design.left() + a.design.width() + static_cast<int>(extra_w * a.bottom_right.x());
    const int bottom =
        a.design.top() + a.design.height() + static_cast<int>(extra_h * a.bottom_right.y());
    a.control->setGeometry(QRect(left, top, right - left, bottom - top));
  }
}

}  // namespace tirn
