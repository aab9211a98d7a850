// Trees with painted backgrounds, right-click selection and one-call inserts; image lists cut
// from bitmap resources.
#include "app/controls/tree_controls.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"

namespace ctl = tirn::controls;

// Cuts bitmap strips into masked pixmaps and builds trees that show them as item icons. The
// shorter CreateFromBitmap forms fill in a size or mask and end in this one, which empties the
// list before loading, so a failed call leaves no images behind. CTreeCtrlEx reads its image list
// only while inserting, so SetImageList has to come before the inserts. Its colours and switches
// take effect in paintEvent, which lays the tree's own drawing over the fill.
bool CTCImageList::CreateFromBitmap(int bitmap_id, int image_width, int image_height,
                                    const QColor& mask) {
  images_.clear();
  size_ = QSize();
  const QImage bitmap = ctl::LoadBitmapResource(bitmap_id);
  if (bitmap.isNull() || image_width <= 0 || image_height <= 0) return false;
  // Only whole images count: a strip 70 pixels wide cut at 16 gives 70 / 16 = 4 images, and the
  // last 6 columns are dropped.
  const int count = bitmap.width() / image_width;
  if (count <= 0) return false;
  const QImage colors = bitmap.convertToFormat(QImage::Format_ARGB32);
  const QRgb masked = mask.rgb();
  for (int i = 0; i < count; ++i) {
    QImage image(image_width, image_height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < std::min(image_height, colors.height()); ++y) {
      for (int x = 0; x < image_width; ++x) {
        // The source's alpha is overwritten with opaque and the comparison covers the colour bits
        // alone, so a pixel ends up fully opaque or, on an exact match with the mask, transparent.
        const QRgb pixel = colors.pixel(i * image_width + x, y) | 0xFF000000u;
        if ((pixel & 0xFFFFFFu) != (masked & 0xFFFFFFu)) image.setPixel(x, y, pixel);
      }
    }
    images_.push_back(QPixmap::fromImage(image));
  }
  size_ = QSize(image_width, image_height);
  return true;
}

bool CTCImageList::CreateFromBitmap(int bitmap_id, const QColor& mask) {
  // A bitmap that fails to load has height 0, which the full form turns down with false.
  const int height = ctl::LoadBitmapResource(bitmap_id).height();
  return CreateFromBitmap(bitmap_id, height, height, mask);
}

bool CTCImageList::CreateFromBitmap(int bitmap_id) { return CreateFromBitmap(bitmap_id, QColor(Qt::white)); }

bool CTCImageList::CreateFromBitmap(int bitmap_id, int size) {
  return CreateFromBitmap(bitmap_id, size, size, QColor(Qt::white));
}

bool CTCImageList::CreateFromBitmap(int bitmap_id, int size, const QColor& mask) {
  return CreateFromBitmap(bitmap_id, size, size, mask);
}

bool CTCImageList::CreateFromBitmap(int bitmap_id, int image_width, int image_height) {
  return CreateFromBitmap(bitmap_id, image_width, image_height, QColor(Qt::white));
}

void CTCImageList::Create(int image_width, int image_height) {
  images_.clear();
  size_ = QSize(image_width, image_height);
}

int CTCImageList::Add(const QPixmap& image) {
  // The aspect ratio is not kept: in a 16 x 16 list, a 32 x 16 image is squeezed to half its
  // width.
  images_.push_back(image.size() == size_ ? image
                                          : image.scaled(size_, Qt::IgnoreAspectRatio,
                                                         Qt::FastTransformation));
  return GetImageCount() - 1;
}

QPixmap CTCImageList::GetImage(int index) const {
  if (index < 0 || index >= GetImageCount()) return QPixmap();
  return images_[static_cast<size_t>(index)];
}

QIcon CTCImageList::GetIcon(int index, int selected_index) const {
  QIcon icon;
  const QPixmap normal = GetImage(index);
  if (normal.isNull()) return icon;
  icon.addPixmap(normal, QIcon::Normal);
  const QPixmap selected = GetImage(selected_index);
  // Without a second image, as with the default index -1, QIcon derives the selected look from the
  // normal one.
  if (!selected.isNull()) icon.addPixmap(selected, QIcon::Selected);
  return icon;
}

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent)
    : QTreeWidget(parent), gradient_left_(Qt::white), gradient_right_(160, 213, 250) {
  setHeaderHidden(true);
  setColumnCount(1);
  // Every row shows its whole text: the column is as wide as its widest row, and a tree narrower
  // than that scrolls sideways instead of cutting the text short.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void CTreeCtrlEx::SetGradientColors(const QColor& left, const QColor& right) {
  gradient_left_ = left;
  gradient_right_ = right;
  viewport()->update();
}

void CTreeCtrlEx::EnableGradientBackground(bool on) {
  gradient_background_ = on;
  viewport()->update();
}

void CTreeCtrlEx::SetBkColor(const QColor& color) {
  QPalette colors = palette();
  colors.setColor(QPalette::Base, color);
  setPalette(colors);
}

void CTreeCtrlEx::EnableSolidBackground(bool on) {
  solid_background_ = on;
  viewport()->update();
}

// Hands the item to its parent item or to the tree, which owns and deletes it from then on.
QTreeWidgetItem* CTreeCtrlEx::Insert(QTreeWidgetItem* item, QTreeWidgetItem* parent, bool last) {
  if (parent != nullptr) {
    last ? parent->addChild(item) : parent->insertChild(0, item);
  } else {
    last ? addTopLevelItem(item) : insertTopLevelItem(0, item);
  }
  return item;
}

