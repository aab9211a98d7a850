// Resizable property pages: each control keeps its offsets to two anchor points, fractions of
// the page's width and height, as the page grows beyond its design size.
#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QStringList>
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
  // The design size, widened for the page's font (see FitDesignToText).
  QSize design_size() const { return fitted_size_; }

  // The design rectangles were drawn for a small font: where a label's or a button's text needs
  // more width in the font the page has than its rectangle gives, the whole design is stretched
  // horizontally (positions and widths alike, so rows stay aligned) until every text fits, and
  // the page's minimum width grows with it. Runs when the page is polished and when its font
  // changes; callable again after texts change.
  void FitDesignToText();
  // How much FitDesignToText stretched the design (1 when every text fitted).
  double text_stretch() const { return text_stretch_; }
  // The texts a box of the page may show (status words): the fit makes room for the widest.
  void SetSampleTexts(QWidget* control, const QStringList& samples);
  // A widget laid over an anchored control (a nested sheet over its placeholder): the page's
  // minimum grows until the control is at least as large as the widget's minimum.
  void SetShownOver(QWidget* control, QWidget* content);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Anchored {
    QWidget* control;
    QRect design;
    QRect fitted;  // design stretched by text_stretch_
    QPointF top_left;
    QPointF bottom_right;
    QStringList samples;  // what the control may show, when it is not a caption
    QWidget* content;     // laid over the control, or null
  };
  void PlaceControls();
  // The design size, grown where a widget laid over a control needs more room.
  QSize MinimumForContents() const;

  QSize design_size_;
  QSize fitted_size_;
  double text_stretch_ = 1.0;
  std::vector<Anchored> anchored_;
};

}  // namespace tirn
