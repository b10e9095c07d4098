// The text rules shared by the work files and the merge (see text_rules.h).
#include "formats/text_rules.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "common/decimal_digits.h"
#include "common/short_copy.h"
#include "common/trim.h"

namespace ravelink {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view BoundedText(const uint8_t* text, size_t limit) {
  const void* nul = std::memchr(text, 0, limit);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : limit;
  return std::string_view(reinterpret_cast<const char*>(text), length);
}

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping once it is past the 32-bit range.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) return magnitude >= kLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

int32_t LeadingInteger(const uint8_t* text, size_t limit) {
  return LeadingInteger(BoundedText(text, limit));
}

namespace {

// Where the first significant digit of a mantissa stands, for telling
// overflow from underflow.
struct MantissaScan {
  int64_t significant_int_digits = 0;  // integer digits after leading zeros
  int64_t fraction_leading_zeros = 0;  // zeros before the first nonzero
  bool any_digit = false;
};

// Scans the mantissa that starts at text[i]: digits, an optional point,
// digits. Returns the position after it.
size_t ScanMantissa(std::string_view text, size_t i, MantissaScan* scan) {
  const size_t n = text.size();
  bool nonzero_seen = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    scan->any_digit = true;
    if (text[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++scan->significant_int_digits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && IsDigit(text[i]); ++i) {
      scan->any_digit = true;
      if (text[i] != '0') nonzero_seen = true;
      if (!nonzero_seen) ++scan->fraction_leading_zeros;
    }
  }
  return i;
}

// Scans an exponent at text[i] ('e' or 'E', an optional sign, at least one
// digit), its value clamped to a million in magnitude. Returns the position
// after it, or i (and *exponent 0) when there is none.
size_t ScanExponent(std::string_view text, size_t i, int64_t* exponent) {
  const size_t n = text.size();
  *exponent = 0;
  if (i >= n || (text[i] != 'e' && text[i] != 'E')) return i;
  size_t j = i + 1;
  bool exponent_negative = false;
  if (j < n && (text[j] == '+' || text[j] == '-')) {
    exponent_negative = text[j] == '-';
    ++j;
  }
  if (j >= n || !IsDigit(text[j])) return i;
  for (; j < n && IsDigit(text[j]); ++j) {
    if (*exponent < 1000000) *exponent = *exponent * 10 + (text[j] - '0');
  }
  if (exponent_negative) *exponent = -*exponent;
  return j;
}

}  // namespace

double LeadingDecimal(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsTrimSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t start = i;
  MantissaScan scan;
  i = ScanMantissa(text, i, &scan);
  if (!scan.any_digit) return 0.0;
  int64_t exponent = 0;
  i = ScanExponent(text, i, &exponent);
  double value = 0.0;
  auto result =
      std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    int64_t magnitude = exponent + (scan.significant_int_digits > 0 ? scan.significant_int_digits
                                                                    : -scan.fraction_leading_zeros);
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

double LeadingDecimal(const uint8_t* text, size_t limit) {
  return LeadingDecimal(BoundedText(text, limit));
}

std::string Digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (IsDigit(c)) digits.push_back(c);
  }
  return digits;
}

namespace {

// Writes the sign, or the whole text for NaN and infinities. Returns the
// length written; *done tells whether the text is complete.
size_t FormatSpecial(double value, char* out, bool* done) {
  *done = true;
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 4);
    return 3;
  }
  size_t length = 0;
  if (std::signbit(value)) out[length++] = '-';
  if (std::isinf(value)) {
    std::memcpy(out + length, "inf", 4);
    return length + 3;
  }
  *done = false;
  return length;
}

// Splits the scientific text "d[.ddd]e<sign><digits>" of a non-negative
// finite value into its significant digits (at most 17, stored in
// `digits`) and the decimal exponent of the first one. Returns the count.
int SplitScientific(const char* text, const char* end, char* digits, int* exponent) {
  int count = 0;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (IsDigit(*p)) digits[count++] = *p;
  }
  ++p;  // 'e'
  const bool negative = *p == '-';
  ++p;  // the exponent's sign is always written
  int magnitude = 0;
  for (; p < end; ++p) magnitude = magnitude * 10 + (*p - '0');
  *exponent = negative ? -magnitude : magnitude;
  return count;
}

