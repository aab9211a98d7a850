// Locale-independent number parsing and formatting for the program's text files.
#include "base/text_numbers.h"
#include "base/vformat.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tirn {
namespace {

// The handle is created once, on first use, and is never freed, because both the strtod_l calls
// and ScopedCLocale rely on it until the process ends.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the decimal number that starts at `start`: an optional sign, digits with an optional
// '.', and an exponent when digits follow its 'e', as strtod reads it. `start` itself when no
// digit comes.
size_t DecimalNumberEnd(std::string_view text, size_t start) {
  size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  // The dot is taken even with no digits around it, so "5." and ".5" are both whole numbers; the
  // digit count below turns away "." and "-.".
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return start;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is scanned ahead with j and accepted only once a digit is found: "2e+3" ends
    // after the 3, but "2e+" ends after the 2.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

double StrtodC(std::string_view text) {
  // A string_view need not end in a zero byte, which strtod_l requires, hence the copy.
  const std::string number(text);
  return strtod_l(number.c_str(), nullptr, CLocale());
}

}  // namespace

double ParseDoubleC(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // Cutting the text at the decimal end keeps strtod_l from reading forms it would otherwise
  // accept: "0x1F" gives 0, and "1.#INF00" is cut to "1." and gives 1.
  const size_t end = DecimalNumberEnd(text, start);
  if (end == start) return 0.0;
  return FiniteOrZero(StrtodC(text.substr(start, end - start)));
}

std::optional<double> ParseFiniteToken(std::string_view token) {
  // Blanks on either side fail this test, since the scan skips none. "1e999" passes it and is
  // turned away by the finite check below.
  if (token.empty() || DecimalNumberEnd(token, 0) != token.size()) return std::nullopt;
  const double value = StrtodC(token);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool SpellsNonFiniteNumber(std::string_view text) {
  std::string lower;
  // Only ASCII letters are lowered, by hand, so the result does not depend on the locale.
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // "nan", "-nan(ind)", "inf", "infinity" and the older "1.#INF00", "-1.#IND00", "1.#QNAN0".
  if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos ||
      lower.find("#ind") != std::string::npos) {
    return true;
  }
  // A number beyond the range of a double reads as infinity.
  const std::string number(text);
  const double value = strtod_l(number.c_str(), nullptr, CLocale());
  return !std::isfinite(value);
}

std::optional<int32_t> ParseIntToken(std::string_view token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  // Catches both the empty token and a lone sign.
  if (i == token.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < token.size(); ++i) {
    if (!IsDigit(token[i])) return std::nullopt;
    value = value * 10 + (token[i] - '0');
    // One more than the int32 maximum is let through because "-2147483648" needs it; the range
    // check after the sign is applied rejects it for positive numbers. Leaving here also keeps
    // value far from int64 overflow on long tokens.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

int32_t ParseIntLenient(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{1} << 40) break;  // far past int32 either way; clamped below
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::string VFormatC(const char* format, va_list args) {
  // Stays in force until the return, so both formatting passes write the same decimal point and
  // agree on the length.
  ScopedCLocale c_locale;
  va_list copy;
  // The first pass uses up args, so a second pass needs its own copy, taken beforehand.
  va_copy(copy, args);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  std::string result;
  if (length < 0) {
    va_end(copy);
    return result;
  }
  // The length excludes the closing zero, so 255 characters still fit in the buffer and 256 take
  // the second pass.
  if (static_cast<size_t>(length) < sizeof small) {
    result.assign(small, static_cast<size_t>(length));
  } else {
    // The extra byte holds the zero that vsnprintf writes; the last resize drops it again.
    result.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(result.data(), result.size(), format, copy);
    result.resize(static_cast<size_t>(length));
  }
  va_end(copy);
  return result;
}

std::string FormatC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = VFormatC(format, args);
  va_end(args);
  return result;
}

// uselocale changes the calling thread only and returns its former locale, so a guard must be
// destroyed on the thread that made it, and nested guards in reverse order.
ScopedCLocale::ScopedCLocale() : previous_(uselocale(CLocale())) {}

ScopedCLocale::~ScopedCLocale() { uselocale(static_cast<locale_t>(previous_)); }

double FiniteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace tirn
