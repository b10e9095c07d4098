// GBK to another character set (common/locale_text.h) through the platform's
// TextConverter. The device libraries compile this file and the converter in
// too (ravelink_text), since they may not link the platform itself.
#include "common/locale_text.h"

#include <memory>

#include "platform/text_converter.h"

namespace ravelink {

std::string GbkToCharset(std::string_view gbk, const std::string& charset,
                         std::string_view replacement) {
  const InvalidBytes rule = replacement == "\xEF\xBF\xBD" ? InvalidBytes::kReplacementCharacter
                                                         : InvalidBytes::kQuestionMarkEachByte;
  std::unique_ptr<TextConverter> converter = TextConverter::Open("GBK", charset, rule);
  std::string out;
  if (!converter) {
    for (char c : gbk) {
      if (static_cast<unsigned char>(c) < 0x80)
        out += c;
      else
        out += replacement;
    }
    return out;
  }
  converter->Convert(gbk.data(), gbk.size(), &out);
  return out;
}

std::string GbkToLocale(std::string_view gbk) { return GbkToCharset(gbk, LocaleCharset(), "?"); }

}  // namespace ravelink
