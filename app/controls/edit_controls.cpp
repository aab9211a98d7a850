// Edit controls: character filters in the order the pages rely on, flat painting, value text.
#include "app/controls/edit_controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <cstdio>
#include <cstdlib>

#include "app/controls/control_painting.h"

namespace tirn::controls {

char16_t TypedCharacter(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 0;
    case Qt::Key_Backspace:
      return 8;
    default:
      break;
  }
  if (event.modifiers() & Qt::ControlModifier) {
    if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
      return static_cast<char16_t>(event.key() - Qt::Key_A + 1);
    }
    return 0;
  }
  const QString text = event.text();
  if (text.isEmpty() || !text.at(0).isPrint()) return 0;
  return text.at(0).unicode();
}

}  // namespace tirn::controls

namespace {

bool IsDigitCharacter(char16_t c) { return c >= u'0' && c <= u'9'; }

// Digits and backspace always; the point and the minus sign when allowed.
bool IsNumberCharacter(char16_t c, bool minus, bool point) {
  return IsDigitCharacter(c) || c == 8 || (minus && c == u'-') || (point && c == u'.');
}

// The filter of the plain number edits: keys that type nothing pass, typed number characters
// pass, everything else (Ctrl combinations included) is dropped.
bool NumberEditPasses(const QKeyEvent& event, bool minus) {
  const char16_t c = tirn::controls::TypedCharacter(event);
  if (c == 0) return true;
  return !(event.modifiers() & Qt::ControlModifier) && IsNumberCharacter(c, minus, true);
}

}  // namespace

CEditEx::CEditEx(QWidget* parent)
    : QLineEdit(parent),
      disabled_fill_(tirn::controls::kDisabledColor),
      border_(tirn::controls::kBorderColor),
      fill_(tirn::controls::kFillColor),
      text_(tirn::controls::kTextColor) {
  setFrame(false);
  ApplyColors();
}

void CEditEx::ApplyColors() {
  QPalette colors = palette();
  const QColor base = enabled_ ? fill_ : disabled_fill_;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colors.setColor(group, QPalette::Base, base);
    colors.setColor(group, QPalette::Window, base);
    colors.setColor(group, QPalette::Text, text_);
  }
  setPalette(colors);
}

void CEditEx::EnableEdit(bool enable) {
  enabled_ = enable;
  ApplyColors();
  update();
  setEnabled(enable);
}

void CEditEx::SetFloatValue(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  setText(QString::fromLatin1(text));
}

void CEditEx::SetIntValue(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  setText(QString::fromLatin1(text));
}

void CEditEx::GetFloatValue(float& value) const {
  value = static_cast<float>(std::atof(text().toLocal8Bit().constData()));
}

double CEditEx::GetDoubleValue() const { return std::atof(text().toLocal8Bit().constData()); }

void CEditEx::keyPressEvent(QKeyEvent* event) {
  const char16_t c = tirn::controls::TypedCharacter(*event);
  // Ctrl first, so pasting works even where typing is off.
  if (c == 0 || (event->modifiers() & Qt::ControlModifier) ||
      (m_bEditable && (!m_bNumeric || IsNumberCharacter(c, true, true)))) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
}

void CEditEx::paintEvent(QPaintEvent* event) {
  // A value the program wrote into a box the user cannot type into shows from its first
  // character: a number too long for the box keeps its sign and whole part in view, where the
  // line edit would have scrolled to its end.
  if (!m_bEditable && !hasFocus() && cursorPosition() != 0) setCursorPosition(0);
  // The edit draws its text, caret and selection on the fill of the palette; the border goes
  // around it afterwards.
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  tirn::controls::FrameRect(painter, rect(), border_);
}

CNumericEdit::CNumericEdit(QWidget* parent) : QLineEdit(parent) {}

void CNumericEdit::keyPressEvent(QKeyEvent* event) {
  if (!NumberEditPasses(*event, true)) {
    event->accept();
    return;
  }
  const char16_t c = tirn::controls::TypedCharacter(*event);
  if (number_style_ && c != 0 && c != 8 && !IsDigitCharacter(c)) {
    tirn::controls::WarningBeep();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

CNumberEdit::CNumberEdit(QWidget* parent) : QLineEdit(parent) {}

void CNumberEdit::keyPressEvent(QKeyEvent* event) {
  if (!NumberEditPasses(*event, false)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}
