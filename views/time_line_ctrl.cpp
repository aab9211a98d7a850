// The time line: ruler, track rows, overview strip and range knob, and seeking by mouse.
#include "views/time_line_ctrl.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "platform/win_app.h"
#include "views/command_tree_wnd.h"
#include "views/play_control.h"

namespace {

namespace ctl = tirn::controls;

const QColor kTickColor(0, 64, 137);
const QColor kCursorColor(0, 41, 91);
const QColor kSeparatorGrey(128, 128, 128);
const QColor kRowOutline(0, 0, 255);
const QColor kRowSelection(119, 143, 173);
const QColor kSpanFill(0, 255, 0);
constexpr int kMinTickSpacingPx = 20;

// The smallest power of two of frames that spans at least 20 pixels; 1 without a scale.
int TickStep(double pixels_per_frame) {
  // The negated test catches NaN as well as the zero scale of an empty range, for which the loop
  // below would run up to its cap.
  if (!(pixels_per_frame > 0.0)) return 1;
  // At 16 pixels a frame one doubling is enough: 2 frames span 32 pixels. At 0.5 pixels a frame
  // the step becomes 64, as 32 frames would span just 16 pixels. The cap at 2^30 prevents a
  // further doubling, which would overflow int.
  int step = 1;
  while (step * pixels_per_frame < kMinTickSpacingPx && step < (1 << 30)) step *= 2;
  return step;
}

// Truncating log10 and adding one counts the digits: 99 gives 2, 100 gives 3. Zero and negative
// numbers, which have no finite logarithm, count as one digit.
int DecimalDigits(int n) { return n <= 0 ? 1 : static_cast<int>(std::log10(n)) + 1; }

// A line from (x1, y1) towards (x2, y2) without its last point, as the window system draws.
void LineTo(QPainter& painter, int x1, int y1, int x2, int y2) {
  // drawLine paints both end points, so a line of no length has to be dropped here or it would
  // leave a dot.
  if (x1 == x2 && y1 == y2) return;
  // Stepping the end back by one in the line's direction leaves out the last point: a line from x
  // 0 to w ends on pixel w - 1.
  const int sx = x2 > x1 ? 1 : (x2 < x1 ? -1 : 0);
  const int sy = y2 > y1 ? 1 : (y2 < y1 ? -1 : 0);
  painter.drawLine(x1, y1, x2 - sx, y2 - sy);
}

// A rectangle from (left, top) to (right, bottom), the right and bottom edges outside it:
// a one-pixel outline around the fill.
void FramedRect(QPainter& painter, int left, int top, int right, int bottom, const QColor& outline,
                const QColor& fill) {
  // Empty and inverted rectangles draw nothing. The fill goes first because it covers the whole
  // rectangle and would hide the outline.
  if (right <= left || bottom <= top) return;
  painter.fillRect(ctl::WinRect(left, top, right, bottom), fill);
  ctl::FrameRect(painter, ctl::WinRect(left, top, right, bottom), outline);
}

// The cursor head with its grey background made transparent, built once.
const QPixmap& CursorHead() {
  static const QPixmap head = [] {
    QPixmap pixmap = QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kBitmapTimeLineCursor));
    if (!pixmap.isNull()) {
      pixmap.setMask(pixmap.createMaskFromColor(QColor(ctl::kTimeLineCursorMaskColor)));
    }
    return pixmap;
  }();
  return head;
}

}  // namespace

CTimeLineCtrl::CTimeLineCtrl(QWidget* parent) : QWidget(parent) {
  // The whole picture is painted each time: nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  tirn::RegisterNamedWindow("TimelineBar", this);
}

CTimeLineCtrl::~CTimeLineCtrl() = default;

// repaint() paints before it returns, unlike update(), so the picture keeps up with a drag. A
// hidden control is skipped and catches up with its next paint.
void CTimeLineCtrl::RepaintNow() {
  if (isVisible()) repaint();
}

void CTimeLineCtrl::SetFrameCount(int count) {
  // A call from another thread is handed over whole and ends here, so the fields below change on
  // the GUI thread, where painting reads them.
  if (!tirn::IsGuiThread()) {
    tirn::CallOnGuiThread([this, count] { SetFrameCount(count); });
    return;
  }
  // The range and the cursor are reset together with the count: a range kept from a longer
  // sequence would reach past the new end.
  frame_count_ = count;
  visible_length_ = count;
  visible_start_ = 0;
  current_frame_ = 0;
  RepaintNow();
  emit frameCountShown(count);
}

