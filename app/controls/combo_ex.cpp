// The flat combo box face and its glyph.
#include "app/controls/combo_ex.h"

#include <QPainter>
#include <QSignalBlocker>

#include "app/controls/control_painting.h"

namespace ctl = tirn::controls;

namespace {

// Paints the closed combo box entirely by hand. The constructor turns the shared palette constants
// into colours and builds the glyph image once; paintEvent then lays border, fill, current text
// and glyph over the whole widget. Focus changes schedule a repaint, while SelectAndRedraw changes
// the entry and paints at once.
constexpr int kComboGlyphSize = 12;

// The glyph's two-colour pixels, stored bottom-up as the bitmap format has them: colour 1 on
// stored row 6 (columns 2 to 9) and on column 6 (stored rows 2 to 9), colour 0 elsewhere.
QImage MakeComboGlyph(const QColor& background, const QColor& ink) {
  QImage glyph(kComboGlyphSize, kComboGlyphSize, QImage::Format_RGB32);
  for (int stored_row = 0; stored_row < kComboGlyphSize; ++stored_row) {
    for (int x = 0; x < kComboGlyphSize; ++x) {
      const bool on = (stored_row == 6 && x >= 2 && x <= 9) ||
                      (x == 6 && stored_row >= 2 && stored_row <= 9);
      // Flips the rows: stored row 6 lands on image row 12 - 1 - 6 = 5.
      glyph.setPixelColor(x, kComboGlyphSize - 1 - stored_row, on ? ink : background);
    }
  }
  return glyph;
}

}  // namespace

CComboEx::CComboEx(QWidget* parent)
    : QComboBox(parent),
      border_(ctl::kBorderColor),
      text_(ctl::kTextColor),
      fill_(ctl::kFillColor),
      glyph_(MakeComboGlyph(QColor(ctl::kFillColor), QColor(ctl::kBorderColor))) {
  // paintEvent covers every pixel, so Qt need not clear the background first; a paint that left
  // gaps would show stale pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CComboEx::SelectAndRedraw(int index) {
  {
    const QSignalBlocker quiet(this);
    setCurrentIndex(index);
  }
  repaint();
}

void CComboEx::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  update();
}

void CComboEx::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  update();
}

void CComboEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  ctl::FillSolid(painter, r, ctl::ButtonFaceColor());
  const QRect face = r.adjusted(1, 1, -1, -1);
  ctl::FrameRect(painter, face, border_);
  ctl::FillSolid(painter, face.adjusted(1, 1, -1, -1), fill_);
  painter.setPen(text_);
  painter.setFont(font());
  painter.drawText(ctl::WinRect(r.left() + 4, r.top() + 4, ctl::RightEdge(r) - 4, ctl::BottomEdge(r) - 4),
                   Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, currentText());
  // The glyph starts 16 pixels from the right edge, leaving 4 free, and is drawn last so that it
  // covers the tail of a long text.
  painter.drawImage(QPoint(ctl::RightEdge(r) - 16, r.top() + 4), glyph_);
}
