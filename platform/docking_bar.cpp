// Docking bars.
#include "platform/docking_bar.h"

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

}  // namespace tirn
