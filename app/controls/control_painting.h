// The own controls' shared palette, control ids, warning beep and the exact-pixel drawing helpers
// they paint with (frames, 3D edges and line-by-line gradients in the framework's rectangle form).
//
// Dialogs and pages build their template controls from the classes of app/controls, give each its
// resource id with SetControlId (FindControl finds it again) and bind values with the platform's
// data exchange: CEditEx, CNumericEdit and CNumberEdit are line edits (DataExchange::Text) and
// CButtonEx check boxes and radio buttons are checkable buttons (DataExchange::Check). Radio
// buttons name their dialog group when they are attached (CButtonEx::Subclass).
#pragma once

#include <QColor>
#include <QRect>
#include <QRgb>
#include <QWidget>
#include <functional>

class QPainter;

namespace tirn::controls {

// One palette for edits, combos, list boxes and buttons, so they look alike.
inline constexpr QRgb kFillColor = qRgb(222, 223, 228);
inline constexpr QRgb kTextColor = qRgb(105, 133, 166);
inline constexpr QRgb kBorderColor = qRgb(125, 125, 125);
inline constexpr QRgb kDisabledColor = qRgb(150, 150, 150);
inline constexpr QRgb kTitleColor = qRgb(0, 96, 160);
inline constexpr QRgb kButtonTextColor = qRgb(31, 68, 117);
inline constexpr QRgb kHoverFrameColor = qRgb(0, 200, 0);
inline constexpr QRgb kEtchDarkColor = qRgb(100, 100, 100);

// The system colours the controls fall back on.
QColor ButtonFaceColor();
QColor WindowColor();

// The rectangle from (left, top) to (right, bottom) with right and bottom outside it, as the
// framework's rectangles are; empty when right <= left or bottom <= top.
inline QRect WinRect(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}
// The exclusive right and bottom edges of a rectangle.
inline int RightEdge(const QRect& r) { return r.x() + r.width(); }
inline int BottomEdge(const QRect& r) { return r.y() + r.height(); }

void FillSolid(QPainter& painter, const QRect& rect, const QColor& color);
// A one-pixel frame on the outermost pixels of the rectangle.
void FrameRect(QPainter& painter, const QRect& rect, const QColor& color);
// A 3D edge: top and left lines in one colour, bottom and right lines in the other; the top-right
// and bottom-left corner pixels take the second colour.
void Draw3dRect(QPainter& painter, const QRect& rect, const QColor& top_left,
                const QColor& bottom_right);
// Fills the rectangle line by line from `from` at the first row (column) to `to` at the last, each
// channel interpolated linearly and truncated, so both end colours are exact.
void FillGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                  Qt::Orientation direction);
// Each channel times the factor (clamped to 0..1), truncated.
QColor Darken(const QColor& color, double factor);

// Controls are known by their resource id, held as the widget's object name.
void SetControlId(QWidget* control, int id);
int GetControlId(const QWidget* control);  // 0 when the name is not a number
template <typename Control>
Control* FindControl(QWidget* dialog, int id) {
  return dialog ? dialog->findChild<Control*>(QString::number(id)) : nullptr;
}

// The warning beep of refused input. Tests replace the sound with a counter; null restores it.
void WarningBeep();
void SetWarningBeepHandler(std::function<void()> handler);

}  // namespace tirn::controls