void CTimeLineCtrl::SetCurrentFrame(int frame) {
  if (!tirn::IsGuiThread()) {
    tirn::CallOnGuiThread([this, frame] { SetCurrentFrame(frame); });
    return;
  }
  current_frame_ = frame;
  // Painted with the frame's other changes: a repaint of its own would compose the whole window
  // (the OpenGL view included) once more for every frame of playback.
  update();
  emit currentFrameShown(frame);
}

void CTimeLineCtrl::UpdateScales() {
  const double w = width();
  // An empty range gives scale 0 instead of a division by zero; TickStep turns that into 1, which
  // keeps the modulo tests in DrawTicks valid. With 1000 pixels, 250 frames and 50 of them
  // visible, the ruler has 20 pixels a frame and the overview 4.
  ruler_scale_ = visible_length_ > 0 ? w / visible_length_ : 0.0;
  overview_scale_ = frame_count_ > 0 ? w / frame_count_ : 0.0;
}

int CTimeLineCtrl::RulerTickStep() const { return TickStep(ruler_scale_); }
int CTimeLineCtrl::OverviewTickStep() const { return TickStep(overview_scale_); }

void CTimeLineCtrl::Seek(int frame) {
  // The mouse handlers set current_frame_ before they call this, so the cursor moves even without
  // a play control.
  if (play_ != nullptr) play_->SetCurrentFrame(frame);
}

std::vector<std::pair<int, int>> CTimeLineCtrl::TrackSpans(const MatchSet& track) {
  std::vector<int> frames;
  frames.reserve(static_cast<size_t>(std::max(0, track.GetObservationCount())));
  for (int k = 0; k < track.GetObservationCount(); ++k) {
    frames.push_back(track.GetObservation(k)->frame);
  }
  std::sort(frames.begin(), frames.end());
  std::vector<std::pair<int, int>> spans;
  for (int frame : frames) {
    // Frames 7, 3, 4, 4, 9 are sorted to 3, 4, 4, 7, 9 and give (3, 4), (7, 7), (9, 9). The
    // equality test absorbs the repeated 4, which would otherwise open a second span.
    if (!spans.empty() && (frame == spans.back().second || frame == spans.back().second + 1)) {
      spans.back().second = frame;
    } else {
      spans.emplace_back(frame, frame);
    }
  }
  return spans;
}

// --- painting ---

void CTimeLineCtrl::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QImage picture(size(), QImage::Format_RGB32);
  {
    // The inner block ends the painter before the image is shared with cache_ and drawn on the
    // widget.
    QPainter painter(&picture);
    DrawPicture(painter);
  }
  // Replaced after the drawing, not before: DrawPicture may still copy the track rows out of the
  // previous picture.
  cache_ = picture;
  QPainter(this).drawImage(0, 0, picture);
}

void CTimeLineCtrl::DrawPicture(QPainter& painter) {
  // Comes first, as the ticks, rows, knob and cursor all turn frames into pixels with these two
  // scales.
  UpdateScales();
  const int w = width();
  const int h = height();
  ctl::FillGradient(painter, rect(), QColor(245, 245, 243), QColor(210, 206, 197), Qt::Vertical);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(12);
  painter.setFont(font);

  {
    // The rows lie between the ruler and the overview strip. While the processing worker has
    // the model, the rows of the last picture stay.
    painter.save();
    const QRect zone(0, kRulerHeight, w, h - kRulerHeight - kRulerHeight);
    // Tree rows can reach past the zone when scrolled; the clip keeps them off the ruler and the
    // strip. save and restore confine the clip, and the pens and font set for the rows, to this
    // block.
    painter.setClipRect(zone);
    tirn::ModelGate::TryRead reading;
    if (reading) {
      DrawMiddleZone(painter);
    } else if (cache_.size() == size()) {
      // A cached picture of another size would not line up, so after a resize the zone shows the
      // bare gradient until the model can be read again.
      painter.drawImage(zone, cache_, zone);
    }
    painter.restore();
  }
  DrawTicks(painter);

  painter.setPen(kSeparatorGrey);
  LineTo(painter, 0, 18, w, 18);
  LineTo(painter, 0, h - kOverviewHeight, w, h - kOverviewHeight);
  painter.setPen(Qt::white);
  LineTo(painter, 0, 19, w, 19);
  LineTo(painter, 0, h - 18, w, h - 18);

  painter.setPen(kCursorColor);
  const int overview_x = static_cast<int>(current_frame_ * overview_scale_);
  LineTo(painter, overview_x, h, overview_x, h - 18);

  DrawKnob(painter);
  // Drawn last so that the cursor lies over the rows and the ruler ticks.
  DrawCursor(painter);
}

