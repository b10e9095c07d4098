// TextConverter: the one conversion of text between character sets, the
// code pages named by their Windows numbers (936 GBK, 65001 UTF-8, 1200
// UTF-16LE, 1252, 950, ...). POSIX converts with iconv, Windows with
// MultiByteToWideChar and WideCharToMultiByte; each build compiles one of
// them. The table's code page, ODBC's wide texts (code_page.h), the tools'
// UTF-8 and the terminal's locale (common/locale_text.h) all convert here.
//
// What happens to a byte of the source that is not part of a valid
// character (a stray byte, half a character cut at the end) and to a
// character the target cannot hold is the rule given to Open. Bytes below
// 0x80 of a byte-wise source are the same characters in every code page
// taken here and are copied as they are.
#ifndef RAVELINK_PLATFORM_TEXT_CONVERTER_H_
#define RAVELINK_PLATFORM_TEXT_CONVERTER_H_

#include <cstddef>
#include <memory>
#include <string>

namespace ravelink {

constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageUtf16 = 1200;  // little-endian units, two bytes each

enum class InvalidBytes {
  // Convert fails, with *out empty, on the first byte that is not part of a
  // valid character or character the target lacks.
  kRefuse,
  // Each source byte that is not part of a valid character (each UTF-16
  // unit, for a UTF-16 source) becomes one '?', and so does each character
  // the target lacks; the rest still converts.
  kQuestionMark,
  // The source converts straight into the target, and each byte where that
  // stops (not part of a valid character, or of a character the target
  // lacks) becomes one '?'; conversion goes on at the next byte.
  kQuestionMarkEachByte,
  // As kQuestionMarkEachByte, but U+FFFD in the target instead of '?'
  // ('?' where the target is neither UTF-8 nor UTF-16).
  kReplacementCharacter,
};

class TextConverter {
 public:
  // nullptr when this system cannot convert between the two code pages.
  static std::unique_ptr<TextConverter> Open(unsigned from_code_page, unsigned to_code_page,
                                             InvalidBytes rule);
  // The same with the character sets named as iconv and the locale name
  // them ("GBK", "UTF-8", "ISO-8859-1"); Windows knows "UTF-8", "GBK" and
  // "CPnnn" only.
  static std::unique_ptr<TextConverter> Open(const std::string& from_charset,
                                             const std::string& to_charset, InvalidBytes rule);

  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  virtual ~TextConverter() = default;

  // Converts the n bytes at p into *out (replaced), by the converter's rule.
  // False only under kRefuse, with *out empty.
  virtual bool Convert(const char* p, size_t n, std::string* out) = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_TEXT_CONVERTER_H_
