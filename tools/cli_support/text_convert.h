// Conversions between the work files' GBK text and the terminal's UTF-8,
// and the width a UTF-8 text takes on a terminal (CJK characters take two
// columns), for the tools' tables.
#ifndef RAVELINK_TOOLS_COMMON_TEXT_CONVERT_H_
#define RAVELINK_TOOLS_COMMON_TEXT_CONVERT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelink {
namespace tools {

// GBK bytes as UTF-8. A byte sequence that is not GBK (a double-byte
// character cut at a field's end, a stray byte) becomes U+FFFD for its first
// byte and conversion goes on, so the result is always valid UTF-8.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 text (as typed on a terminal) as GBK bytes. False when the text is
// not valid UTF-8 or holds a character GBK does not have; *gbk is then
// unspecified.
bool Utf8ToGbk(std::string_view utf8, std::string* gbk);

// A file name for the terminal or JSON: as given when it is valid UTF-8 (a
// name typed on a terminal), else read as GBK. Also for any other text that
// may hold bytes of a file (a message quoting them).
std::string DisplayName(std::string_view name);

// The length of the well-formed UTF-8 character at s[i] (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF), or 0 when the bytes
// there do not form one.
size_t Utf8CharLength(std::string_view s, size_t i);

// The terminal columns a valid UTF-8 text takes: two for East Asian wide
// characters, one for every other character.
size_t DisplayWidth(std::string_view utf8);

// A printable form of a byte for messages: "0x1F".
std::string HexByte(unsigned char byte);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_TEXT_CONVERT_H_