void CTimeLineCtrl::DrawTicks(QPainter& painter) {
  const int w = width();
  const int h = height();
  const int ruler_step = RulerTickStep();
  const int overview_step = OverviewTickStep();
  const QFontMetrics metrics = painter.fontMetrics();
  // One pass serves both scales, with i read in two ways: on the ruler as an offset from
  // visible_start_, on the overview as the frame number itself.
  for (int i = 0; i <= frame_count_; ++i) {
    const int x = static_cast<int>(i * ruler_scale_);
    if (x < w && i % ruler_step == 0) {
      painter.setPen(kTickColor);
      LineTo(painter, x, 12, x, 18);
      if ((visible_start_ + i) % (5 * ruler_step) == 0) {
        LineTo(painter, x + 1, 12, x + 1, 18);
        const QString label = QString::number(visible_start_ + i);
        painter.setPen(RulerLabelColor());
        painter.drawText(ctl::WinRect(x + 1, 6, x + 1 + metrics.horizontalAdvance(label), 18),
                         Qt::AlignCenter | Qt::TextSingleLine, label);
      }
    }
    // Ticks in the knob's range are left out: with the knob at 100 and 50 frames long, frames 100
    // to 150 get none.
    if (i % overview_step == 0 && (i < visible_start_ || i > visible_start_ + visible_length_)) {
      const int xo = static_cast<int>(i * overview_scale_);
      painter.setPen(kTickColor);
      LineTo(painter, xo, h - 6, xo, h);
    }
  }
}

void CTimeLineCtrl::DrawKnob(QPainter& painter) {
  const int h = height();
  // At 2 pixels a frame, a knob from frame 100 over 50 frames runs from x 200 up to, but not
  // including, 300. Its end number reads 150, one past the last visible frame.
  const double start_x = visible_start_ * overview_scale_;
  const int left = static_cast<int>(start_x);
  const int right = static_cast<int>(start_x + visible_length_ * overview_scale_);
  const QImage knob = ctl::LoadBitmapResource(ctl::kBitmapTimeLineKnob);
  if (!knob.isNull() && right > left) {
    painter.drawImage(ctl::WinRect(left, h - 17, right, h), knob);
  }
  const int end = visible_start_ + visible_length_;
  painter.setPen(Qt::white);
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  // The number boxes allow 6 pixels per digit, so 120 gets a box 18 pixels wide.
  painter.drawText(ctl::WinRect(left + 5, h - 16, left + 5 + 6 * DecimalDigits(visible_start_),
                                h - 2),
                   flags, QString::number(visible_start_));
  painter.drawText(ctl::WinRect(right - 5 - 6 * DecimalDigits(end), h - 16, right - 5, h - 2),
                   flags, QString::number(end));
  painter.drawText(ctl::WinRect(left, h - 16, right, h - 2), flags, QStringLiteral("< - >"));
}

void CTimeLineCtrl::DrawCursor(QPainter& painter) {
  // The added half scale puts the line in the middle of the frame's cell: at 16 pixels a frame,
  // frame 2 of a range starting at 0 covers x 32 to 47 and the line stands at 40.
  const int x = static_cast<int>((current_frame_ - visible_start_) * ruler_scale_ +
                                 (ruler_scale_ + 1.0) * 0.5);
  painter.setPen(kCursorColor);
  LineTo(painter, x, kRulerHeight, x, height() - kOverviewHeight);
  const QPixmap& head = CursorHead();
  if (!head.isNull()) painter.drawPixmap(ctl::WinRect(x - 4, 3, x + 5, 18), head);
}

