// Resizable property pages.
#include "platform/resizable_page.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace tirn {

namespace {

// The width a control's text needs in its font, or 0 for controls whose content is not a fixed
// caption (edits, lists, pictures).
int TextWidthNeeded(const QWidget& control) {
  // Zero tells FitDesignToText that the control makes no demand. A wrapped label counts as such
  // because it can take more lines instead of more width.
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    if (label->text().isEmpty() || label->wordWrap()) return 0;
    return label->minimumSizeHint().width();
  }
  // Push buttons, check boxes and radio buttons all derive from QAbstractButton; their size hint
  // also counts the frame or indicator around the text.
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    if (button->text().isEmpty()) return 0;
    return button->minimumSizeHint().width();
  }
  return 0;
}

// A box's text starts two pixels inside its frame and ends two pixels before it.
constexpr int kBoxTextMarginsPx = 4;

// Left edges that are equal in the design stay equal after rounding, which keeps columns aligned:
// at a stretch of 1.25, 10 becomes 12.5 and then 13.
int Stretched(int x, double stretch) { return static_cast<int>(std::lround(x * stretch)); }
// A right edge rounds up, so that a control is never narrower than its stretched width.
int StretchedRight(int x, double stretch) { return static_cast<int>(std::ceil(x * stretch)); }

}  // namespace

// Until a fit has run the stretch is 1, so the fitted size starts out equal to the design size.
ResizablePage::ResizablePage(const QString& caption, QSize design_size, QWidget* parent)
    : PropertyPage(caption, parent), design_size_(design_size), fitted_size_(design_size) {
  setMinimumSize(design_size);
}

void ResizablePage::AddAnchor(QWidget* control, const QRect& design, QPointF top_left,
                              QPointF bottom_right) {
  // Uses the stretch of the last fit, so a control added later lines up with those already placed.
  // With a stretch of 1.5, left 10 and width 41 give a left edge of 15 and a right edge of 76.5,
  // rounded up to 77, hence a width of 62. The right edge is left plus width because
  // QRect::right() is one less.
  const QRect fitted(Stretched(design.left(), text_stretch_), design.top(),
                     StretchedRight(design.left() + design.width(), text_stretch_) -
                         Stretched(design.left(), text_stretch_),
                     design.height());
  control->setGeometry(fitted);
  anchored_.push_back({control, design, fitted, top_left, bottom_right, {}, nullptr});
}

void ResizablePage::FitDesignToText() {
  // Starting at 1 means the design can widen but not shrink below its drawn size. The largest
  // ratio wins: a caption needing 90 pixels in a 60-pixel rectangle stretches the whole page by
  // 1.5.
  double stretch = 1.0;
  for (const Anchored& a : anchored_) {
    int needed = TextWidthNeeded(*a.control);
    for (const QString& sample : a.samples) {
      needed = std::max(needed, QFontMetrics(a.control->font()).horizontalAdvance(sample) +
                                    kBoxTextMarginsPx);
    }
    if (needed > 0 && a.design.width() > 0) {
      stretch = std::max(stretch, static_cast<double>(needed) / a.design.width());
    }
  }
  text_stretch_ = stretch;
  // Each fit starts from the design rectangles, not from the fitted ones, so repeated runs do not
  // multiply their stretches.
  for (Anchored& a : anchored_) {
    const int left = Stretched(a.design.left(), stretch);
    a.fitted = QRect(left, a.design.top(),
                     StretchedRight(a.design.left() + a.design.width(), stretch) - left,
                     a.design.height());
  }
  fitted_size_ = QSize(StretchedRight(design_size_.width(), stretch), design_size_.height());
  // MinimumForContents reads the fitted rectangles and fitted_size_, so both must be up to date
  // here. The controls are placed explicitly because a new minimum need not resize the page, and
  // then no resize event would follow.
  setMinimumSize(MinimumForContents());
  PlaceControls();
}

QSize ResizablePage::MinimumForContents() const {
  QSize minimum = fitted_size_;
  for (const Anchored& a : anchored_) {
    if (a.content == nullptr) continue;
    // An explicitly set minimum is not part of the size hint, so the larger of the two counts in
    // each direction.
    const QSize needed = a.content->minimumSizeHint().expandedTo(a.content->minimumSize());
    // The control grows by this share of what the page grows.
    const double share_x = a.bottom_right.x() - a.top_left.x();
    const double share_y = a.bottom_right.y() - a.top_left.y();
    // The missing width is divided by the control's share of the growth: a control fitted at 100
    // that needs 150 and has a share of 0.5 asks for 50 / 0.5 = 100 more, so a page fitted at 400
    // must be at least 500 wide. A control with no share cannot grow with the page and is passed
    // over, which also avoids dividing by zero.
    if (needed.width() > a.fitted.width() && share_x > 0.0) {
      minimum.setWidth(std::max(
          minimum.width(),
          fitted_size_.width() +
              static_cast<int>(std::ceil((needed.width() - a.fitted.width()) / share_x))));
    }
    if (needed.height() > a.fitted.height() && share_y > 0.0) {
      minimum.setHeight(std::max(
          minimum.height(),
          fitted_size_.height() +
              static_cast<int>(std::ceil((needed.height() - a.fitted.height()) / share_y))));
    }
  }
  return minimum;
}

void ResizablePage::SetShownOver(QWidget* control, QWidget* content) {
  // The control must have been added with AddAnchor before, otherwise no entry matches. Null
  // content withdraws an earlier demand.
  for (Anchored& a : anchored_) {
    if (a.control == control) a.content = content;
  }
  setMinimumSize(MinimumForContents());
}

void ResizablePage::SetSampleTexts(QWidget* control, const QStringList& samples) {
  for (Anchored& a : anchored_) {
    if (a.control == control) a.samples = samples;
  }
  // The page may have been polished while its controls were being made.
  if (testAttribute(Qt::WA_WState_Polished)) FitDesignToText();
}

bool ResizablePage::event(QEvent* event) {
  const bool handled = PropertyPage::event(event);
  if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange) FitDesignToText();
  // A widget laid over a control was polished after the page, or its minimum changed.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest) {
    const QSize minimum = MinimumForContents();
    // The minimum is touched only when it differs, so a run of layout requests with nothing new
    // changes no geometry.
    if (minimum != minimumSize()) setMinimumSize(minimum);
  }
  return handled;
}

void ResizablePage::resizeEvent(QResizeEvent* event) {
  PropertyPage::resizeEvent(event);
  PlaceControls();
}

void ResizablePage::PlaceControls() {
  // Growth is measured from the fitted size, because the fitted rectangles already contain the
  // text stretch.
  const double extra_w = width() - fitted_size_.width();
  const double extra_h = height() - fitted_size_.height();
  for (const Anchored& a : anchored_) {
    // Each edge moves by its own fraction of the growth, cut to whole pixels. With 101 extra
    // pixels and horizontal anchors 0.5 and 1.0, a control fitted at left 200 and width 100 gets
    // left 250 and right 401, so it is 151 wide. Edges that share an anchor fraction move equally,
    // which keeps the gaps between neighbours.
    const int left = a.fitted.left() + static_cast<int>(extra_w * a.top_left.x());
    const int top = a.fitted.top() + static_cast<int>(extra_h * a.top_left.y());
    const int right =
        a.fitted.left() + a.fitted.width() + static_cast<int>(extra_w * a.bottom_right.x());
    const int bottom =
        a.fitted.top() + a.fitted.height() + static_cast<int>(extra_h * a.bottom_right.y());
    a.control->setGeometry(QRect(left, top, right - left, bottom - top));
  }
}

}  // namespace tirn
