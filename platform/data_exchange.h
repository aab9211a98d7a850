// Data exchange between a dialog's values and its controls, with the framework's number formats,
// its messages for unreadable or out-of-range values, and its rule that an exchange stops at the
// first box it cannot accept.
#pragma once

#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tirn {

// Number texts as the exchange writes and reads them.
std::string FormatExchangeInt(int value);        // "%d"
std::string FormatExchangeUInt(unsigned value);  // "%u"
std::string FormatExchangeFloat(float value);    // "%.6g"
std::string FormatExchangeDouble(double value);  // "%.15g"
// Blanks and tabs may surround the number; anything else makes the text unreadable. An int reads
// as the C library's strtol clamped to 32 bits; a text reading as zero must start with '0'.
bool ParseExchangeInt(const std::string& text, int& value);
bool ParseExchangeUInt(const std::string& text, unsigned& value);
// Decimal numbers with an optional exponent; a text reading as zero must start with '0'.
// Infinity, NaN, hexadecimal forms and overflowing values are unreadable.
bool ParseExchangeDouble(const std::string& text, double& value);

// Thrown by DataExchange::Fail and caught by UpdateData; it never leaves the exchange.
struct DataExchangeFailure {};

// One exchange pass over a dialog: to the controls (save_and_validate false) or from them. On
// reading, the first box that cannot be read shows the framework's message, takes the focus with
// its text selected, and ends the pass: the values read before it are kept, it and the ones after
// it keep their earlier values.
class DataExchange {
 public:
  DataExchange(QWidget* dialog, bool save_and_validate)
      : dialog_(dialog), save_and_validate_(save_and_validate) {}

  bool save_and_validate() const { return save_and_validate_; }
  QWidget* dialog() const { return dialog_; }

  void Text(QLineEdit* box, int& value);
  void Text(QLineEdit* box, unsigned& value);
  void Text(QLineEdit* box, float& value);
  void Text(QLineEdit* box, double& value);
  void Text(QLineEdit* box, std::string& value);
  // Static texts: written on display, read back as shown.
  void Text(QLabel* label, std::string& value);
  // Check state 0 or 1 (2 for a third state).
  void Check(QAbstractButton* box, int& state);
  // Index of the checked button of the group, -1 when none is checked.
  void Radio(const std::vector<QAbstractButton*>& group, int& index);
  // Selected item of a combo box, -1 for none.
  void ComboIndex(QComboBox* combo, int& index);

  // Range checks of the value just read from the last box; nothing on display.
  void MinMaxInt(int value, int min_value, int max_value);
  void MinMaxUInt(unsigned value, unsigned min_value, unsigned max_value);
  void MinMaxFloat(float value, float min_value, float max_value);
  void MinMaxDouble(double value, double min_value, double max_value);
  void MaxChars(const std::string& value, int max_chars);

  // Shows nothing itself: marks the pass failed, focuses the last box and throws.
  [[noreturn]] void Fail();

 private:
  void PrepareBox(QWidget* box) { last_box_ = box; }
  [[noreturn]] void FailWith(const std::string& message);

  QWidget* dialog_;
  bool save_and_validate_;
  QWidget* last_box_ = nullptr;
};

// One pass of `exchange` (a window's DoDataExchange) over `dialog`; false when a box could not be
// read. Dialogs and property pages both update their data through it.
template <typename Exchange>
bool RunDataExchange(QWidget* dialog, bool save_and_validate, Exchange&& exchange) {
  DataExchange dx(dialog, save_and_validate);
  try {
    exchange(dx);
  } catch (const DataExchangeFailure&) {
    return false;
  }
  return true;
}

}  // namespace tirn
