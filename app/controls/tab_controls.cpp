// Tab bars that draw their own tabs.
#include "app/controls/tab_controls.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>

#include "app/controls/control_painting.h"

namespace ctl = tirn::controls;

// Shows tab strips drawn either by the style or, in draw mode 2, by its own passes: background,
// page band, unselected tabs, then the selected one. CBaseTabCtrl measures the tabs and fixes the
// order of drawing, and CTabCtrlEx supplies colours and shapes through the virtual operations.
// ItemRect is the geometry they share: measuring adds four rows to a tab, and ItemRect takes two
// off at the top and two at the bottom. A mode above 2 becomes 0 here, while SetDrawMode refuses
// it.
CBaseTabCtrl::CBaseTabCtrl(unsigned draw_mode, QWidget* parent)
    : QTabBar(parent), draw_mode_(draw_mode > 2 ? 0 : draw_mode) {
  setDrawBase(false);
  setExpanding(false);
  setElideMode(Qt::ElideNone);
}

bool CBaseTabCtrl::SetDrawMode(unsigned mode) {
  if (mode > 2) return false;
  draw_mode_ = mode;
  // The mode has to be stored first, because tabSizeHint measures by it.
  RefreshLayout();
  update();
  return true;
}

void CBaseTabCtrl::RefreshLayout() {
  // Setting the elide mode makes the bar measure its tabs again.
  setElideMode(elideMode());
}

void CBaseTabCtrl::SetBackColor(const QColor& color) {
  back_color_ = color;
  update();
}

QRect CBaseTabCtrl::ItemRect(int index) const {
  const QRect cell = tabRect(index);
  if (draw_mode_ != 2) return cell;
  return cell.adjusted(0, 2, 0, -2);
}

QRect CBaseTabCtrl::PageRect() const {
  int top = height();
  for (int i = 0; i < count(); ++i) top = std::min(top, ctl::BottomEdge(ItemRect(i)));
  // An empty bar gets the top it would have with tabs: if cells fill a bar 24 high, mode 2 items
  // end at 22, and 24 - 2 gives the same.
  if (count() == 0) top = height() - 2;
  return ctl::WinRect(0, top, width(), std::max(top, height()));
}

QColor CBaseTabCtrl::GetTabBackColor(bool) const { return ctl::ButtonFaceColor(); }

QColor CBaseTabCtrl::GetTabTextColor(bool) const { return palette().color(QPalette::WindowText); }

QSize CBaseTabCtrl::tabSizeHint(int index) const {
  if (draw_mode_ != 2) return QTabBar::tabSizeHint(index);
  const QFontMetrics metrics(font());
  const bool has_icon = !tabIcon(index).isNull();
  const int text_width = metrics.horizontalAdvance(ShownText(index));
  // The 23 is the offset at which CTabCtrlEx starts the text beside an icon, so the two must
  // change together. A text of 40 pixels makes a tab 71 wide with an icon and 56 without.
  const int width = (has_icon ? 23 : 8) + text_width + 8;
  const int height = std::max(has_icon ? iconSize().height() + 3 : 0, metrics.height() + 4);
  // The extra 4 are the rows ItemRect removes again: an icon 16 high or a font line of 15 needs
  // 19, the cell gets 23, and the item is back at 19.
  return QSize(width, height + 4);
}

void CBaseTabCtrl::EraseBackground(QPainter& painter) {
  ctl::FillSolid(painter, rect(), ctl::ButtonFaceColor());
  const QColor back = back_color_.isValid() ? back_color_ : ctl::ButtonFaceColor();
  QRect row;
  for (int i = 0; i < count(); ++i) row = row.united(ItemRect(i));
  // Taken before the row grows by 3 above and below. For items 19 high that start at row 2, the
  // side strips then end at 21, just where the items do.
  const int h = row.height();
  row.adjust(-2, -3, 2, 3);
  ctl::FillSolid(painter, ctl::WinRect(0, 0, width(), row.top()), back);
  ctl::FillSolid(painter, ctl::WinRect(0, 0, 2, h + 2), back);
  ctl::FillSolid(painter, ctl::WinRect(row.width() + 2, 0, width(), h + 2), back);
}

