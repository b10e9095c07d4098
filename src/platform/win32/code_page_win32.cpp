// GbkText over the code page 936 of MultiByteToWideChar and
// WideCharToMultiByte.
#include "platform/code_page.h"

#include <windows.h>

namespace ravelink {

constexpr UINT kGbkCodePage = 936;

// Empty because the Windows conversion calls keep no state between calls.
struct GbkText::Converters {};

GbkText::GbkText() : converters_(new Converters) {}
GbkText::~GbkText() = default;

bool GbkText::ToWide(const std::string& gbk, std::u16string* wide) {
  wide->clear();
  // MultiByteToWideChar returns 0 for a zero length, which the check below would take for a
  // failure.
  if (gbk.empty()) return true;
  const int size = static_cast<int>(gbk.size());
  // This call only measures. With MB_ERR_INVALID_CHARS one malformed sequence makes it return 0,
  // so the whole text is refused and *wide stays empty.
  int n = ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), size,
                        reinterpret_cast<wchar_t*>(&(*wide)[0]), n);
  return true;
}

void GbkText::FromWide(const char16_t* wide, size_t count, std::string* gbk) {
  gbk->clear();
  if (count == 0) return;
  // One character at a time, so that a lone surrogate also becomes '?'.
  for (size_t i = 0; i < count;) {
    int units = 1;
    // The bound is tested before the next unit is read, so a high surrogate at the end counts as
    // one unit.
    if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF)
      units = 2;
    if (wide[i] < 0x80) {
      gbk->push_back(static_cast<char>(wide[i]));
      i += static_cast<size_t>(units);
      continue;
    }
    char out[8];
    BOOL used_default = FALSE;
    int n = ::WideCharToMultiByte(kGbkCodePage, 0, reinterpret_cast<const wchar_t*>(wide + i),
                                  units, out, sizeof out, "?", &used_default);
    // A pair such as D83D DE00, which GBK lacks, sets used_default; out is dropped and i moves by
    // 2, leaving one '?'.
    if (n <= 0 || used_default)
      gbk->push_back('?');
    else
      gbk->append(out, static_cast<size_t>(n));
    i += static_cast<size_t>(units);
  }
}

}  // namespace ravelink