// Rounds the decimal number 0.d1d2...dcount x 10^(exponent + 1) (digits
// most significant first, `digits` with room for one more) half away from
// zero at 10^-decimals and writes it after out[0, length) as fixed-point
// text with `decimals` decimals and a NUL. Returns the text's length.
size_t WriteRounded(char* digits, int count, int exponent, int decimals, char* out,
                    size_t length) {
  int keep = exponent + 1 + decimals;  // digits with place >= 10^-decimals
  if (keep < 0) {
    count = 0;
  } else if (keep < count) {
    bool round_up = digits[keep] >= '5';
    count = keep;
    if (round_up) {
      int k = count - 1;
      while (k >= 0 && digits[k] == '9') digits[k--] = '0';
      if (k >= 0) {
        ++digits[k];
      } else {
        std::memmove(digits + 1, digits, static_cast<size_t>(count));
        digits[0] = '1';
        ++count;
        ++exponent;
      }
    }
  }
  // The digit at decimal place p (10^p), 0 outside the kept digits.
  auto digit_at = [&](int place) -> char {
    int index = exponent - place;
    return (index >= 0 && index < count) ? digits[index] : '0';
  };
  if (count == 0 || exponent < 0) {
    out[length++] = '0';
  } else {
    for (int place = exponent; place >= 0; --place) {
      out[length++] = digit_at(place);
    }
  }
  if (decimals > 0) {
    out[length++] = '.';
    for (int place = -1; place >= -decimals; --place) {
      out[length++] = count == 0 ? '0' : digit_at(place);
    }
  }
  out[length] = '\0';
  return length;
}

int ClampDecimals(int decimals) { return decimals < 0 ? 0 : (decimals > 4 ? 4 : decimals); }

}  // namespace

size_t FormatFixedExact(double value, int decimals, char* out) {
  decimals = ClampDecimals(decimals);
  bool done = false;
  size_t length = FormatSpecial(value, out, &done);
  if (done) return length;
  // The 17-significant-digit expansion: "d.dddddddddddddddde<exp>".
  char sci[40];
  auto conv =
      std::to_chars(sci, sci + sizeof(sci), std::fabs(value), std::chars_format::scientific, 16);
  char digits[18];  // significant digits, most significant first
  int exponent = 0;  // of digits[0]
  int count = SplitScientific(sci, conv.ptr, digits, &exponent);
  return WriteRounded(digits, count, exponent, decimals, out, length);
}