void CBaseTabCtrl::paintEvent(QPaintEvent* event) {
  {
    // This painter has to be closed before the style's painting opens its own, since a widget
    // takes one active painter at a time.
    QPainter painter(this);
    EraseBackground(painter);
  }
  if (draw_mode_ != 2) {
    QTabBar::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setFont(font());
  // The band comes before the tabs so that the selected tab can cover its part of it.
  DrawPageBorder(painter, PageRect());
  const int selected = currentIndex();
  // Going from right to left puts each tab over its right neighbour where they touch. The selected
  // one waits until last, because its border reaches into the tabs beside it.
  for (int i = count() - 1; i >= 0; --i) {
    if (i == selected) continue;
    DrawItemInfo item{i, false, ItemRect(i).adjusted(0, 0, 0, -2)};
    DrawItem(painter, item);
    DrawTabBorder(painter, item);
  }
  if (selected >= 0 && selected < count()) {
    DrawItemInfo item{selected, true, ItemRect(selected).adjusted(0, -2, 0, 2)};
    DrawItem(painter, item);
    DrawTabBorder(painter, item);
  }
}

CTabCtrlEx::CTabCtrlEx(QWidget* parent)
    : CBaseTabCtrl(0, parent),
      text_color_(ctl::kTitleColor),
      back_color_(Qt::white),
      selected_text_color_(Qt::white),
      selected_back_color_(ctl::kTitleColor) {
  SetDrawMode(2);
}

void CTabCtrlEx::SetTabFlags(int flags) {
  tab_flags_ = flags;
  update();
}

QColor CTabCtrlEx::GetTabBackColor(bool selected) const {
  // This is the fill of the tabs. The base class has a private member of the same name for the
  // area around them, and SetBackColor changes only that one.
  return selected ? selected_back_color_ : back_color_;
}

QColor CTabCtrlEx::GetTabTextColor(bool selected) const {
  return selected ? selected_text_color_ : text_color_;
}

void CTabCtrlEx::DrawItem(QPainter& painter, const DrawItemInfo& item) {
  // Starts from ItemRect, not from item.rect, whose height the caller has already changed.
  const QRect r = ItemRect(item.index);
  const bool selected = item.index == currentIndex();
  // For an item from row 2 to 22 the page band takes rows 20 and 21. An unselected tab stops at 20
  // and leaves the band visible, while the selected one fills down to 22 and so joins the page.
  const QRect fill = selected ? r : r.adjusted(0, 1, 0, -2);
  ctl::FillSolid(painter, fill, GetTabBackColor(selected));
  painter.setPen(GetTabTextColor(selected));
  const QIcon icon = tabIcon(item.index);
  if (!icon.isNull()) {
    QPoint at = fill.topLeft();
    if (selected) at += QPoint(4, (tab_flags_ & kIconOneLower) ? 1 : 0);
    painter.drawPixmap(at, icon.pixmap(iconSize()));
    painter.drawText(ctl::WinRect(fill.left() + 23, fill.top(), ctl::RightEdge(fill), ctl::BottomEdge(fill)),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText(item.index));
  } else {
    painter.drawText(fill, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     ShownText(item.index));
  }
}

void CTabCtrlEx::DrawTabBorder(QPainter& painter, const DrawItemInfo& item) {
  const QRect r = ItemRect(item.index);
  const int left = r.left(), top = r.top(), right = ctl::RightEdge(r), bottom = ctl::BottomEdge(r);
  if (item.index == currentIndex()) {
    const QColor edge(23, 122, 200);
    // The selected border lies outside the item: one pixel to each side and two rows up, into the
    // space ItemRect keeps free. It has no lower edge, so the tab stays open towards the page.
    ctl::FillSolid(painter, ctl::WinRect(left - 1, top - 2, left, bottom - 1), edge);
    ctl::FillSolid(painter, ctl::WinRect(left, top - 2, right, top - 1), edge);
    ctl::FillSolid(painter, ctl::WinRect(right, top - 2, right + 1, bottom - 1), edge);
  } else {
    const QColor edge = ctl::Darken(GetTabBackColor(false), 0.55);
    ctl::FillSolid(painter, ctl::WinRect(left, top, right, top + 1), edge);
    // These edges lie inside the item, unlike the selected ones, and stop 3 rows above its end,
    // clear of the page band.
    ctl::FillSolid(painter, ctl::WinRect(left, top, left + 1, bottom - 3), edge);
    ctl::FillSolid(painter, ctl::WinRect(right - 1, top, right, bottom - 3), edge);
  }
}

void CTabCtrlEx::DrawPageBorder(QPainter& painter, const QRect& page) {
  ctl::Draw3dRect(painter, ctl::WinRect(page.left(), page.top() - 2, ctl::RightEdge(page), page.top()),
             QColor(ctl::kEtchDarkColor), Qt::white);
}
