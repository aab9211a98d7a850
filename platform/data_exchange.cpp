// Data exchange: number formats, parsing, messages and the first-failure stop.
#include "platform/data_exchange.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/prompts.h"
#include "platform/string_table.h"
#include "platform/win_app.h"

namespace tirn {

namespace {

// Moves values between a dialog's variables and its Qt controls, in the direction set by
// save_and_validate_. Each exchange method first records a control in last_box_, then writes the
// value to the control or reads it back. A rejected value goes through FailWith, which shows a
// message, and Fail, which focuses last_box_ and throws, so the rest of the pass is skipped until
// RunDataExchange catches the exception. The limit checks rely on last_box_ too, so each call
// belongs directly after the exchange of its own control.
std::string Printf(const char* format, double value, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, precision, value);
  return buffer;
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Sign, digits, optional fraction, optional exponent: the forms the framework's reader accepts.
bool IsDecimalNumber(const char* p) {
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    ++p;
    digits = true;
  }
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') {
      ++p;
      digits = true;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty text do
  // not.
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    // An exponent mark needs a digit of its own, so "1e" and "1e+" are refused rather than read as
    // 1.
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  p = SkipBlanks(p);
  return *p == '\0';
}

std::string LineText(QLineEdit* box) { return box ? box->text().toStdString() : std::string(); }

void SetLineText(QLineEdit* box, const std::string& text) {
  if (box == nullptr) return;
  box->setText(QString::fromStdString(text));
  // A number longer than its box shows its leading digits, not its last ones.
  box->setCursorPosition(0);
}

}  // namespace

std::string FormatExchangeInt(int value) { return std::to_string(value); }
std::string FormatExchangeUInt(unsigned value) { return std::to_string(value); }
std::string FormatExchangeFloat(float value) { return Printf("%.*g", value, FLT_DIG); }
std::string FormatExchangeDouble(double value) { return Printf("%.*g", value, DBL_DIG); }

bool ParseExchangeInt(const std::string& text, int& value) {
  const char* p = SkipBlanks(text.c_str());
  const char first = *p;
  char* end = nullptr;
  long long parsed = std::strtoll(p, &end, 10);
  // strtoll returns 0 both for a real zero and when it finds no digits, so the first character
  // decides: "0" passes, while "abc", an empty text and "-0" fail.
  if (parsed == 0 && first != '0') return false;
  // Conversion stops at the first character that is not a digit, so "12 " is accepted but "12x"
  // and "1.5" fail here.
  if (*SkipBlanks(end) != '\0') return false;
  // The framework's long is 32 bits wide: out-of-range texts saturate there.
  if (parsed > INT_MAX) parsed = INT_MAX;
  if (parsed < INT_MIN) parsed = INT_MIN;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseExchangeUInt(const std::string& text, unsigned& value) {
  const char* p = SkipBlanks(text.c_str());
  const char first = *p;
  // strtoull accepts a minus sign and wraps the result, so without this test "-1" would become a
  // huge number and be clamped to UINT_MAX.
  if (first == '-') return false;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(p, &end, 10);
  if (parsed == 0 && first != '0') return false;
  if (*SkipBlanks(end) != '\0') return false;
  if (parsed > UINT_MAX) parsed = UINT_MAX;
  value = static_cast<unsigned>(parsed);
  return true;
}

bool ParseExchangeDouble(const std::string& text, double& value) {
  const char* p = SkipBlanks(text.c_str());
  const char first = *p;
  if (!IsDecimalNumber(p)) return false;
  errno = 0;
  // IsDecimalNumber has already checked the text to its end, so no end pointer is needed; strtod
  // alone would also take "inf", "nan" and hexadecimal forms.
  const double parsed = std::strtod(p, nullptr);
  // This also refuses a nonzero text that underflows, such as "1e-400", and a zero written as
  // ".0".
  if (parsed == 0.0 && first != '0') return false;
  // ERANGE can be set for tiny results as well as for overflow; the magnitude test lets a
  // subnormal such as 1e-310 through.
  if (!std::isfinite(parsed) || (errno == ERANGE && std::fabs(parsed) > 1.0)) return false;
  value = parsed;
  return true;
}

void DataExchange::Fail() {
  if (last_box_ != nullptr) {
    last_box_->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(last_box_)) edit->selectAll();
  }
  throw DataExchangeFailure{};
}

void DataExchange::FailWith(const std::string& message) {
  PromptService().ShowMessage(message, ApplicationTitle(), PromptButtons::kOk);
  Fail();
}

// Parses into a local, and FailWith does not return, so value changes only after a successful
// read. A null box is skipped on display but reads as an empty text, which the parser rejects; the
// other numeric overloads work the same way.
void DataExchange::Text(QLineEdit* box, int& value) {
  PrepareBox(box);
  if (!save_and_validate_) return SetLineText(box, FormatExchangeInt(value));
  int read = 0;
  if (!ParseExchangeInt(LineText(box), read)) FailWith(LoadResString(kIdpParseInt));
  value = read;
}

void DataExchange::Text(QLineEdit* box, unsigned& value) {
  PrepareBox(box);
  if (!save_and_validate_) return SetLineText(box, FormatExchangeUInt(value));
  unsigned read = 0;
  if (!ParseExchangeUInt(LineText(box), read)) FailWith(LoadResString(kIdpParseUInt));
  value = read;
}

