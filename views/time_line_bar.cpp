// The time-line bar: tree at the left (200 pixels), time-line control filling the rest.
#include "views/time_line_bar.h"

#include <QResizeEvent>
#include <QTreeWidget>

#include "platform/win_app.h"
#include "views/time_line_ctrl.h"

namespace {

// Places the tree at (1,1) 200 wide and the time line right of it, both one pixel inside.
class TimeLineBody : public QWidget {
 public:
  TimeLineBody(QWidget* parent) : QWidget(parent) {}
  QWidget* tree = nullptr;
  QWidget* time_line = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const int cx = event->size().width();
    const int cy = event->size().height();
    if (tree) tree->setGeometry(1, 1, 200, cy - 2);
    if (time_line) time_line->setGeometry(201, 1, cx - 202, cy - 2);
  }
};

}  // namespace

CTimeLineBar::CTimeLineBar(QWidget* parent)
    : tirn::DockingBar("TimeLine", kBarId, QRect(0, 0, 150, 150), false, parent) {
  auto* body = new TimeLineBody(this);
  time_line_ = new CTimeLineCtrl(body);
  time_line_->setObjectName(QStringLiteral("TimeLineCtrl"));
  tree_ = new QTreeWidget(body);
  tree_->setHeaderHidden(true);
  tree_->setStyleSheet(QStringLiteral("QTreeWidget { background: white; }"));
  body->tree = tree_;
  body->time_line = time_line_;
  setWidget(body);
  tirn::RegisterNamedWindow("CommandWndDown", tree_);
}
