// TextConverter through UTF-16 with MultiByteToWideChar and
// WideCharToMultiByte, one character at a time where a text does not
// convert whole.
#include "platform/text_converter.h"

#include <windows.h>

#include <string>

namespace ravelink {
namespace {

class Win32Converter final : public TextConverter {
 public:
  Win32Converter(UINT from, UINT to) : from_(from), to_(to) {}

  void Convert(const char* p, size_t n, std::string* out) override {
    out->clear();
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n) {
      out->assign(p, n);
      return;
    }
    // Invalid source bytes become U+FFFD (UTF-8) or the code page's default
    // character; either is then written as '?' where the target lacks it.
    const int size = static_cast<int>(n);
    const int units = ::MultiByteToWideChar(from_, 0, p, size, nullptr, 0);
    if (units <= 0) {
      out->assign(n, '?');
      return;
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(from_, 0, p, size, &wide[0], units);
    for (wchar_t& c : wide)
      if (c == 0xFFFD) c = L'?';
    BOOL used = FALSE;
    BOOL* used_arg = to_ == CP_UTF8 ? nullptr : &used;
    const char* fallback = to_ == CP_UTF8 ? nullptr : "?";
    const int bytes =
        ::WideCharToMultiByte(to_, 0, wide.data(), units, nullptr, 0, fallback, used_arg);
    if (bytes <= 0) {
      out->assign(n, '?');
      return;
    }
    out->resize(static_cast<size_t>(bytes));
    ::WideCharToMultiByte(to_, 0, wide.data(), units, &(*out)[0], bytes, fallback, used_arg);
  }

 private:
  UINT from_;
  UINT to_;
};

}  // namespace

std::unique_ptr<TextConverter> TextConverter::Open(unsigned from_code_page,
                                                   unsigned to_code_page) {
  if (!::IsValidCodePage(from_code_page) || !::IsValidCodePage(to_code_page)) return nullptr;
  return std::unique_ptr<TextConverter>(new Win32Converter(from_code_page, to_code_page));
}

}  // namespace ravelink
