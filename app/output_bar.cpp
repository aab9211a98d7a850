// The output bar: a read-only pane one pixel inside a frame in the button-shadow colour.
#include "app/output_bar.h"

#include <QFontDatabase>
#include <QPlainTextEdit>

#include "platform/win_app.h"

COutputBar::COutputBar(QWidget* parent)
    : tirn::DockingBar("Output", kBarId, QRect(0, 0, 150, 150), false, parent) {
  auto* body = new tirn::FramedPane(this);
  pane_ = new QPlainTextEdit(body);
  pane_->setObjectName(QStringLiteral("OutputPane"));
  pane_->setReadOnly(true);
  pane_->setFrameStyle(QFrame::NoFrame);
  pane_->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  body->SetPane(pane_);
  setWidget(body);
  tirn::RegisterNamedWindow("OutputBar", this);
}