void DataExchange::Text(QLineEdit* box, float& value) {
  PrepareBox(box);
  if (!save_and_validate_) return SetLineText(box, FormatExchangeFloat(value));
  double read = 0.0;
  // A value beyond the float range would turn into infinity: unreadable as well.
  if (!ParseExchangeDouble(LineText(box), read) || std::fabs(read) > FLT_MAX) {
    FailWith(LoadResString(kIdpParseReal));
  }
  value = static_cast<float>(read);
}

void DataExchange::Text(QLineEdit* box, double& value) {
  PrepareBox(box);
  if (!save_and_validate_) return SetLineText(box, FormatExchangeDouble(value));
  double read = 0.0;
  if (!ParseExchangeDouble(LineText(box), read)) FailWith(LoadResString(kIdpParseReal));
  value = read;
}

// Any text is accepted, so this overload cannot fail; a length limit comes from a MaxChars call
// after it.
void DataExchange::Text(QLineEdit* box, std::string& value) {
  PrepareBox(box);
  if (!save_and_validate_) return SetLineText(box, value);
  value = LineText(box);
}

void DataExchange::Text(QLabel* label, std::string& value) {
  // Recorded even when null, so that a later failure does not focus the control handled before
  // this one.
  PrepareBox(label);
  if (label == nullptr) return;
  if (!save_and_validate_) {
    label->setText(QString::fromStdString(value));
  } else {
    value = label->text().toStdString();
  }
}

void DataExchange::Check(QAbstractButton* box, int& state) {
  PrepareBox(box);
  if (box == nullptr) return;
  auto* check = qobject_cast<QCheckBox*>(box);
  if (!save_and_validate_) {
    // Only a tristate check box can show state 2 as partly checked; on any other button every
    // nonzero state shows as checked.
    if (check && check->isTristate()) {
      check->setCheckState(state == 2 ? Qt::PartiallyChecked
                                      : (state ? Qt::Checked : Qt::Unchecked));
    } else {
      box->setChecked(state != 0);
    }
    return;
  }
  if (check && check->checkState() == Qt::PartiallyChecked) {
    state = 2;
  } else {
    state = box->isChecked() ? 1 : 0;
  }
}

void DataExchange::Radio(const std::vector<QAbstractButton*>& group, int& index) {
  PrepareBox(group.empty() ? nullptr : group.front());
  if (!save_and_validate_) {
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i]) group[i]->setChecked(static_cast<int>(i) == index);
    }
    return;
  }
  // The first checked button wins. Null entries are skipped but still count as positions, so the
  // index matches the caller's vector.
  index = -1;
  for (size_t i = 0; i < group.size(); ++i) {
    if (group[i] && group[i]->isChecked()) {
      index = static_cast<int>(i);
      break;
    }
  }
}

void DataExchange::ComboIndex(QComboBox* combo, int& index) {
  PrepareBox(combo);
  if (combo == nullptr) return;
  if (!save_and_validate_) {
    combo->setCurrentIndex(index);
  } else {
    index = combo->currentIndex();
  }
}

// Both limits are allowed: with 1 to 10, the values 1 and 10 pass while 0 and 11 fail.
void DataExchange::MinMaxInt(int value, int min_value, int max_value) {
  if (!save_and_validate_) return;
  if (value < min_value || value > max_value) {
    FailWith(FormatResString(kIdpParseIntRange,
                             {FormatExchangeInt(min_value), FormatExchangeInt(max_value)}));
  }
}

void DataExchange::MinMaxUInt(unsigned value, unsigned min_value, unsigned max_value) {
  if (!save_and_validate_) return;
  if (value < min_value || value > max_value) {
    FailWith(FormatResString(kIdpParseIntRange,
                             {FormatExchangeUInt(min_value), FormatExchangeUInt(max_value)}));
  }
}

void DataExchange::MinMaxFloat(float value, float min_value, float max_value) {
  if (!save_and_validate_) return;
  if (value < min_value || value > max_value) {
    FailWith(FormatResString(kIdpParseRealRange,
                             {FormatExchangeFloat(min_value), FormatExchangeFloat(max_value)}));
  }
}

void DataExchange::MinMaxDouble(double value, double min_value, double max_value) {
  if (!save_and_validate_) return;
  if (value < min_value || value > max_value) {
    FailWith(FormatResString(kIdpParseRealRange,
                             {FormatExchangeDouble(min_value), FormatExchangeDouble(max_value)}));
  }
}

void DataExchange::MaxChars(const std::string& value, int max_chars) {
  if (!save_and_validate_) {
    // On display the limit goes to the line edit itself, so the user cannot type past it.
    if (auto* edit = qobject_cast<QLineEdit*>(last_box_)) edit->setMaxLength(max_chars);
    return;
  }
  // Counts UTF-16 units as QLineEdit does, not UTF-8 bytes: "é" takes two bytes in value but
  // counts as one.
  if (static_cast<int>(QString::fromStdString(value).size()) > max_chars) {
    FailWith(FormatResString(kIdpParseStringSize, {FormatExchangeInt(max_chars)}));
  }
}

}  // namespace tirn
