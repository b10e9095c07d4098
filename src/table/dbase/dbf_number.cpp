// Number text of dBase fields. The common case (up to 15 significant digits
// and a small decimal exponent) is computed exactly with one multiplication
// or division of two exactly representable doubles; everything else goes to
// std::from_chars, which rounds correctly too.
#include "table/dbase/dbf_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/decimal_digits.h"
#include "table/dbase/dbf_format.h"
#include "table/dbase/field_bytes.h"
#include "table/dbase/powers_of_ten.h"

namespace ravelink {
namespace dbf {
namespace {

constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 53;
constexpr uint64_t kEightSpaces = 0x2020202020202020ull;

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Moves *p and *end inwards past the blanks (spaces or NULs) on either side.
// Numeric fields are right-aligned: the leading blanks go a word at a time.
inline void TrimBlanks(const char** p, const char** end) {
  while (*end - *p >= 8) {
    uint64_t w;
    std::memcpy(&w, *p, sizeof w);
    if (w != kEightSpaces && w != 0) break;
    *p += 8;
  }
  while (*p < *end && IsPad(static_cast<uint8_t>(**p))) ++*p;
  while (*end > *p && IsPad(static_cast<uint8_t>((*end)[-1]))) --*end;
}

// True when the text from p to end is all '*'.
inline bool AllStars(const char* p, const char* end) {
  while (p < end && *p == '*') ++p;
  return p == end;
}

// An unsigned decimal text: its digits as one integer (wrapped past 19
// digits), how many stand before and after the point, and whether an
// exponent follows.
struct DecimalText {
  uint64_t mantissa = 0;
  size_t int_digits = 0;
  size_t frac_digits = 0;
  bool has_exponent = false;
};

// Reads the whole text from p to end as digits with at most one point (at
// least one digit) and an optional exponent; false when it is anything else.
inline bool ScanDecimal(const char* p, const char* end, DecimalText* t) {
  const char* q = p;
  while (q < end && IsDigit(*q)) t->mantissa = t->mantissa * 10 + uint64_t(*q++ - '0');
  t->int_digits = static_cast<size_t>(q - p);
  if (q < end && *q == '.') {
    const char* f = ++q;
    while (q < end && IsDigit(*q)) t->mantissa = t->mantissa * 10 + uint64_t(*q++ - '0');
    t->frac_digits = static_cast<size_t>(q - f);
  }
  if (t->int_digits + t->frac_digits == 0) return false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    t->has_exponent = true;
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !IsDigit(*q)) return false;
    while (q < end && IsDigit(*q)) ++q;
  }
  return q == end;
}

}  // namespace

NumberText ParseNumberText(const char* p, size_t n, double* out) {
  const char* end = p + n;
  TrimBlanks(&p, &end);
  if (p == end) return NumberText::kNull;
  if (*p == '*') return AllStars(p, end) ? NumberText::kNull : NumberText::kJunk;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  DecimalText t;
  if (!ScanDecimal(p, end, &t)) return NumberText::kJunk;

  // Up to 19 digits the mantissa has not wrapped; below 2^53 it is exact,
  // and so is 10^frac_digits up to 10^22: one correctly rounded division.
  if (!t.has_exponent && t.int_digits + t.frac_digits <= 19 && t.mantissa < kMaxExactMantissa &&
      t.frac_digits <= 22) {
    double v = static_cast<double>(t.mantissa) / kPow10[t.frac_digits];
    *out = negative ? -v : v;
    return NumberText::kValue;
  }
  // General case: from_chars takes no leading '+'. A value beyond the range
  // of a double is junk, not infinity.
  double v = 0;
  auto r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || r.ptr != end) return NumberText::kJunk;
  *out = negative ? -v : v;
  return NumberText::kValue;
}

namespace {

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
// a * b as the double p nearest to it and the exact rest e (a * b = p + e),
// by Dekker's product: splits into halves of 26 bits whose products are
// exact. Needs doubles evaluated as doubles (FLT_EVAL_METHOD 0) and no
// overflow.
void ExactProduct(double a, double b, double* p, double* e) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  *p = a * b;
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  *e = ((ah * bh - *p) + ah * bl + al * bh) + al * bl;
}
#endif

