// The camera parameter graph bar: its three panes and their layout.
#include "views/track_graph_bar.h"

#include <QPainter>

#include "platform/win_app.h"
#include "views/graph_wnd.h"
#include "views/time_line_ctrl.h"
#include "views/track_graph_tree.h"

namespace {

const QColor kGraphBackground(245, 245, 243);

// The bar's body: tree, value axis and ruler side by side, one pixel inside a frame in the
// button-shadow colour.
class GraphBarBody : public QWidget {
 public:
  explicit GraphBarBody(QWidget* parent) : QWidget(parent) {}

  void SetPanes(CTrackGraphTreeWnd* tree, CGraphWnd* axis, CGraphCtrl* ruler) {
    tree_ = tree;
    axis_ = axis;
    ruler_ = ruler;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int cx = width();
    const int cy = height();
    if (tree_ == nullptr || axis_ == nullptr || ruler_ == nullptr) return;
    tree_->setGeometry(1, 1, CTrackGraphBar::kTreeWidth, cy - 2);
    // The axis is as wide as its labels need in its font, and never narrower than its design.
    const int axis_width = axis_->PreferredWidth(CTrackGraphBar::kAxisWidth);
    axis_->setGeometry(1 + CTrackGraphBar::kTreeWidth, 1, axis_width, cy - 2);
    const int ruler_x = 1 + CTrackGraphBar::kTreeWidth + axis_width;
    ruler_->setGeometry(ruler_x, 1, cx - ruler_x - 1, cy - 2);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect().adjusted(-1, -1, 1, 1), palette().color(QPalette::Dark));
  }

 private:
  CTrackGraphTreeWnd* tree_ = nullptr;
  CGraphWnd* axis_ = nullptr;
  CGraphCtrl* ruler_ = nullptr;
};

}  // namespace

CTrackGraphBar::CTrackGraphBar(QWidget* parent)
    : tirn::DockingBar("Parameters Graph", kBarId, QRect(0, 0, 150, 150), false, parent),
      ruler_(nullptr),
      axis_(nullptr),
      tree_(nullptr) {
  // Built pane by pane: the ruler reports to the axis and plots what the tree selects.
  auto* body = new GraphBarBody(this);
  ruler_ = new CGraphCtrl(body);
  ruler_->setObjectName(QStringLiteral("GraphRuler"));
  ruler_->setWindowTitle(QStringLiteral("Graph"));
  axis_ = new CGraphWnd(body);
  axis_->setObjectName(QStringLiteral("GraphEdit"));
  axis_->setWindowTitle(QStringLiteral("GraphEdit"));
  QPalette axis_colours = axis_->palette();
  axis_colours.setColor(QPalette::Window, kGraphBackground);
  axis_->setPalette(axis_colours);
  ruler_->SetValueAxis(axis_);
  tree_ = new CTrackGraphTreeWnd(body);
  tree_->setObjectName(QStringLiteral("GraphTree"));
  tree_->AddListener(ruler_);
  tree_->SetRepaintListeners(true);
  tree_->BuildTree();
  tree_->SetBkColor(Qt::white);
  tree_->EnableSolidBackground(true);
  ruler_->SetParameterTree(tree_);
  body->SetPanes(tree_, axis_, ruler_);
  tirn::RegisterNamedWindow("GraphComand", tree_);
  setWidget(body);
}
