// GbkToWide (common/locale_text.h) through the platform's TextConverter. The
// device libraries compile this file and the converter in too
// (ravelink_text), since they may not link the platform itself.
#include "common/locale_text.h"

#include <memory>

#include "platform/text_converter.h"

namespace ravelink {

std::wstring GbkToWide(std::string_view gbk) {
  if (gbk.empty()) return std::wstring();
  std::unique_ptr<TextConverter> to_wide =
      TextConverter::Open(kCodePageGbk, kCodePageUtf16, InvalidBytes::kQuestionMark);
  std::string units;
  if (!to_wide || !to_wide->Convert(gbk.data(), gbk.size(), &units)) return std::wstring();
  std::wstring wide(units.size() / 2, L'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(units[2 * i]) |
                                   static_cast<unsigned char>(units[2 * i + 1]) << 8);
  return wide;
}

}  // namespace ravelink