// The fast paths round a short decimal T that converts back to the value
// instead of the value's 17-digit expansion R, which is much slower to
// produce. Both give the same text when T has at most 15 significant
// digits, the rounding place q = 10^-decimals is no lower than T's 15th
// digit, and T is not exactly half-way between two results:
//   Let 10^e <= |v| < 10^(e+1). T's first digit is at 10^e or above (T is
//   within half an ulp of v), so T is a multiple of u = 10^(e-14). |T - v|
//   is at most half an ulp, < 2^-53 * 10^(e+1) < 0.112 u, and |R - v| <=
//   0.5 * 10^(e-16) = 0.005 u, so |R - T| < 0.12 u. If T has no digits
//   below q, T is a multiple of q and R lies within 0.12 u <= 0.12 q of it:
//   both round to T. Otherwise take u as T's last digit's unit (still
//   >= 10^(e-14)): q >= 10u, so every half-way point (m + 1/2) q is a
//   multiple of u, and T, being no such point, is at least u away from
//   each; R lies on the same side of every one and rounds the same way.
//   (Subnormal values, where the ulp bound fails, lie far below every
//   rounding place: both paths give zero.)
// T is k / 10^4 when that converts to v exactly and k < 10^15 (|T| < 10^11,
// so q >= 10^-4 is no lower than its 15th digit), which covers table
// values with up to four decimals using integer arithmetic only; else the
// shortest round-trip text. Everything else (longer expansions, huge values
// such as the pseudo-null, exact halves like 2.5 or 1.115) takes the exact
// path.
namespace {


// The fixed text of k / 10^4 rounded to `Decimals` places, after
// out[0, length), when that needs no tie-break; 0 for a tie. (A template so
// that every division is by a constant; `Unsigned` is uint32_t for a k
// that fits, as most table values do.)
template <int Decimals, typename Unsigned>
size_t FormatScaled(Unsigned k, char* out, size_t length) {
  constexpr Unsigned kScale = Decimals == 0 ? 1 : Decimals == 1 ? 10 : Decimals == 2 ? 100
                              : Decimals == 3 ? 1000 : 10000;
  constexpr Unsigned kDivisor = 10000 / kScale;
  Unsigned units = k / kDivisor;  // in 10^-Decimals
  if (kDivisor > 1) {
    const Unsigned rest = k % kDivisor;
    if (rest == kDivisor / 2) return 0;
    if (rest > kDivisor / 2) ++units;
  }
  // Written backwards into a scratch buffer, then copied with two fixed-size
  // moves (the text is at most 11 + 1 + 4 characters).
  char text[24];
  char* const end = text + sizeof text;
  // The decimals, the point, then the integer part.
  char* p = PutLowDigitsBackward(end, &units, Decimals);
  if (Decimals > 0) *--p = '.';
  p = PutDigitsBackward(p, units);
  const size_t n = static_cast<size_t>(end - p);
  char* d = out + length;
  if (n >= 8) {
    std::memcpy(d, p, 8);
    std::memcpy(d + n - 8, end - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, p, 4);
    std::memcpy(d + n - 4, end - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = p[i];
  }
  length += n;
  out[length] = '\0';
  return length;
}

template <typename Unsigned>
size_t FormatScaled(Unsigned k, int decimals, char* out, size_t length) {
  switch (decimals) {
    case 0: return FormatScaled<0>(k, out, length);
    case 1: return FormatScaled<1>(k, out, length);
    case 2: return FormatScaled<2>(k, out, length);
    case 3: return FormatScaled<3>(k, out, length);
    default: return FormatScaled<4>(k, out, length);
  }
}

// FormatScaled of k = magnitude x 10^4 held in `Signed`, when k / 10^4
// converts back to the magnitude exactly; 0 otherwise and for a tie.
template <typename Signed>
size_t FormatExactScaled(double value, double magnitude, int decimals, char* out) {
  const Signed k = static_cast<Signed>(magnitude * 1e4 + 0.5);
  if (static_cast<double>(k) / 1e4 != magnitude) return 0;
  out[0] = '-';
  return FormatScaled(static_cast<std::make_unsigned_t<Signed>>(k), decimals, out,
                      std::signbit(value) ? 1 : 0);
}

}  // namespace

size_t FormatFixed(double value, int decimals, char* out) {
  decimals = ClampDecimals(decimals);
  const double magnitude = std::fabs(value);
  // k = magnitude x 10^4 in a signed integer (one conversion instruction
  // each way): 32 bits below 2e5 (k < 2^31), which a 32-bit processor
  // converts and divides in registers, else 64 bits (k < 10^15).
  size_t scaled = 0;
  if (magnitude < 2e5) {
    scaled = FormatExactScaled<int32_t>(value, magnitude, decimals, out);
  } else if (magnitude < 1e11) {  // finite
    scaled = FormatExactScaled<int64_t>(value, magnitude, decimals, out);
  }
  if (scaled != 0) return scaled;
  bool done = false;
  size_t length = FormatSpecial(value, out, &done);
  if (done) return length;
  char shortest[32];
  auto conv = std::to_chars(shortest, shortest + sizeof(shortest), magnitude,
                            std::chars_format::scientific);
  char digits[18];
  int exponent = 0;
  int count = SplitScientific(shortest, conv.ptr, digits, &exponent);
  const int keep = exponent + 1 + decimals;
  bool half_way = false;
  if (keep >= 0 && keep < count && digits[keep] == '5') {
    half_way = true;
    for (int i = keep + 1; i < count; ++i) {
      if (digits[i] != '0') half_way = false;
    }
  }
  if (count > 15 || keep > 15 || half_way) {
    return FormatFixedExact(value, decimals, out);
  }
  return WriteRounded(digits, count, exponent, decimals, out, length);
}

std::string FormatFixed(double value, int decimals) {
  char text[kMaxFixedTextLength + 1];
  size_t length = FormatFixed(value, decimals, text);
  return std::string(text, length);
}

namespace {

// 10^i, each exact in a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr size_t kPowerCount = sizeof(kPowersOfTen) / sizeof(kPowersOfTen[0]);

}  // namespace

bool FixedIntegerFits(double value, int decimals, size_t length) {
  if (!std::isfinite(value) || length == 0) return false;
  const double magnitude = std::fabs(value);
  // Below 10^(length-1) - 1 the rounded value has fewer than `length`
  // digits before the point, leaving room for a sign; from 10^length on it
  // has more than `length`. Only the values between need their text.
  if (length - 1 < kPowerCount && magnitude < kPowersOfTen[length - 1] - 1) return true;
  if (length < kPowerCount && magnitude >= kPowersOfTen[length]) return false;
  char text[kMaxFixedTextLength + 1];
  const size_t text_length = FormatFixed(value, decimals, text);
  const size_t places = static_cast<size_t>(ClampDecimals(decimals));
  const size_t integer_length = places > 0 ? text_length - 1 - places : text_length;
  return integer_length <= length;
}

namespace {

// The fields of the work files are short: up to kSmallField bytes are
// composed in a zeroed block and stored with fixed-size moves instead of a
// copy and a fill of variable length, which are slow to start.
constexpr size_t kSmallField = 32;

}  // namespace

void WriteFixedField(uint8_t* field, size_t length, double value, int decimals) {
  // Room for a zeroed block after the longest text.
  char text[kMaxFixedTextLength + 1 + kSmallField];
  size_t text_length = FormatFixed(value, decimals, text);
  if (length <= kSmallField && text_length <= length) {
    std::memset(text + text_length, 0, kSmallField);
    CopyShort(field, text, length);
    return;
  }
  WriteTextField(field, length, std::string_view(text, text_length));
}

void WriteTextField(uint8_t* field, size_t length, std::string_view text) {
  size_t copied = text.size() < length ? text.size() : length;
  if (length <= kSmallField) {
    char block[kSmallField] = {};
    CopyShort(block, text.data(), copied);
    CopyShort(field, block, length);
    return;
  }
  if (copied > 0) std::memcpy(field, text.data(), copied);  // an empty view may have no data
  std::memset(field + copied, 0, length - copied);
}

}  // namespace ravelink
