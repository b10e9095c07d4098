// The byte rules of GBK text, which the system keeps as bytes and never
// converts: which bytes begin a double-byte character, where a character
// is cut, and the multibyte order of the section name list.
//
// A byte 0x81-0xFE followed by a byte that is not NUL is one double-byte
// character. Such a lead byte as the last byte of a text, or before a NUL,
// is half a character (a cut): it ends the text's characters. Every other
// byte is a character of its own.
#ifndef RAVELINK_COMMON_GBK_H_
#define RAVELINK_COMMON_GBK_H_

#include <cstddef>
#include <string_view>

namespace ravelink {

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The length of the character at text[i] (i < text.size()): 2 for a lead
// byte with a non-NUL byte after it, else 1.
inline size_t GbkCharacterLength(std::string_view text, size_t i) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                 text[i + 1] != '\0'
             ? 2
             : 1;
}

// True when text[i] (i < text.size()) is half a character: a lead byte with
// nothing, or a NUL, after it.
inline bool IsCutGbkCharacter(std::string_view text, size_t i) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[i])) && GbkCharacterLength(text, i) == 1;
}

// Compares two names as GBK multibyte strings. Each name is read as
// characters up to its end or first NUL, a double-byte character having the
// value b1 * 256 + b2; half a character ends the name. The first differing
// character decides; a name that ends first comes first. Returns < 0, 0 or
// > 0.
int CompareGbk(std::string_view a, std::string_view b);

}  // namespace ravelink

#endif  // RAVELINK_COMMON_GBK_H_
