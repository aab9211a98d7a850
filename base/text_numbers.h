// Locale-independent number parsing and formatting for the program's text files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirn {

// Reads a decimal real the way atof does in the C locale: leading blanks, an optional sign,
// digits with an optional '.', an optional exponent; trailing text is ignored. Text that is no
// number reads as 0, and so does a value that would be infinite or NaN. Files written on Windows
// may hold "1.#INF00" or "-1.#IND00"; these read as 1 and -1, as they did there.
double ParseDoubleC(std::string_view text);
// True when the text spells NaN or an infinity (in any of the forms C libraries print) or a number
// too large for a double: text that ParseDoubleC would silently read as 0.
bool SpellsNonFiniteNumber(std::string_view text);

// Reads a whole token as a finite decimal real: optional sign, digits with an optional '.', an
// optional exponent, nothing else. Nothing for other text, NaN, infinities in any spelling and
// values beyond the range of a double ("1e999"). Numbers written with "%f", "%e" or "%g" in the C
// locale always have this form.
std::optional<double> ParseFiniteToken(std::string_view token);

// Reads a whole token as a decimal integer (optional sign, digits, nothing else) that fits in
// int32. Counts, indices and flags written with "%d" always have this form.
std::optional<int32_t> ParseIntToken(std::string_view token);

// Reads an integer the way atoi does: leading blanks, optional sign, digits, trailing text
// ignored; no number reads as 0; values outside int32 are clamped.
int32_t ParseIntLenient(std::string_view text);

// printf into a std::string with the C numeric locale whatever the process locale is.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the C numeric locale current on this thread for its lifetime, so printf-family calls
// write '.' as the decimal point even after a GUI toolkit changed the process locale.
class ScopedCLocale {
 public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  void* previous_;  // locale_t of the thread before
};

// A finite value, or 0 for NaN and infinities: project files never hold non-finite numbers.
double FiniteOrZero(double value);

}  // namespace tirn
