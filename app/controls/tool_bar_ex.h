// CToolBarEx, a tool bar whose normal, hot and disabled button images come from three bitmap
// strips, one square image per button in button order (separators take none).
//
// Its commands are built and updated through the platform's CommandWidgets, whose root target
// is the bar's owner: the owner window's update handlers decide the buttons' states.
#pragma once

#include <QColor>
#include <QToolBar>

#include "app/controls/tree_controls.h"

class CToolBarEx : public QToolBar {
 public:
  explicit CToolBarEx(QWidget* parent = nullptr);

  // Cuts the three strips into square images as high as each bitmap, masked by the colour, and
  // gives every button its images; buttons become (size + 7) x (size + 6) with size x size
  // images. False when a strip cannot be loaded (the buttons keep what they had).
  bool SetImageLists(int image_size, const QColor& mask, int normal_bitmap, int hot_bitmap,
                     int disabled_bitmap);
  const CTCImageList& normal_images() const { return normal_; }
  const CTCImageList& hot_images() const { return hot_; }
  const CTCImageList& disabled_images() const { return disabled_; }

 protected:
  void actionEvent(QActionEvent* event) override;

 private:
  void ApplyImages();

  CTCImageList normal_;
  CTCImageList hot_;
  CTCImageList disabled_;
  QSize button_size_;
};
