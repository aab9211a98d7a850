// The camera graph's parameter tree and its selection of leaves.
#include "views/track_graph_tree.h"

#include <QMouseEvent>
#include <algorithm>

#include "app/controls/bitmap_resources.h"
#include "platform/string_table.h"

namespace {

// Shows the camera parameters as a tree and keeps its own list of selected leaves, separate from
// the selection Qt's view would keep. BuildTree fills the tree through AddItem, which ties a
// record of parameter bits and axis to each item. A left click reaches ToggleItem or
// ClearSelection and SelectItem, which change selected_ and the items' highlighting together, and
// then repaints the listeners. GetSelectedFlags turns the selection into one bit mask through the
// records. Until BuildTree has run, root_ is null and there is nothing to select.
constexpr int kStringCameraParameters = 32973;
constexpr int kStringTranslation = 32974;
constexpr int kStringRotation = 32975;
constexpr int kStringFocal = 32976;
constexpr int kStringTranslationAxes = 32977;  // X, Y, Z
constexpr int kStringRotationAxes = 32980;     // X, Y, Z

}  // namespace

CTrackGraphTreeWnd::CTrackGraphTreeWnd(QWidget* parent) : CTreeCtrlEx(parent) {
  setHeaderHidden(true);
  // The tree keeps its own selection of leaves; the view's selection would follow every click.
  setSelectionMode(QAbstractItemView::NoSelection);
  // Double clicks are expanded by mouseDoubleClickEvent, so the built-in toggling stays off.
  setExpandsOnDoubleClick(false);
  SetRightClickSelects(false);
  image_list_.CreateFromBitmap(tirn::controls::kBitmapGraphParameters, 16, QColor(Qt::white));
  SetImageList(image_list_);
}

CTrackGraphTreeWnd::~CTrackGraphTreeWnd() = default;

// The item carries the bare address of its record while records_ owns it. Each record is allocated
// separately, so its address stays valid when the vector grows.
QTreeWidgetItem* CTrackGraphTreeWnd::AddItem(int string_id, int bits, int axis, int image,
                                             QTreeWidgetItem* parent) {
  auto record = std::make_unique<ItemRecord>();
  record->bits = bits;
  record->axis = axis;
  QTreeWidgetItem* item =
      InsertItemEx(QString::fromStdString(tirn::LoadResString(string_id)),
                   reinterpret_cast<uintptr_t>(record.get()), image, image, parent, false);
  record->item = item;
  records_.push_back(std::move(record));
  return item;
}

void CTrackGraphTreeWnd::BuildTree() {
  // selected_ points at items that clear() deletes, so it is emptied first. The records go last,
  // after the items that refer to them.
  selected_.clear();
  clear();
  records_.clear();
  // Each item goes first under its parent, so the groups are added bottom up.
  root_ = AddItem(kStringCameraParameters, 255, 0, 0, nullptr);
  // Focal is a leaf, yet its axis is -1 like that of the groups, so the axis alone does not tell a
  // leaf from a group.
  AddItem(kStringFocal, 64, -1, 9, root_);
  QTreeWidgetItem* rotation = AddItem(kStringRotation, 56, -1, 5, root_);
  for (int axis = 2; axis >= 0; --axis) {
    // X, Y and Z get the bits 8, 16 and 32, which together make the 56 of the group. Z is added
    // first so that X ends up on top.
    AddItem(kStringRotationAxes + axis, 8 << axis, axis, 6 + axis, rotation);
  }
  QTreeWidgetItem* translation = AddItem(kStringTranslation, 7, -1, 1, root_);
  for (int axis = 2; axis >= 0; --axis) {
    AddItem(kStringTranslationAxes + axis, 1 << axis, axis, 2 + axis, translation);
  }
  // The first child is the X axis with bit 1, so GetSelectedFlags answers 1 right after a build.
  SelectItem(translation->child(0));
  root_->setExpanded(true);
  translation->setExpanded(true);
  rotation->setExpanded(true);
  setCurrentItem(root_);
}

