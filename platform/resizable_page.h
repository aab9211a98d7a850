// Resizable property pages: each control keeps its offsets to two anchor points, fractions of
// the page's width and height, as the page grows beyond its design size.
#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <vector>

#include "platform/property_sheet.h"

namespace tirn {

inline constexpr QPointF kAnchorTopLeft{0.0, 0.0};
inline constexpr QPointF kAnchorTopCentre{0.5, 0.0};
inline constexpr QPointF kAnchorTopRight{1.0, 0.0};
inline constexpr QPointF kAnchorBottomCentre{0.5, 1.0};
inline constexpr QPointF kAnchorBottomRight{1.0, 1.0};

class ResizablePage : public PropertyPage {
 public:
  // The page never gets smaller than its design size.
  ResizablePage(const QString& caption, QSize design_size, QWidget* parent = nullptr);

  // Places the control at its design rectangle. When the page is (dw, dh) larger than its design
  // size, the control's top left corner moves by (dw, dh) times `top_left` and its bottom right
  // corner by (dw, dh) times `bottom_right`.
  void AddAnchor(QWidget* control, const QRect& design, QPointF top_left, QPointF bottom_right);
  QSize design_size() const { return design_size_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Anchored {
    QWidget* control;
    QRect design;
    QPointF top_left;
    QPointF bottom_right;
  };
  QSize design_size_;
  std::vector<Anchored> anchored_;
};

}  // namespace tirn
