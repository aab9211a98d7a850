// Docking bars.
#include "platform/docking_bar.h"

#include <QPainter>
#include <QResizeEvent>

namespace tirn {

namespace {
// Stands in for the caption strip of a bar without a gripper: it takes no room at all.
class NoCaption : public QWidget {
 public:
  explicit NoCaption(QWidget* parent) : QWidget(parent) {}
  QSize sizeHint() const override { return QSize(0, 0); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }
};
}  // namespace

DockingBar::DockingBar(const QString& caption, int id, const QRect& rect, bool gripper,
                       QWidget* parent)
    : QDockWidget(caption, parent), id_(id), rect_(rect), gripper_(gripper) {
  // The saved layout finds the bar again by this name.
  setObjectName(caption);
  if (!gripper) setTitleBarWidget(new NoCaption(this));
}

QSize DockingBar::sizeHint() const {
  const QSize wanted = rect_.size();
  return wanted.isValid() && !wanted.isEmpty() ? wanted : QDockWidget::sizeHint();
}

void DockingBar::SetMinSize(const QSize& size) { setMinimumSize(size); }

void FramedPane::SetPane(QWidget* pane) {
  pane_ = pane;
  if (pane_ == nullptr) return;
  pane_->setParent(this);
  pane_->setGeometry(rect().adjusted(1, 1, -1, -1));
}

void FramedPane::resizeEvent(QResizeEvent* event) {
  if (pane_) pane_->setGeometry(1, 1, event->size().width() - 2, event->size().height() - 2);
}

void FramedPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tirn
