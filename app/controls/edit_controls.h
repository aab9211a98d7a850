// The number boxes of the pages and dialogs: CEditEx (flat colours, a typing switch, a number-only
// switch and "%f"/"%d" value text read back with atof) and the two character-filtering edits
// CNumericEdit and CNumberEdit.
#pragma once

#include <QColor>
#include <QLineEdit>

class QKeyEvent;

namespace tirn::controls {

// The character a key press types, as the framework's character message carries it: printable
// text, backspace (8) and the control characters of Ctrl+letter (Ctrl+V is 0x16). Keys that type
// nothing (arrows, Delete, Home) and the keys a dialog acts on (Return, Escape, Tab) give 0 and
// never reach a character filter.
char16_t TypedCharacter(const QKeyEvent& event);

}  // namespace tirn::controls

// A single-line edit with flat colours. Typing is off until the owning page sets m_bEditable;
// m_bNumeric then restricts it to digits, '.', '-' and backspace (the form of the number is not
// checked). Keys with Ctrl always reach the edit, so the clipboard shortcuts work in every state.
class CEditEx : public QLineEdit {
 public:
  explicit CEditEx(QWidget* parent = nullptr);

  // Set by the owning page when it initialises: typing allowed, and only number characters.
  bool m_bEditable = false;
  bool m_bNumeric = false;

  // Stores the flag that selects the fill, repaints, then enables or disables the window.
  void EnableEdit(bool enable);
  bool IsEditEnabled() const { return enabled_; }
  // "%f" (six decimals) and "%d".
  void SetFloatValue(float value);
  void SetIntValue(int value);
  // The text read with the C library's atof: text that does not start with a number reads as 0.
  void GetFloatValue(float& value) const;
  double GetDoubleValue() const;

  QColor disabled_fill_color() const { return disabled_fill_; }
  QColor fill_color() const { return fill_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyColors();

  QColor disabled_fill_;
  QColor border_;
  QColor fill_;
  QColor text_;
  bool enabled_ = true;
};

// Lets digits, backspace, '-' and '.' through and drops every other typed character, Ctrl
// combinations included: the keyboard clipboard shortcuts do nothing here (the context menu still
// pastes). With the number style of its template (as the scale box of the export dialog has) the
// edit itself then refuses '-' and '.' with a warning beep, so only whole numbers can be typed.
class CNumericEdit : public QLineEdit {
 public:
  explicit CNumericEdit(QWidget* parent = nullptr);
  void SetNumberStyle(bool on) { number_style_ = on; }
  bool number_style() const { return number_style_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool number_style_ = false;
};

// Lets digits, backspace and '.' through; drops everything else, the minus sign included.
class CNumberEdit : public QLineEdit {
 public:
  explicit CNumberEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