QTreeWidgetItem* CTreeCtrlEx::InsertItemEx(const QString& text, uintptr_t data, int image,
                                           int selected_image, QTreeWidgetItem* parent,
                                           bool last) {
  auto* item = new QTreeWidgetItem();
  item->setText(0, text);
  item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(data));
  // The icon is made once, here, so a later SetImageList does not change items already in the
  // tree; an index outside the list gives an empty icon.
  item->setIcon(0, images_.GetIcon(image, selected_image));
  return Insert(item, parent, last);
}

QTreeWidgetItem* CTreeCtrlEx::InsertCheckItem(const QString& text, uintptr_t data,
                                              QTreeWidgetItem* parent, bool last) {
  QTreeWidgetItem* item = InsertItemEx(text, data, 0, 0, parent, last);
  // Setting a state is what makes the box appear, and ItemContentAt tests the same role to add the
  // box's width.
  item->setCheckState(0, Qt::Unchecked);
  return item;
}

uintptr_t CTreeCtrlEx::ItemData(const QTreeWidgetItem* item) {
  return item ? static_cast<uintptr_t>(item->data(0, Qt::UserRole).value<quintptr>()) : 0;
}

uintptr_t CTreeCtrlEx::GetSelectedItemData() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? 0 : ItemData(selected.front());
}

void CTreeCtrlEx::paintEvent(QPaintEvent* event) {
  if (!solid_background_ && !gradient_background_) {
    QTreeWidget::paintEvent(event);
    return;
  }
  // The tree draws itself on white off screen; every pure white pixel of that picture, item
  // icons included, then shows the fill.
  executeDelayedItemsLayout();
  const QSize size = viewport()->size();
  // RGB32 keeps a pixel as 0xffRRGGBB, the layout of QRgb, so the loops below can compare and copy
  // whole values.
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    // Calling drawTree directly skips the base class's paintEvent, which is why the pending item
    // layout had to be carried out above.
    drawTree(&painter, QRegion(picture.rect()));
  }
  QImage composed(size, QImage::Format_RGB32);
  {
    QPainter painter(&composed);
    if (solid_background_) {
      painter.fillRect(composed.rect(), palette().color(QPalette::Base));
    } else {
      ctl::FillGradient(painter, composed.rect(), gradient_left_, gradient_right_, Qt::Horizontal);
    }
  }
  const QRgb white = qRgb(255, 255, 255);
  for (int y = 0; y < size.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(composed.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      // The match is exact: a pixel of 254, 255, 255 covers the fill, while 255, 255, 255 lets it
      // show.
      if (from[x] != white) to[x] = from[x];
    }
  }
  QPainter(viewport()).drawImage(0, 0, composed);
}

void CTreeCtrlEx::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // The gradient spans the visible width, so it is drawn anew at every size.
  if (gradient_background_) viewport()->update();
}

// Adds up the widths of the drawn parts, since the item's rectangle can reach past its text. A 40
// pixel label with a 16 pixel icon gives 40 + 6 + 16 + 4 = 66, so offsets 0 to 65 from the cell's
// left edge hit and 66 misses.
QTreeWidgetItem* CTreeCtrlEx::ItemContentAt(const QPoint& point) const {
  QTreeWidgetItem* item = itemAt(point);
  if (item == nullptr) return nullptr;
  const QRect cell = visualItemRect(item);
  int content = QFontMetrics(font()).horizontalAdvance(item->text(0)) + 6;
  if (!item->icon(0).isNull()) content += iconSize().width() + 4;
  if (item->data(0, Qt::CheckStateRole).isValid()) {
    content += style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
  }
  return point.x() >= cell.left() && point.x() < cell.left() + content ? item : nullptr;
}

void CTreeCtrlEx::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton || !right_click_selects_) {
    QTreeWidget::mousePressEvent(event);
    return;
  }
  // The press is not passed to the base class, so a right click beside the items leaves the
  // current item as it was.
  if (QTreeWidgetItem* item = ItemContentAt(event->position().toPoint())) setCurrentItem(item);
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

CMyTreeListCtrl::CMyTreeListCtrl(QWidget* parent) : QTreeWidget(parent) {
  QPalette colors = palette();
  colors.setColor(QPalette::Base, Qt::transparent);
  setPalette(colors);
}

void CMyTreeListCtrl::paintEvent(QPaintEvent* event) {
  {
    // This painter must end with its block: the base class opens its own on the same viewport, and
    // two cannot be active at once.
    QPainter painter(viewport());
    ctl::FillGradient(painter, viewport()->rect(), QColor(210, 206, 197), QColor(245, 245, 243),
                 Qt::Horizontal);
  }
  QTreeWidget::paintEvent(event);
}

CMyTreeCtrl::CMyTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  connect(this, &QTreeWidget::itemClicked, this, [this] { ReadSelectedRect(); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { ReadSelectedRect(); });
  // Scrolling moves the selected row without any selection signal, so the stored rectangle has to
  // be read again.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ReadSelectedRect(); });
}

void CMyTreeCtrl::ReadSelectedRect() {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  // An empty selection stores a null rectangle; with several items selected, the first in the list
  // counts.
  selected_rect_ = selected.isEmpty() ? QRect() : visualItemRect(selected.front());
}
