// The camera parameter graph bar: for now its frame ruler, which follows the current frame.
#include "views/track_graph_bar.h"

#include <QVBoxLayout>

#include "views/time_line_ctrl.h"

CTrackGraphBar::CTrackGraphBar(QWidget* parent)
    : tirn::DockingBar("Parameters Graph", kBarId, QRect(0, 0, 150, 150), false, parent) {
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(1, 1, 1, 1);
  ruler_ = new CGraphCtrl(body);
  ruler_->setObjectName(QStringLiteral("GraphRuler"));
  layout->addWidget(ruler_);
  setWidget(body);
}