// The text of FormatNumberText for values whose scaled magnitude is below
// 2^52 (every N field of up to 15 digits): value * 10^decimals rounded to
// an integer exactly as the exact binary value rounds, ties to even (as
// std::to_chars and printf round). Returns its length, or 0 when the value
// is out of this path's range.
size_t FormatScaled(double value, int decimals, char* buf) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  if (decimals < 0 || decimals > 15) return 0;
  const double magnitude = std::fabs(value);
  double p, e;
  ExactProduct(magnitude, kPow10[decimals], &p, &e);
  if (!(p < 4503599627370496.0)) return 0;  // 2^52: halves still exact
  double n = std::floor(p);
  const double frac = p - n;  // exact
  // The exact product lies within half a unit in the last place of p, so
  // only a p that is exactly half-way needs the rest to tell the side.
  if (frac > 0.5 || (frac == 0.5 && (e > 0 || (e == 0 && std::fmod(n, 2.0) != 0)))) n += 1;
  uint64_t digits = static_cast<uint64_t>(n);
  // Written backwards: the decimals, the point, the integer part.
  char tmp[40];
  char* const end = tmp + sizeof tmp;
  char* at = PutLowDigitsBackward(end, &digits, decimals);
  if (decimals > 0) *--at = '.';
  at = PutDigitsBackward(at, digits);
  // A negative value keeps its sign unless it rounds to zero.
  if (value < 0 && n != 0) *--at = '-';
  const size_t len = static_cast<size_t>(end - at);
  std::memcpy(buf, at, len);
  return len;
#else
  (void)value;
  (void)decimals;
  (void)buf;
  return 0;
#endif
}

}  // namespace

bool FormatNumberText(double value, size_t width, int decimals, char* out) {
  if (!std::isfinite(value)) return false;
  if (value == 0) value = 0;  // no "-0.00"
  char fast[40];
  if (const size_t len = FormatScaled(value, decimals, fast)) {
    if (len > width) return false;
    std::memset(out, ' ', width - len);
    std::memcpy(out + (width - len), fast, len);
    return true;
  }
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value,
                         std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return false;
  size_t len = static_cast<size_t>(r.ptr - buf);
  // A value that rounds to zero may still print as "-0.00".
  if (buf[0] == '-') {
    bool all_zero = true;
    for (size_t i = 1; i < len; ++i)
      if (buf[i] != '0' && buf[i] != '.') all_zero = false;
    if (all_zero) {
      std::memmove(buf, buf + 1, --len);
    }
  }
  if (len > width) return false;
  std::memset(out, ' ', width - len);
  std::memcpy(out + (width - len), buf, len);
  return true;
}

double ReadBinaryNumber(char type, const uint8_t* p) {
  switch (type) {
    case 'I':
      return static_cast<double>(static_cast<int32_t>(GetU32(p)));
    case 'Y':
      return static_cast<double>(static_cast<int64_t>(GetU64(p))) / 10000.0;
    case 'B': {
      uint64_t bits = GetU64(p);
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    default:
      return 0;
  }
}

bool WriteBinaryNumber(char type, double value, uint8_t* out) {
  if (!std::isfinite(value)) return false;
  switch (type) {
    case 'I': {
      if (value != std::floor(value) || value < -2147483648.0 ||
          value > 2147483647.0)
        return false;
      PutU32(out, static_cast<uint32_t>(static_cast<int32_t>(value)));
      return true;
    }
    case 'Y': {
      double scaled = std::round(value * 10000.0);
      if (std::fabs(scaled) >= 9.2e18) return false;
      PutU64(out, static_cast<uint64_t>(static_cast<int64_t>(scaled)));
      return true;
    }
    case 'B': {
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      PutU64(out, bits);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace dbf
}  // namespace ravelink
