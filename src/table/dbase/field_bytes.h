// Byte helpers of the fetch loop, tuned for short fields: the length of a
// value without its pad, and assigning a text member without the general
// string replace (short copies and compares are common/short_copy.h). The
// walk calls them once per field of every row.
#ifndef RAVELINK_TABLE_DBASE_FIELD_BYTES_H_
#define RAVELINK_TABLE_DBASE_FIELD_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/bit_scan.h"
#include "common/intrinsics.h"
#if RAVELINK_SSE2
#include <emmintrin.h>
#endif

#include "common/short_copy.h"

namespace ravelink {
namespace dbf {

// A pad byte of a field, text or number: a space or a NUL.
inline bool IsPad(uint8_t c) { return c == ' ' || c == '\0'; }

// A word loaded from memory, with its first byte lowest.
inline uint64_t LittleEndianWord(uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(w);
#else
  return w;
#endif
}

// The length of a field's value without its trailing pad (spaces or NULs),
// looked at a word at a time: most text fields are mostly pad.
// A byte is pad exactly when it is 0 with bit 5 cleared; the highest byte of
// a word that is not pad then shows as the highest set bit.
inline size_t PaddedLength(const uint8_t* p, size_t n) {
  constexpr uint64_t kNotPadBits = 0xDFDFDFDFDFDFDFDFull;
#if RAVELINK_SSE2
  // 16 bytes at a time: the mask has a bit for each byte that is not pad.
  const __m128i not_pad_bits = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i zero = _mm_setzero_si128();
  while (n >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    unsigned pad = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, not_pad_bits), zero)));
    unsigned not_pad = ~pad & 0xFFFFu;
    if (not_pad) return n - 16 + static_cast<size_t>(31 - __builtin_clz(not_pad)) + 1;
    n -= 16;
  }
#endif
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, sizeof w);
    w = LittleEndianWord(w) & kNotPadBits;
    if (w != 0) return n - 8 + static_cast<size_t>(HighestSetBit(w) / 8) + 1;
    n -= 8;
  }
  while (n > 0 && IsPad(p[n - 1])) --n;
  return n;
}

// The position of the first NUL byte of the n bytes at p, or n. A word at
// a time: the lowest flagged byte of (w - 0x01..) & ~w & 0x80.. is exactly
// the first zero byte.
inline size_t FirstNul(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    w = LittleEndianWord(w);
    const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (zero != 0) return i + static_cast<size_t>(LowestSetBit(zero) >> 3);
  }
  for (; i < n; ++i)
    if (p[i] == 0) return i;
  return n;
}

// The length of a text field's value: its bytes up to the first NUL, less
// the trailing pad.
inline size_t TextLength(const uint8_t* p, size_t n) {
  const size_t padded = PaddedLength(p, n);
  const size_t nul = FirstNul(p, padded);
  return nul == padded ? padded : PaddedLength(p, nul);
}

#if RAVELINK_SSE2
// The most bytes TextLengthBack reads a field in.
inline constexpr size_t kMaxBackTextWidth = 64;

// Whether TextLengthBack may read a field of n bytes that starts `offset`
// bytes into its record: the blocks of 16 that end with the field must not
// start before the record.
inline bool ReadableBack(size_t offset, size_t n) {
  return n <= kMaxBackTextWidth && offset + n >= 16 * ((n + 15) / 16);
}

// TextLength in one pass over the bytes, for a field of at most 64 bytes
// whose 16-byte blocks ending at p + n may be read (ReadableBack): masks
// of its NULs and of its bytes that are not pad, then the last byte that
// is not pad before the first NUL.
inline size_t TextLengthBack(const uint8_t* p, size_t n) {
  const size_t blocks = (n + 15) / 16;
  const uint8_t* first = p + n - 16 * blocks;
  const __m128i not_pad_bits = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i zero = _mm_setzero_si128();
  uint64_t nul = 0, not_pad = 0;
  for (size_t k = 0; k < blocks; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * k));
    const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    const unsigned pad = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, not_pad_bits), zero)));
    nul |= uint64_t{z} << (16 * k);
    not_pad |= uint64_t{~pad & 0xFFFFu} << (16 * k);
  }
  // Bit i for the field's byte i.
  const unsigned skip = static_cast<unsigned>(16 * blocks - n);
  nul >>= skip;
  not_pad >>= skip;
  if (nul != 0) not_pad &= (nul & (~nul + 1)) - 1;  // the bytes before the first NUL
  return not_pad == 0 ? 0 : static_cast<size_t>(HighestSetBit(not_pad)) + 1;
}
#endif

// Assigns n bytes to a member without going through the general replace
// when the member already holds at least n bytes (rows of one table tend to
// have values of similar length).
inline void AssignText(std::string* s, const uint8_t* p, size_t n) {
  if (n <= s->size()) {
    CopyShort(&(*s)[0], p, n);
    if (n != s->size()) s->resize(n);
  } else {
    s->assign(reinterpret_cast<const char*>(p), n);
  }
}

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_FIELD_BYTES_H_
