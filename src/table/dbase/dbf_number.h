// Numbers in dBase fields: reading the decimal text of N and F fields (and
// the binary I, B and Y fields of FoxPro) as doubles, and writing a double
// right-aligned with a field's decimals. Parsing is exact: a text reads as
// the double nearest the decimal number it denotes, whatever the locale.
#ifndef RAVELINK_TABLE_DBASE_DBF_NUMBER_H_
#define RAVELINK_TABLE_DBASE_DBF_NUMBER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ravelink {
namespace dbf {

enum class NumberText {
  kValue,  // *out holds the number
  kNull,   // blank, all NUL, or the overflow marker "*****"
  kJunk,   // anything else: a bare ".", commas, letters, two signs
};

// Reads the n bytes at p as a dBase number: optional blanks (spaces or
// NULs) around an optional sign, digits with at most one decimal point (at
// least one digit), and an optional exponent ("1.5E+03", as F fields hold).
NumberText ParseNumberText(const char* p, size_t n, double* out);

// The usual text of an N field, read without loops or data-dependent
// branches: `window` is 16 bytes of which the field is the last n
// (1 <= n <= 16); the bytes before it are ignored. Accepts blanks (spaces
// or NULs), an optional '-', then digits (at most 15) up to the field's
// end, with a decimal point, if any, exactly `decimals` places from the
// end. On success stores the value that ParseNumberText gives for the
// field (the same digits divided by the same power of ten) and returns
// true; returns false for every other text, which the caller then reads
// with ParseNumberText. Always false where SSE2 is not available.
inline bool ParseFieldNumber(const uint8_t* window, size_t n, int decimals, double* out);
// The same with the field's shape worked out beforehand
// (MakeFieldNumberShape(n, decimals), defined below).
struct FieldNumberShape;
inline bool ParseFieldNumber(const uint8_t* window, const FieldNumberShape& shape, double* out);
// Whether ParseFieldNumber takes the text, without working out its value.
inline bool CheckFieldNumber(const uint8_t* window, const FieldNumberShape& shape);

// Writes `value` into the `width` bytes at out as N(width, decimals) text:
// rounded to `decimals` places, right-aligned, padded with spaces. Returns
// false (out untouched) when the text does not fit or value is not finite.
bool FormatNumberText(double value, size_t width, int decimals, char* out);

// FoxPro binary fields (little-endian): I is a 4-byte integer, B an 8-byte
// double, Y an 8-byte integer count of 1/10000 (currency).
double ReadBinaryNumber(char type, const uint8_t* p);
// False (out untouched) when the value cannot be stored exactly enough:
// not finite, not an integer for I, or out of range.
bool WriteBinaryNumber(char type, double value, uint8_t* out);

namespace number_detail {

inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// The number written by 8 bytes of digit values (0 to 9), the first byte
// (the lowest) the most significant digit.
inline uint64_t EightDigits(uint64_t v) {
  v = (v * 2561) >> 8;                                              // 10a + b
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;                // 100ab + cd
  return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;  // 10^4 abcd + efgh
}

// Mask of the low `count` bytes of a word, count 0 to 8.
inline uint64_t LowBytes(int count) {
  return count >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
}

}  // namespace number_detail

// What ParseFieldNumber needs to know of a field, worked out once per field
// (FieldNumberShape) rather than once per value.
struct FieldNumberShape {
  bool usable = false;      // 1 <= n <= 16 and 0 <= decimals <= 14
  unsigned field = 0;       // window bytes of the field, one bit each
  unsigned point_bit = 0;   // the point's byte, 0 without decimals
  int decimals = 0;
  uint64_t lo_keep = 0;     // digit bytes of the field in the first word
  uint64_t hi_keep = 0;     // and in the second
  // Dropping the point's byte: word bits kept in place, and moved up by one
  // byte, in the word that holds the point.
  uint64_t point_stay = 0;
  uint64_t point_move = 0;
  bool point_high = false;  // the point is in the second word
};

inline FieldNumberShape MakeFieldNumberShape(size_t n, int decimals) {
  using number_detail::LowBytes;
  FieldNumberShape shape;
  if (n == 0 || n > 16 || decimals < 0 || decimals > 14) return shape;
  shape.usable = true;
  const int skip = static_cast<int>(16 - n);  // window bytes before the field
  shape.field = 0xFFFFu << skip & 0xFFFFu;
  shape.decimals = decimals;
  const int place = 15 - decimals;  // the point's byte in the window
  shape.point_bit = decimals > 0 ? 1u << place : 0;
  shape.lo_keep = skip >= 8 ? 0 : ~LowBytes(skip);
  shape.hi_keep = skip >= 8 ? ~LowBytes(skip - 8) : ~uint64_t{0};
  shape.point_high = place >= 8;
  const int j = shape.point_high ? place - 8 : place;
  shape.point_stay = ~LowBytes(j + 1);
  shape.point_move = LowBytes(j);
  return shape;
}

// ParseFieldNumber without the value: whether it would take the text (a
// text it takes is never junk). out may be null when only checking.
template <bool kValue>
inline bool ReadFieldNumber(const uint8_t* window, const FieldNumberShape& shape, double* out) {
#ifdef __SSE2__
  if (!shape.usable) return false;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i values = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  const __m128i is_blank =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_setzero_si128()));
  const unsigned field = shape.field;
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & field;
  const unsigned blanks = (static_cast<unsigned>(_mm_movemask_epi8(is_blank)) | ~field) & 0xFFFFu;
  const unsigned minus =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')))) & field;
  const unsigned point =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')))) & field;
  // Blanks only before the number, the sign right after them, then digits
  // and the point at its place, up to the end; at least one digit, and not
  // 16 of them.
  const unsigned rest = ~(blanks | minus) & 0xFFFFu;
  if ((blanks & (blanks + 1)) != 0 || (minus != 0 && minus != blanks + 1) ||
      (point & ~shape.point_bit) != 0 || (digits | point) != rest || digits == 0 ||
      (blanks | minus | point) == 0) {
    return false;
  }
  if (!kValue) return true;
  // The digit values, other bytes zero, in two words (first byte lowest);
  // the point's byte is dropped by moving the bytes before it up by one.
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_and_si128(values, is_digit));
  uint64_t lo, hi;
  std::memcpy(&lo, bytes, 8);
  std::memcpy(&hi, bytes + 8, 8);
  lo &= shape.lo_keep;
  hi &= shape.hi_keep;
  int fraction = 0;
  if (point != 0) {
    fraction = shape.decimals;
    if (shape.point_high) {
      hi = (hi & shape.point_stay) | ((hi & shape.point_move) << 8) | (lo >> 56);
      lo <<= 8;
    } else {
      lo = (lo & shape.point_stay) | ((lo & shape.point_move) << 8);
    }
  }
  const uint64_t mantissa =
      number_detail::EightDigits(lo) * 100000000u + number_detail::EightDigits(hi);
  const double v = static_cast<double>(mantissa) / number_detail::kPow10[fraction];
  *out = minus != 0 ? -v : v;
  return true;
#else
  (void)window;
  (void)shape;
  (void)out;
  return false;
#endif
}

inline bool ParseFieldNumber(const uint8_t* window, const FieldNumberShape& shape, double* out) {
  return ReadFieldNumber<true>(window, shape, out);
}

inline bool CheckFieldNumber(const uint8_t* window, const FieldNumberShape& shape) {
  return ReadFieldNumber<false>(window, shape, nullptr);
}

inline bool ParseFieldNumber(const uint8_t* window, size_t n, int decimals, double* out) {
  return ParseFieldNumber(window, MakeFieldNumberShape(n, decimals), out);
}

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_DBF_NUMBER_H_
