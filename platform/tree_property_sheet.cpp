// Tree property sheets and their page frame.
#include "platform/tree_property_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tirn {

namespace {

// Shows the pages of a property sheet through a tree and a captioned frame instead of a tab strip.
// OnInitDialog builds the tree from the page captions, moves the page stack into the frame and
// puts both into the sheet's layout. After that a choice in the tree goes to SetActivePage, while
// the change signal of the hidden tab bar leads to FollowActivePage, which updates the tree's
// current item and the caption. The following_ flag keeps that update from being handled as a new
// choice.
constexpr int kCaptionPadding = 8;
constexpr int kCaptionIndent = 6;
// Item data under this role is the page index of a leaf; an item without it is a group node.
constexpr int kPageRole = Qt::UserRole + 1;

}  // namespace

// --- PropPageFrame ---

PropPageFrame::PropPageFrame(QWidget* parent) : QWidget(parent) {}

void PropPageFrame::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

QRect PropPageFrame::CaptionRect() const {
  return QRect(0, 0, width(), fontMetrics().height() + kCaptionPadding);
}

QRect PropPageFrame::PageRect() const {
  const QRect caption = CaptionRect();
  // The clamp matters when the frame is lower than its caption bar: 20 pixels with a 24-pixel bar
  // gives height 0, not -4.
  return QRect(0, caption.height(), width(), std::max(0, height() - caption.height()));
}

void PropPageFrame::SetPageArea(QWidget* area) {
  page_area_ = area;
  if (page_area_) {
    page_area_->setParent(this);
    page_area_->setGeometry(PageRect());
    // Qt hides a widget when its parent changes, so it has to be shown again.
    page_area_->show();
  }
}

QSize PropPageFrame::minimumSizeHint() const {
  if (page_area_ == nullptr) return QWidget::minimumSizeHint();
  // The frame has no layout of its own that would report the page area's needs, so they are worked
  // out here, taking the larger of hint and set minimum for width and height separately.
  const QSize page = page_area_->minimumSizeHint().expandedTo(page_area_->minimumSize());
  return QSize(page.width(), page.height() + CaptionRect().height());
}

bool PropPageFrame::event(QEvent* event) {
  // Passes the page area's request on to the layout around the frame, which then asks
  // minimumSizeHint again.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

void PropPageFrame::DrawBackground(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, palette().color(QPalette::Window));
}

void PropPageFrame::DrawCaption(QPainter& painter, const QRect& rect, const QString& caption) {
  QLinearGradient gradient(rect.topLeft(), rect.topRight());
  gradient.setColorAt(0.0, palette().color(QPalette::Highlight));
  gradient.setColorAt(1.0, palette().color(QPalette::Window));
  painter.fillRect(rect, gradient);
  painter.setPen(palette().color(QPalette::HighlightedText));
  const QRect text = rect.adjusted(kCaptionIndent, 0, 0, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
}

void PropPageFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawBackground(painter, rect());
  DrawCaption(painter, CaptionRect(), caption_);
}

void PropPageFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (page_area_) page_area_->setGeometry(PageRect());
}

// --- TreePropertySheet ---

TreePropertySheet::TreePropertySheet(const QString& caption, QWidget* parent)
    : PropertySheet(caption, parent) {}

PropPageFrame* TreePropertySheet::CreatePageFrame() { return new PropPageFrame; }

QTreeWidgetItem* TreePropertySheet::TreeItemOfPage(int index) const {
  // Covers -1, which a tab bar reports when it has no current tab, and any index before BuildTree
  // has run.
  if (index < 0 || index >= static_cast<int>(page_items_.size())) return nullptr;
  return page_items_[static_cast<size_t>(index)];
}

// Walks the parts of each caption from the top level down. For "Track::SIFT" and then
// "Track::KLT", the first page creates both nodes, and the second reuses "Track" and adds "KLT".
// One leaf is stored per page, in page order, so a position in page_items_ is the page index.
void TreePropertySheet::BuildTree() {
  page_items_.clear();
  for (int i = 0; i < GetPageCount(); ++i) {
    const QStringList path = GetPage(i)->caption().split(QStringLiteral("::"));
    QTreeWidgetItem* parent = nullptr;
    for (int depth = 0; depth < path.size(); ++depth) {
      const bool leaf = depth + 1 == path.size();
      QTreeWidgetItem* found = nullptr;
      // Pages that share a leading part share its node; every page gets a leaf of its own.
      const int count = parent ? parent->childCount() : tree_->topLevelItemCount();
      for (int k = 0; !leaf && k < count; ++k) {
        QTreeWidgetItem* item = parent ? parent->child(k) : tree_->topLevelItem(k);
        // A leaf is not reused as a group: a page "Track" followed by "Track::SIFT" gives two
        // top-level nodes named "Track".
        if (item->text(0) == path[depth] && !item->data(0, kPageRole).isValid()) found = item;
      }
      if (found == nullptr) {
        found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        found->setText(0, path[depth]);
        if (leaf) found->setData(0, kPageRole, i);
      }
      parent = found;
    }
    page_items_.push_back(parent);
  }
  tree_->expandAll();
}

bool TreePropertySheet::OnInitDialog() {
  auto* sheet_layout = qobject_cast<QBoxLayout*>(layout());
  frame_ = CreatePageFrame();
  // The sheet becomes the parent and deletes the frame, so an override of CreatePageFrame must
  // return a new heap object.
  frame_->setParent(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("PageTree"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setFixedWidth(tree_width_);
  BuildTree();

  // The tree and the frame take the place of the tab strip and the page stack.
  tab_bar()->hide();
  int at = 0;
  if (sheet_layout) {
    // The tab bar leaves the layout before the stack's position is read, because its removal can
    // shift that position.
    sheet_layout->removeWidget(tab_bar());
    at = sheet_layout->indexOf(page_stack());
    sheet_layout->removeWidget(page_stack());
  }
  frame_->SetPageArea(page_stack());
  auto* row = new QHBoxLayout;
  row->addWidget(tree_);
  row->addWidget(frame_, 1);
  if (sheet_layout) sheet_layout->insertLayout(std::max(at, 0), row, 1);
  if (minimum_size_.isValid()) setMinimumSize(minimum_size_);
  setSizeGripEnabled(true);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (following_ || item == nullptr) return;
    // A node without a page of its own opens the first page below it.
    while (!item->data(0, kPageRole).isValid() && item->childCount() > 0) item = item->child(0);
    const QVariant page = item->data(0, kPageRole);
    // If the page cannot be activated, the tree's current item goes back to the page that is still
    // active.
    if (!page.isValid() || !SetActivePage(page.toInt())) FollowActivePage(GetActiveIndex());
  });
  connect(tab_bar(), &QTabBar::currentChanged, this,
          [this](int index) { FollowActivePage(index); });

  // Runs after both connections are made, so tab changes during the base initialisation already
  // reach the tree. The call after it sets item and caption even if no change was signalled.
  const bool done = PropertySheet::OnInitDialog();
  FollowActivePage(GetActiveIndex());
  return done;
}

void TreePropertySheet::FollowActivePage(int index) {
  QTreeWidgetItem* item = TreeItemOfPage(index);
  if (item == nullptr || frame_ == nullptr) return;
  // setCurrentItem emits currentItemChanged before it returns, so the flag has to be set around
  // the call.
  following_ = true;
  tree_->setCurrentItem(item);
  following_ = false;
  frame_->SetCaption(GetPage(index)->caption().split(QStringLiteral("::")).back());
}

}  // namespace tirn
