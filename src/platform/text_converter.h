// TextConverter: text from one code page to another, the code pages named
// by their Windows numbers (936 GBK, 65001 UTF-8, 1252, 950, ...). POSIX
// converts with iconv, Windows through UTF-16 with MultiByteToWideChar and
// WideCharToMultiByte; each build compiles one of them.
//
// A character that the target code page cannot hold becomes one '?', and so
// does each byte of the source that is not part of a valid character; the
// rest of the text still converts. Bytes below 0x80 are the same characters
// in every code page taken here and are copied as they are.
#ifndef RAVELINK_PLATFORM_TEXT_CONVERTER_H_
#define RAVELINK_PLATFORM_TEXT_CONVERTER_H_

#include <cstddef>
#include <memory>
#include <string>

namespace ravelink {

class TextConverter {
 public:
  // nullptr when this system cannot convert between the two code pages.
  static std::unique_ptr<TextConverter> Open(unsigned from_code_page, unsigned to_code_page);

  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  virtual ~TextConverter() = default;

  // Converts the n bytes at p into *out (replaced), by the rule above.
  virtual void Convert(const char* p, size_t n, std::string* out) = 0;
};

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_TEXT_CONVERTER_H_
