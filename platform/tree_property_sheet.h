// Tree property sheets: the page captions form a tree on the left ("Track::SIFT" puts "SIFT"
// under "Track"), and the active page shows on the right under a caption bar in a page frame.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "platform/property_sheet.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tirn {

// The frame around the active page: its background and the page's caption bar. Sheets that want
// another look derive from it and draw both themselves.
class PropPageFrame : public QWidget {
 public:
  explicit PropPageFrame(QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  const QString& caption() const { return caption_; }
  // Where the caption bar is drawn, in the frame's coordinates.
  QRect CaptionRect() const;
  // Where the page goes: the frame below the caption bar.
  QRect PageRect() const;
  // The widget kept in the page rectangle (the sheet's page stack).
  void SetPageArea(QWidget* area);
  // Room for the caption bar and the page area's least size, so no page is cut.
  QSize minimumSizeHint() const override;

 protected:
  // A page that needs more room (its text fitted to the font) asks the sheet's layout again.
  bool event(QEvent* event) override;
  virtual void DrawBackground(QPainter& painter, const QRect& rect);
  virtual void DrawCaption(QPainter& painter, const QRect& rect, const QString& caption);
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString caption_;
  QWidget* page_area_ = nullptr;
};

class TreePropertySheet : public PropertySheet {
 public:
  explicit TreePropertySheet(const QString& caption, QWidget* parent = nullptr);

  // The width of the page tree and the least size of the whole sheet, in pixels.
  void SetTreeWidth(int width) { tree_width_ = width; }
  void SetMinimumSheetSize(QSize size) { minimum_size_ = size; }

  // Both exist once the sheet has been initialised.
  QTreeWidget* page_tree() const { return tree_; }
  PropPageFrame* page_frame() const { return frame_; }
  // The tree item of a page, null before initialisation.
  QTreeWidgetItem* TreeItemOfPage(int index) const;

 protected:
  // The frame the sheet shows its pages in; called once while the sheet initialises.
  virtual PropPageFrame* CreatePageFrame();
  // Builds the tree and the frame in place of the tab strip, then shows the first page.
  bool OnInitDialog() override;

 private:
  void BuildTree();
  void FollowActivePage(int index);

  QTreeWidget* tree_ = nullptr;
  PropPageFrame* frame_ = nullptr;
  std::vector<QTreeWidgetItem*> page_items_;
  int tree_width_ = 150;
  QSize minimum_size_;
  bool following_ = false;
};

}  // namespace tirn
