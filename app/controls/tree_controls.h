// Tree controls and their image lists: CTreeCtrlEx paints a solid or horizontal-gradient
// background through the white pixels of its own drawing, selects the item under a right click
// and inserts items with images and item data in one call; CTCImageList cuts a bitmap resource
// into square masked images. CMyTreeCtrl and CMyTreeListCtrl are kept for completeness.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QTreeWidget>
#include <cstdint>
#include <vector>

// Images cut from one bitmap resource; pixels of the mask colour are transparent.
class CTCImageList {
 public:
  // Every form returns false when the bitmap does not exist or no image fits into it. The list
  // holds as many images as fit the bitmap's width.
  bool CreateFromBitmap(int bitmap_id, int image_width, int image_height, const QColor& mask);
  // Square images as high as the bitmap; white or the given mask.
  bool CreateFromBitmap(int bitmap_id, const QColor& mask);
  bool CreateFromBitmap(int bitmap_id);
  // Square images of the given size; white or the given mask.
  bool CreateFromBitmap(int bitmap_id, int size);
  bool CreateFromBitmap(int bitmap_id, int size, const QColor& mask);
  bool CreateFromBitmap(int bitmap_id, int image_width, int image_height);
  // A named colour would silently pick the size form: spell it QColor(...).
  bool CreateFromBitmap(int, Qt::GlobalColor) = delete;
  bool CreateFromBitmap(int, int, Qt::GlobalColor) = delete;

  // An empty list of images of the size; Add appends an image (scaled to the size when it
  // differs) and returns its index.
  void Create(int image_width, int image_height);
  int Add(const QPixmap& image);

  int GetImageCount() const { return static_cast<int>(images_.size()); }
  QSize GetImageSize() const { return size_; }
  // The image of the index; a null pixmap outside the list.
  QPixmap GetImage(int index) const;
  // An icon of the image, with a second image for the selected state when it is given.
  QIcon GetIcon(int index, int selected_index = -1) const;

 private:
  std::vector<QPixmap> images_;
  QSize size_;
};

class CTreeCtrlEx : public QTreeWidget {
 public:
  explicit CTreeCtrlEx(QWidget* parent = nullptr);

  void SetGradientColors(const QColor& left, const QColor& right);
  // With either switch set the tree draws over its fill; the solid switch wins when both are set.
  void EnableGradientBackground(bool on);
  void EnableSolidBackground(bool on);
  void SetRightClickSelects(bool on) { right_click_selects_ = on; }
  // The colour behind the items.
  void SetBkColor(const QColor& color);
  // Images for InsertItemEx and InsertCheckItem, by index.
  void SetImageList(const CTCImageList& images) { images_ = images; }

  // A new item with text, item data, image and selected image under the parent (null: the top
  // level): after the parent's last child when `last` is set, before its first child otherwise.
  QTreeWidgetItem* InsertItemEx(const QString& text, uintptr_t data, int image, int selected_image,
                                QTreeWidgetItem* parent, bool last);
  // The same with image 0 and an unticked check box in front.
  QTreeWidgetItem* InsertCheckItem(const QString& text, uintptr_t data, QTreeWidgetItem* parent,
                                   bool last);
  // The item data of the selected item, 0 when no item is selected.
  uintptr_t GetSelectedItemData() const;
  static uintptr_t ItemData(const QTreeWidgetItem* item);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The item whose icon, check box or label is under the point, null elsewhere.
  QTreeWidgetItem* ItemContentAt(const QPoint& point) const;

 private:
  QTreeWidgetItem* Insert(QTreeWidgetItem* item, QTreeWidgetItem* parent, bool last);

  bool right_click_selects_ = true;
  bool solid_background_ = false;
  bool gradient_background_ = false;
  QColor gradient_left_;
  QColor gradient_right_;
  CTCImageList images_;
};

// A tree whose background is a light horizontal gradient; no window uses it.
class CMyTreeListCtrl : public QTreeWidget {
 public:
  explicit CMyTreeListCtrl(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A tree that only looks at its selected item's rectangle on clicks, selection changes and
// scrolling; no window uses it.
class CMyTreeCtrl : public QTreeWidget {
 public:
  explicit CMyTreeCtrl(QWidget* parent = nullptr);
  QRect selected_rect() const { return selected_rect_; }

 private:
  void ReadSelectedRect();
  QRect selected_rect_;
};
