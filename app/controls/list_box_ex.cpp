// The list box with its own items, painting and drag selection.
#include "app/controls/list_box_ex.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/controls/control_painting.h"

namespace ctl = tirn::controls;

// Keeps a list of strings and paints them as rows of one fixed height, with a vertical scroll bar
// that counts rows, not pixels. Adding or removing a string, resizing, or changing the row height
// recomputes the scroll range. Painting and mouse hits both start from FirstShownRow, so the row
// picked under the pointer is the row drawn there. A left press only arms the drag; the moves and
// the release that follow choose the row.
CListBoxEx::CListBoxEx(QWidget* parent)
    : QAbstractScrollArea(parent),
      border_(ctl::kBorderColor),
      text_(ctl::kTextColor),
      fill_(ctl::kFillColor),
      selected_text_(ctl::kTitleColor),
      selected_fill_(Qt::white) {
  // The frame is the one-pixel border just outside the rows.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  QPalette colors = palette();
  // A plain frame is drawn in the palette's window-text colour, so the border colour has to be set
  // there.
  colors.setColor(QPalette::WindowText, border_);
  setPalette(colors);
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(5);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  FitRowHeightToFont();
}

// Runs again on each font change, so a height set through SetRowHeight lasts only until then. A
// font line of 9 pixels leaves rows at 12, one of 17 makes them 17.
void CListBoxEx::FitRowHeightToFont() {
  SetRowHeight(std::max(kMinRowHeight, QFontMetrics(font()).height()));
}

void CListBoxEx::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitRowHeightToFont();
}

int CListBoxEx::AddString(const QString& text) {
  items_.push_back(text);
  UpdateScrollRange();
  viewport()->update();
  return GetCount() - 1;
}

int CListBoxEx::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return -1;
  items_.removeAt(index);
  UpdateScrollRange();
  viewport()->update();
  return GetCount();
}

void CListBoxEx::SetCurSel(int row) {
  selected_ = row;
  viewport()->update();
}

QString CListBoxEx::GetText(int index) const {
  return index >= 0 && index < GetCount() ? items_.at(index) : QString();
}

void CListBoxEx::SetRowHeight(int height) {
  row_height_ = std::max(1, height);
  UpdateScrollRange();
  viewport()->update();
}

bool CListBoxEx::ItemsFit() const {
  // The product is widened to 64 bits so that a long list cannot overflow it. An exact fit counts
  // as fitting: 10 rows of 12 in 120 pixels.
  return static_cast<long long>(GetCount()) * row_height_ <= viewport()->height();
}

int CListBoxEx::FirstShownRow() const { return ItemsFit() ? 0 : verticalScrollBar()->value(); }

void CListBoxEx::UpdateScrollRange() {
  // Only whole rows count, so the last item can be scrolled fully into view: 100 pixels with rows
  // of 12 show 8, and 20 items give the range 0 to 12. The minimum of 1 keeps the last scroll stop
  // on an item when the viewport is shorter than a row.
  const int visible_rows = std::max(1, viewport()->height() / row_height_);
  verticalScrollBar()->setRange(0, std::max(0, GetCount() - visible_rows));
}

void CListBoxEx::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void CListBoxEx::scrollContentsBy(int, int) { viewport()->update(); }

void CListBoxEx::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect client = viewport()->rect();
  // The viewport is marked opaque, so Qt does not clear it first; the area below the last row gets
  // its colour only here.
  ctl::FillSolid(painter, client, fill_);
  painter.setFont(font());
  const int first = FirstShownRow();
  for (int row = first, y = client.top(); row < GetCount() && y < ctl::BottomEdge(client);
       ++row, y += row_height_) {
    // The bottom row is cut at the client's edge, and its text is centred in the part that is
    // left.
    const QRect line = ctl::WinRect(client.left(), y, ctl::RightEdge(client),
                               std::min(y + row_height_, ctl::BottomEdge(client)));
    const bool selected = row == selected_;
    ctl::FillSolid(painter, line, selected ? selected_fill_ : fill_);
    painter.setPen(selected ? selected_text_ : text_);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, items_.at(row));
  }
}

void CListBoxEx::SelectRowAt(int y) {
  // Plain division would turn y = -5 into row 0, so anything above the viewport counts as row -1.
  // With first row 4, y = -5 gives row 3 and y = 30 gives row 6 at height 12; with first row 0, a
  // point above gives -1, no selection.
  const int row = (y >= 0 ? y / row_height_ : -1) + FirstShownRow();
  if (row == selected_) return;
  selected_ = row;
  viewport()->update();
}

void CListBoxEx::mousePressEvent(QMouseEvent* event) {
  // The pressed widget keeps the mouse until release: that is the capture.
  capturing_ = event->button() == Qt::LeftButton;
  event->accept();
}

void CListBoxEx::mouseMoveEvent(QMouseEvent* event) {
  if (capturing_ && (event->buttons() & Qt::LeftButton)) {
    SelectRowAt(static_cast<int>(event->position().y()));
  }
  QAbstractScrollArea::mouseMoveEvent(event);
}

void CListBoxEx::mouseReleaseEvent(QMouseEvent* event) {
  if (capturing_ && event->button() == Qt::LeftButton) {
    SelectRowAt(static_cast<int>(event->position().y()));
    capturing_ = false;
  }
  event->accept();
}
