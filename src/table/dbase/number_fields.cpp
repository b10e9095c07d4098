// The number fields of a record read in one call. The vector reader takes
// the 16 bytes that end with a field (from inside the record when the field
// ends 16 bytes or more into it, else from a copy) and accepts only the
// usual text of an N field: blanks, an optional '-', then digits (at most
// 15) up to the field's end, with a point, if any, exactly `decimals`
// places from the end. It gives the value ParseNumberText gives (the same
// digits divided by the same power of ten); every other text is left to
// ParseNumberText, so the result never depends on which reader took it.
#include "table/dbase/number_fields.h"

#include <cstring>

#include "common/bit_scan.h"
#include "common/intrinsics.h"
#include "table/dbase/dbf_number.h"
#include "table/dbase/digit_words.h"
#include "table/dbase/field_bytes.h"
#include "table/dbase/powers_of_ten.h"
#include "table/table_cursor.h"

#if RAVELINK_SSE2
#include <emmintrin.h>
#endif

namespace ravelink {
namespace dbf {
namespace {

// Mask of the low `count` bytes of a word, count 0 to 8.
inline uint64_t LowBytes(int count) {
  return count >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
}

}  // namespace

// The shape of a field in its 16-byte window: `field` has a bit for each
// window byte of the field, `point_bit` the byte where the point must stand
// (0 without decimals); lo_keep / hi_keep keep the field's digit bytes of the
// window's two words; dropping the point's byte keeps the bits point_stay in
// place and moves point_move up by one byte, in the word that holds it.
NumberFields::Shape NumberFields::MakeShape(size_t n, int decimals) {
  Shape shape;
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

namespace {

// Whether the vector reader takes the text in `window`; with kValue, also
// its value in *out.
template <bool kValue>
inline bool ReadWindow(const uint8_t* window, const NumberFields::Shape& shape,
                       double* out) {
#if RAVELINK_SSE2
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
  // A field of blanks only is NULL, as ParseNumberText reads it.
  if (blanks == 0xFFFFu) {
    if (kValue) *out = kNullNumber;
    return true;
  }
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
  const __m128i digit_values = _mm_and_si128(values, is_digit);
  uint64_t lo, hi;
#ifdef __x86_64__
  lo = static_cast<uint64_t>(_mm_cvtsi128_si64(digit_values));
  hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(digit_values, 8)));
#else
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), digit_values);
  std::memcpy(&lo, bytes, 8);
  std::memcpy(&hi, bytes + 8, 8);
#endif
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
  // Most values have 8 digits or fewer: the first word (the leading
  // digits) is then all zero.
  const uint64_t mantissa = (lo != 0 ? EightDigits(lo) * 100000000u : 0) + EightDigits(hi);
  double v = MantissaValue(mantissa);
  if (fraction != 0) v /= kPow10[fraction];
  *out = minus != 0 ? -v : v;
  return true;
#else
  (void)window;
  (void)shape;
  (void)out;
  return false;
#endif
}

// ReadWindow on the field at `offset` of record `rec`.
template <bool kValue>
inline bool ReadFast(const uint8_t* rec, size_t offset, size_t width,
                     const NumberFields::Shape& shape, double* out) {
  if (!shape.usable) return false;
  const size_t end = offset + width;
  if (end >= 16) return ReadWindow<kValue>(rec + end - 16, shape, out);
  uint8_t window[16] = {};
  CopyShort(reinterpret_cast<char*>(window) + 16 - width, rec + offset, width);
  return ReadWindow<kValue>(window, shape, out);
}

}  // namespace

void NumberFields::Add(size_t offset, size_t width, int decimals, double* out) {
  const uint32_t index = static_cast<uint32_t>(fields_.size());
  Field f{offset, width, out, MakeShape(width, decimals)};
#if RAVELINK_SSE2
  // The 16 bytes that end with the field, or the record's first 16.
  const size_t end = offset + width;
  if (f.shape.usable && !out && checks_.size() < kMaxChecks &&
      (end >= 16 || record_length_ >= 16)) {
    Check c{};
    c.at = static_cast<uint32_t>(end >= 16 ? end - 16 : 0);
    c.field = index;
    c.bits = end >= 16 ? f.shape.field : ((1u << width) - 1) << offset;
    f.check = static_cast<uint32_t>(checks_.size());
    checks_.push_back(c);
  }
#endif
  if (f.check == kNoCheck) others_.push_back(index);
  fields_.push_back(f);
}

void NumberFields::Clear() {
  fields_.clear();
  checks_.clear();
  others_.clear();
}

void NumberFields::KeepUsual(const uint8_t* rec, Check* c) {
#if RAVELINK_SSE2
  std::memcpy(c->window, rec + c->at, 16);
  const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c->window)),
                                      _mm_set1_epi8('0'));
  c->digits = static_cast<unsigned>(_mm_movemask_epi8(
                  _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values))) &
              c->bits;
#else
  (void)rec;
  (void)c;
#endif
}

bool NumberFields::ReadUnusual(const uint8_t* rec, size_t i) {
  Field& f = fields_[i];
  // Other texts (blanks among them) tend to repeat from row to row.
  const uint8_t* p = rec + f.offset;
  if (f.cached && SameShort(p, f.cached_bytes, f.width)) {
    if (f.out) *f.out = f.cached_value;
    return false;
  }
  double v = 0;
  const NumberText parsed = ParseNumberText(reinterpret_cast<const char*>(p), f.width, &v);
  if (parsed == NumberText::kJunk) {
    if (f.out) *f.out = kNullNumber;
    return true;  // never cached
  }
  if (parsed == NumberText::kNull) v = kNullNumber;
  if (f.out) *f.out = v;
  if (f.width <= kMaxCachedWidth) {
    CopyShort(reinterpret_cast<char*>(f.cached_bytes), p, f.width);
    f.cached_value = v;
    f.cached = true;
  }
  return false;
}

size_t NumberFields::Read(const uint8_t* rec) {
  size_t junk = kNone;
  // The fields only checked whose text is not known usual by its shape,
  // one bit per Check.
  uint64_t unknown = 0;
#if RAVELINK_SSE2
  const Check* const checks = checks_.data();
  const size_t check_count = checks_.size();
  for (size_t k = 0; k < check_count; ++k) {
    const Check& c = checks[k];
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + c.at));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.window)))));
    const __m128i values = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const unsigned digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
    if ((~same & c.bits & ~(digits & c.digits)) != 0) unknown |= uint64_t{1} << k;
  }
#endif
  // The usual text first: the vector reader costs less than comparing
  // with the last text, and its outcome is nearly always the same. The
  // junk field named is the first in the order of Add.
  Field* const fields = fields_.data();
  for (; unknown != 0; unknown &= unknown - 1) {
    Check& c = checks_[static_cast<size_t>(LowestSetBit(unknown))];
    const Field& f = fields[c.field];
    if (ReadFast<false>(rec, f.offset, f.width, f.shape, nullptr)) {
      KeepUsual(rec, &c);
    } else if (ReadUnusual(rec, c.field) && c.field < junk) {
      junk = c.field;
    }
  }
  for (uint32_t i : others_) {
    const Field& f = fields[i];
    double v = 0;
    if (f.out ? ReadFast<true>(rec, f.offset, f.width, f.shape, &v)
              : ReadFast<false>(rec, f.offset, f.width, f.shape, nullptr)) {
      if (f.out) *f.out = v;
    } else if (ReadUnusual(rec, i) && i < junk) {
      junk = i;
    }
  }
  return junk;
}

}  // namespace dbf
}  // namespace ravelink