// DrawPicture calls this hook with the model held for reading and the clip set to the zone, so an
// override can read the model without a gate of its own.
void CTimeLineCtrl::DrawMiddleZone(QPainter& painter) { DrawTrackRows(painter); }

void CTimeLineCtrl::DrawTrackRows(QPainter& painter) {
  const CameraMotion* model = tirn::GlobalModel();
  if (tree_ == nullptr || model == nullptr || !model->HasTracks()) return;
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(12);
  painter.setFont(font);
  const QTreeWidgetItem* selected = tree_->currentItem();
  // The tree's rows, moved into this control's coordinates: both stand side by side.
  const int offset =
      mapFromGlobal(tree_->viewport()->mapToGlobal(QPoint(0, 0))).y();
  for (const ProjectTreeItem* record = tree_->GetFirstVisibleItemData(); record != nullptr;
       record = tree_->GetNextVisibleItemData(record)) {
    const std::vector<MatchSet*>* tracks = nullptr;
    if (record->kind == static_cast<int>(tirn::kMsgAutoTrackItem)) {
      // Without a linker tracks stays null, and the test below skips the node.
      if (model->linker) tracks = &model->linker->all_tracks;
    } else if (record->kind == static_cast<int>(tirn::kMsgManualTrackItem)) {
      tracks = &model->manual_tracks;
    }
    // Group and block nodes, and nodes the model has no track for any more, get no row.
    if (tracks == nullptr || record->index < 0 ||
        static_cast<size_t>(record->index) >= tracks->size() || record->item == nullptr) {
      continue;
    }
    const QRect item = tree_->visualItemRect(record->item);
    // Height and position come from the tree's item, the width from this control, so the row
    // continues the tree's line.
    const QRect row(0, item.top() + offset, width(), item.height());
    DrawTrackRow(painter, row, *(*tracks)[static_cast<size_t>(record->index)],
                 record->item == selected);
  }
}

void CTimeLineCtrl::DrawTrackRow(QPainter& painter, const QRect& row, const MatchSet& track,
                                 bool selected) {
  const int top = row.top();
  const int bottom = row.top() + row.height();
  // The selection goes under the labels and bars, so it has to be drawn before them.
  if (selected) FramedRect(painter, 0, top, width(), bottom, kRowOutline, kRowSelection);
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  for (const auto& [first, last] : TrackSpans(track)) {
    painter.setPen(Qt::black);
    LineTo(painter, 0, bottom, width(), bottom);
    // At 16 pixels a frame and a range starting at 0, the span (2, 5) gives x0 = 32 and x1 = 80,
    // and its bar covers pixels 31 to 79. A span of one frame has x0 equal to x1 and still gets a
    // bar one pixel wide.
    const int x0 = static_cast<int>((first - visible_start_) * ruler_scale_);
    const int x1 = static_cast<int>((last - visible_start_) * ruler_scale_);
    painter.setPen(kCursorColor);
    const QRect labels = ctl::WinRect(x0, top, x1, bottom - 8);
    painter.drawText(labels, Qt::AlignLeft | flags, QString::number(first));
    painter.drawText(labels, Qt::AlignRight | flags, QString::number(last));
    FramedRect(painter, x0 - 1, bottom - 7, x1, bottom + 1, kRowOutline, kSpanFill);
  }
}

void CTimeLineCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RepaintNow();
}

// --- mouse ---

void CTimeLineCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || width() <= 0) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The range or the width may have changed since the last paint, so the scales are refreshed
  // before pixels are turned into frames.
  UpdateScales();
  const int x = static_cast<int>(event->position().x());
  const int y = static_cast<int>(event->position().y());
  const int h = height();
  press_x_ = x;
  press_y_ = y;
  if (y < h - kOverviewHeight) {
    drag_mode_ = kDragSeekRuler;
    const int frame = static_cast<int>(x / ruler_scale_ + visible_start_);
    current_frame_ = frame;
    start_at_press_ = frame;
    Seek(frame);
  } else {
    // The knob drag measures from this start and the press position rather than from the previous
    // move, so truncation errors do not add up.
    start_at_press_ = visible_start_;
    const int k0 = static_cast<int>(visible_start_ * overview_scale_);
    const int k1 = static_cast<int>(k0 + visible_length_ * overview_scale_ - 1);
    knob_hit_ = x >= k0 && x <= k1 && y >= h - 17 && y <= h - 1;
    if (knob_hit_) {
      // A knob on pixels 200 to 299 has its start handle on 200 to 215 and its end handle on 284
      // to 299; between them the whole knob moves. On a knob of 16 pixels or less any hit takes
      // the start, and dragging it past the end switches to the end.
      const int handle = std::min(kKnobHandlePx, k1 - k0 + 1);
      if (x < k0 + handle) {
        drag_mode_ = kDragKnobStart;
      } else if (x > k1 - handle) {
        drag_mode_ = kDragKnobEnd;
      } else {
        drag_mode_ = kDragKnob;
      }
    } else {
      const int frame =
          std::clamp(static_cast<int>(x / overview_scale_ + 0.5), 0, frame_count_ - 1);
      // Rounding can reach frame_count_ at the right edge, hence the clamp: with 250 frames at 4
      // pixels each, x 999 rounds to 250 and becomes 249.
      current_frame_ = frame;
      Seek(frame);
      drag_mode_ = kDragSeekOverview;
    }
  }
  RepaintNow();
}

void CTimeLineCtrl::mouseMoveEvent(QMouseEvent* event) {
  if (drag_mode_ == kDragNone || width() <= 0) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  UpdateScales();
  const double x = event->position().x();
  const int end = visible_start_ + visible_length_;
  // Qt keeps sending moves to the pressed widget when the pointer leaves it, so x can be negative
  // or beyond the width; the cases below check the range.
  const int frame_on_overview = static_cast<int>(x / overview_scale_ + 0.5);
  switch (drag_mode_) {
    case kDragSeekRuler: {
      const int frame = static_cast<int>(x / ruler_scale_ + visible_start_);
      // Positions outside the visible range leave the cursor where it is, and an unchanged frame
      // causes no second seek.
      if (frame != current_frame_ && frame >= 0 && frame < end) {
        current_frame_ = frame;
        Seek(frame);
        RepaintNow();
      }
      break;
    }
    case kDragKnob: {
      // A move that would take the knob out of the sequence leaves it where it was.
      const int start =
          start_at_press_ + static_cast<int>((static_cast<int>(x) - press_x_) / overview_scale_);
      // Pressed at x 210 and now at 230, with 2 pixels a frame, a knob that started at 100 moves
      // to 110. Its length does not change.
      if (start != visible_start_ && start >= 0 && start + visible_length_ <= frame_count_) {
        visible_start_ = start;
        RepaintNow();
      }
      break;
    }
    case kDragKnobStart: {
      const int f = frame_on_overview;
      // The end stays fixed while the start moves: with the end at 150, f = 120 leaves 30 frames.
      // Requiring f < end keeps at least one frame visible.
      if (f != visible_start_ && f >= 0 && f < end) {
        visible_length_ = end - f;
        visible_start_ = f;
        RepaintNow();
      } else if (f >= end) {
        drag_mode_ = kDragKnobEnd;  // dragged past the end: the end moves from now on
      }
      break;
    }
    case kDragKnobEnd: {
      const int f = frame_on_overview;
      // f may equal frame_count_ because the end is exclusive. The start stays fixed, and f has to
      // lie beyond it, so the range keeps at least one frame.
      if (f != end && f <= frame_count_) {
        if (f > visible_start_) {
          visible_length_ = f - visible_start_;
          RepaintNow();
        } else {
          drag_mode_ = kDragKnobStart;
        }
      } else if (f <= visible_start_) {
        drag_mode_ = kDragKnobStart;
      }
      break;
    }
    case kDragSeekOverview: {
      const int f = frame_on_overview;
      if (f != current_frame_ && f >= 0 && f < frame_count_) {
        current_frame_ = f;
        Seek(f);
        RepaintNow();
      }
      break;
    }
    default:
      break;
  }
}

void CTimeLineCtrl::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button in mid-drag does not end the drag.
  if (event->button() == Qt::LeftButton && drag_mode_ != kDragNone) drag_mode_ = kDragNone;
  QWidget::mouseReleaseEvent(event);
  RepaintNow();
}