const CTrackGraphTreeWnd::ItemRecord* CTrackGraphTreeWnd::RecordOf(
    const QTreeWidgetItem* item) const {
  return reinterpret_cast<const ItemRecord*>(ItemData(item));
}

bool CTrackGraphTreeWnd::IsSelected(const QTreeWidgetItem* item) const {
  return std::find(selected_.begin(), selected_.end(), item) != selected_.end();
}

void CTrackGraphTreeWnd::Mark(QTreeWidgetItem* item, bool on) {
  QFont font = item->font(0);
  font.setBold(on);
  item->setFont(0, font);
  // An empty brush drops the item's own colour and lets the view's default show again.
  item->setBackground(0, on ? palette().brush(QPalette::Highlight) : QBrush());
  item->setForeground(0, on ? palette().brush(QPalette::HighlightedText) : QBrush());
}

// Recurses down to the leaves, so selected_ never holds a group. The check for a leaf already
// selected keeps duplicates out.
void CTrackGraphTreeWnd::SelectItem(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  if (item->childCount() == 0) {
    if (IsSelected(item)) return;
    Mark(item, true);
    selected_.push_back(item);
    return;
  }
  for (int i = 0; i < item->childCount(); ++i) SelectItem(item->child(i));
}

// A group is never found in selected_, so toggling one adds its missing leaves and never removes
// any.
void CTrackGraphTreeWnd::ToggleItem(QTreeWidgetItem* item) {
  const auto it = std::find(selected_.begin(), selected_.end(), item);
  if (it == selected_.end()) {
    SelectItem(item);
    return;
  }
  Mark(item, false);
  selected_.erase(it);
}

void CTrackGraphTreeWnd::ClearSelection() {
  for (QTreeWidgetItem* item : selected_) Mark(item, false);
  selected_.clear();
}

int CTrackGraphTreeWnd::GetSelectedFlags() const {
  int flags = 0;
  // With translation X (1) and rotation Y (16) selected the result is 17; the whole translation
  // group gives 7.
  for (const QTreeWidgetItem* item : selected_) {
    if (const ItemRecord* record = RecordOf(item)) flags |= record->bits;
  }
  return flags;
}

// An empty path answers the root. A label that is not found makes item null, and the loop
// condition keeps it null for the remaining labels.
QTreeWidgetItem* CTrackGraphTreeWnd::FindItem(const std::vector<QString>& path) const {
  QTreeWidgetItem* item = root_;
  for (const QString& label : path) {
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; item != nullptr && i < item->childCount() && found == nullptr; ++i) {
      if (item->child(i)->text(0) == label) found = item->child(i);
    }
    item = found;
  }
  return item;
}

void CTrackGraphTreeWnd::RepaintListeners() {
  if (!repaint_listeners_) return;
  for (QWidget* window : listeners_) window->repaint();
}

// A click on the root takes the focus and repaints the listeners but leaves the selection as it
// is; so does a click with Shift alone.
void CTrackGraphTreeWnd::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item =
      event->button() == Qt::LeftButton ? ItemContentAt(event->position().toPoint()) : nullptr;
  if (item == nullptr) {
    CTreeCtrlEx::mousePressEvent(event);  // expand buttons
    return;
  }
  setFocus(Qt::MouseFocusReason);
  if (item != root_) {
    const Qt::KeyboardModifiers keys = event->modifiers();
    // Ctrl is tested first, so Ctrl with Shift toggles as Ctrl alone does.
    if (keys & Qt::ControlModifier) {
      ToggleItem(item);
    } else if (!(keys & Qt::ShiftModifier)) {
      ClearSelection();
      SelectItem(item);
    }
  }
  RepaintListeners();
  event->accept();
}

void CTrackGraphTreeWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  if (QTreeWidgetItem* item = ItemContentAt(event->position().toPoint())) {
    item->setExpanded(!item->isExpanded());
    event->accept();
    return;
  }
  CTreeCtrlEx::mouseDoubleClickEvent(event);
}
