// The output bar: a read-only pane of printed lines, one pixel inside a frame in the
// button-shadow colour.
#include "app/output_bar.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "platform/win_app.h"

// Shows printed lines in a read-only pane that drops its oldest lines once it holds more than
// 5000, so long runs do not grow it without limit.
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
  pane_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  pane_->setMaximumBlockCount(kKeptLines);
  body->SetPane(pane_);
  setWidget(body);
  tirn::RegisterNamedWindow("OutputBar", this);
}

void COutputBar::AppendLines(const std::vector<std::string>& lines) {
  QScrollBar* scroll = pane_->verticalScrollBar();
  // Read before appending, because new lines raise the maximum: at 40 of 40 the view follows the
  // new end, while at 30 of 40 it is not moved to the end afterwards.
  const bool at_end = scroll->value() >= scroll->maximum();
  for (const std::string& line : lines) pane_->appendPlainText(QString::fromStdString(line));
  if (at_end) scroll->setValue(scroll->maximum());
}
