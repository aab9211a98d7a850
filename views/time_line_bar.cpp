// The time-line bar: the tree at the left (200 pixels), the time-line control filling the rest,
// both one pixel inside a dark frame and at the same height, so the rows line up.
#include "views/time_line_bar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/win_app.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_ctrl.h"

namespace {

// Backing widget that places its two children by hand. The pointers stay null until CTimeLineBar's
// constructor fills them, and a resize before then skips the missing child.
class TimeLineBody : public QWidget {
 public:
  explicit TimeLineBody(QWidget* parent) : QWidget(parent) {}
  QWidget* tree = nullptr;
  CTimeLineCtrl* time_line = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // At 800 by 150 the tree covers x 1 to 200 and the time line x 201 to 798, both 148 high; the
    // bare outermost pixel shows the dark fill.
    const int cx = event->size().width();
    const int cy = event->size().height();
    if (tree) tree->setGeometry(1, 1, CTimeLineBar::kTreeWidth, cy - 2);
    if (time_line) {
      time_line->setGeometry(CTimeLineBar::kTreeWidth + 1, 1, cx - CTimeLineBar::kTreeWidth - 2,
                             cy - 2);
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), palette().color(QPalette::Dark));
  }
};

}  // namespace

CTimeLineBar::CTimeLineBar(CPlayControl* play, const tirn::ResourceSet& resources,
                           QWidget* parent)
    : tirn::DockingBar("TimeLine", kBarId, QRect(0, 0, 150, 150), false, parent) {
  auto* body = new TimeLineBody(this);
  // Made before the tree, which takes it as a listener; the link back through SetRowTree has to
  // wait until the tree exists.
  time_line_ = new CTimeLineCtrl(body);
  time_line_->setObjectName(QStringLiteral("TimeLineCtrl"));
  time_line_->SetPlayControl(play);
  tree_ = new CCommandTreeWnd(play, resources, body);
  tree_->setObjectName(QStringLiteral("TimeLineTree"));
  tree_->AddListener(time_line_);
  tree_->SetRedrawListeners(true);
  tree_->BuildTree();
  tree_->SetBkColor(Qt::white);
  tree_->EnableSolidBackground(true);
  time_line_->SetRowTree(tree_);
  // Set before setWidget, so that a resize it brings about already finds both children.
  body->tree = tree_;
  body->time_line = time_line_;
  setWidget(body);
  tirn::RegisterNamedWindow("CommandWndDown", tree_);
}
