// Tool bar with images from three bitmap strips.
#include "app/controls/tool_bar_ex.h"

#include <QActionEvent>
#include <QIcon>
#include <QToolButton>

// Gives the buttons of a fixed tool bar their icons from three parallel image lists, matched by
// position with separators left out. SetImageLists fills the lists; ApplyImages rebuilds the
// icons, again whenever an action is added, since an insertion renumbers the later buttons.
CToolBarEx::CToolBarEx(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
}

bool CToolBarEx::SetImageLists(int image_size, const QColor& mask, int normal_bitmap,
                               int hot_bitmap, int disabled_bitmap) {
  // Loading into locals first leaves the old lists, sizes and icons untouched when a strip fails.
  CTCImageList normal, hot, disabled;
  if (!normal.CreateFromBitmap(normal_bitmap, mask) || !hot.CreateFromBitmap(hot_bitmap, mask) ||
      !disabled.CreateFromBitmap(disabled_bitmap, mask)) {
    return false;
  }
  normal_ = normal;
  hot_ = hot;
  disabled_ = disabled;
  button_size_ = QSize(image_size + 7, image_size + 6);
  setIconSize(QSize(image_size, image_size));
  ApplyImages();
  return true;
}

void CToolBarEx::ApplyImages() {
  if (button_size_.isEmpty()) return;
  int image = 0;
  for (QAction* action : actions()) {
    if (action->isSeparator()) continue;
    QIcon icon;
    icon.addPixmap(normal_.GetImage(image), QIcon::Normal);
    icon.addPixmap(hot_.GetImage(image), QIcon::Active);
    icon.addPixmap(disabled_.GetImage(image), QIcon::Disabled);
    action->setIcon(icon);
    if (QWidget* button = widgetForAction(action)) button->setFixedSize(button_size_);
    ++image;
  }
}

void CToolBarEx::actionEvent(QActionEvent* event) {
  // The base class runs first because it makes the button that widgetForAction looks up in
  // ApplyImages.
  QToolBar::actionEvent(event);
  // Buttons added after the images were set take theirs too.
  if (event->type() == QEvent::ActionAdded) ApplyImages();
}
