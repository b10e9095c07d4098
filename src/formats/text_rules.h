// The text rules shared by the work files and the merge: reading the number
// a text begins with, the digits of a text, and fixed-decimal formatting with
// halves rounded away from zero (trimming is common/trim.h).
//
// All texts are 8-bit (GBK) bytes and are never converted. Nothing here
// depends on the C locale, and nothing allocates except the functions that
// return a std::string.
#ifndef RAVELINK_FORMATS_TEXT_RULES_H_
#define RAVELINK_FORMATS_TEXT_RULES_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelink {

// The part of the bytes at `text` up to the first NUL, never more than
// `limit` bytes: how texts inside fixed-width fields are read.
std::string_view BoundedText(const uint8_t* text, size_t limit);

// The integer that a text begins with: leading white space skipped, an
// optional '+' or '-', then decimal digits up to the first non-digit. 0 when
// there are no digits. A value beyond the signed 32-bit range saturates at
// INT32_MAX or INT32_MIN (as the platform's atoi does), so a long run of
// digits never wraps to an unrelated value.
int32_t LeadingInteger(std::string_view text);
// The same for a field: reads up to the first NUL and never past `limit`.
int32_t LeadingInteger(const uint8_t* text, size_t limit);

// The decimal number that a text begins with, as strtod reads one in the "C"
// locale but decimal only: leading white space, an optional sign, digits
// with an optional '.' and fraction (".5" and "5." count), then an optional
// exponent ('e' or 'E', optional sign, at least one digit; an 'e' without
// digits is not part of the number). No number gives 0. Correctly rounded
// to the nearest double; a value too large gives +/-HUGE_VAL, too small a
// zero of the number's sign. "inf", "nan" and hexadecimal are not numbers.
double LeadingDecimal(std::string_view text);
// The same for a field: reads up to the first NUL and never past `limit`.
double LeadingDecimal(const uint8_t* text, size_t limit);

// The digits of a text: its bytes '0' to '9' in order, all others dropped.
std::string Digits(std::string_view text);

// The longest text that FormatFixed can produce (the largest double with
// four decimals), without a terminator.
inline constexpr size_t kMaxFixedTextLength = 320;

// Writes `value` as fixed-point decimal text with `decimals` decimals (0 to
// 4, the formats "%.0f", "%.1f", "%.2f" and "%.4f"), into `out`, which has
// room for kMaxFixedTextLength + 1 bytes; returns the text's length and
// leaves a NUL after it.
//
// Rounding: the value is first expanded to 17 significant decimal digits
// (correctly rounded), and that expansion is rounded to `decimals` places
// with halves away from zero: 2.5 -> "3", 0.125 -> "0.13", 1.115 -> "1.12",
// -2.5 -> "-3". This differs from printf, which rounds the exact binary
// value to even.
//
// Sign: a negative value keeps its '-' even when it rounds to zero
// (-0.004 -> "-0.00"), as C's printf writes it; -0.0 gives "-0.00" too.
// Infinities and NaN give "inf", "-inf" and "nan" (never met in practice:
// table numbers are finite).
size_t FormatFixed(double value, int decimals, char* out);

// The same text as FormatFixed, always computed from the 17-digit expansion
// (FormatFixed takes a faster path where it gives the same text). For
// checking FormatFixed against.
size_t FormatFixedExact(double value, int decimals, char* out);

// The same text as a string (for tests and tools).
std::string FormatFixed(double value, int decimals);

// Whether the integer part of FormatFixed(value, decimals), its sign
// included, has at most `length` characters: a field of `length` bytes then
// holds every digit before the point, and a cut to the field drops decimals
// only (or the point with them). False for infinities and NaN, whose texts
// are no numbers.
bool FixedIntegerFits(double value, int decimals, size_t length);

// FixedIntegerFits, answering at once for the short values that most are:
// below 10^(length-1) - 1 the rounded value has fewer than `length` digits
// before the point, leaving room for a sign. The bounds stop at length 16:
// 10^15 - 1 is the last that a double holds exactly.
constexpr std::array<double, 17> FixedIntegerSafeBelow() {
  std::array<double, 17> bounds{};  // 0 for length 0: no value
  double power = 1;
  for (size_t length = 1; length < bounds.size(); ++length) {
    bounds[length] = power - 1;
    power *= 10;
  }
  return bounds;
}
inline constexpr std::array<double, 17> kFixedIntegerSafeBelow = FixedIntegerSafeBelow();
inline bool FixedIntegerFitsQuickly(double value, int decimals, size_t length) {
  if (length < kFixedIntegerSafeBelow.size() && std::fabs(value) < kFixedIntegerSafeBelow[length]) {
    return true;
  }
  return FixedIntegerFits(value, decimals, length);
}

// Stores FormatFixed(value, decimals) in a field of `length` bytes: a text
// shorter than `length` is followed by NUL bytes up to the end of the field;
// a longer one is cut to its first `length` characters and fills the field
// (the caller's layout keeps a zero byte after such a field).
void WriteFixedField(uint8_t* field, size_t length, double value, int decimals);

// Stores the first `length` bytes of `text` in a field of `length` bytes,
// NUL-padded when shorter. A cut may split a double-byte character.
void WriteTextField(uint8_t* field, size_t length, std::string_view text);

}  // namespace ravelink

#endif  // RAVELINK_FORMATS_TEXT_RULES_H_
