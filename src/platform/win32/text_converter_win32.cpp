// TextConverter through UTF-16 with MultiByteToWideChar and
// WideCharToMultiByte, one character at a time where a text does not
// convert whole. Code page 1200 (UTF-16LE) is taken as the wide units
// themselves.
#include "platform/text_converter.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace ravelink {
namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUnits(const std::wstring& wide, std::string* out) {
  for (wchar_t c : wide) {
    out->push_back(static_cast<char>(c & 0xFF));
    out->push_back(static_cast<char>((c >> 8) & 0xFF));
  }
}

class Win32Converter final : public TextConverter {
 public:
  Win32Converter(UINT from, UINT to, InvalidBytes rule) : from_(from), to_(to), rule_(rule) {
    if (rule == InvalidBytes::kReplacementCharacter && to == CP_UTF8)
      replacement_ = "\xEF\xBF\xBD";
    else if (rule == InvalidBytes::kReplacementCharacter && to == kCodePageUtf16)
      replacement_ = "\xFD\xFF";
    else
      replacement_ = "?";
  }

  bool Convert(const char* p, size_t n, std::string* out) override {
    out->clear();
    bool ok = true;
    if (from_ == kCodePageUtf16)
      ok = FromUnits(p, n, out);
    else if (rule_ == InvalidBytes::kQuestionMark)
      ConvertWhole(p, n, out);
    else if (rule_ == InvalidBytes::kRefuse)
      ok = ConvertOrRefuse(p, n, out);
    else
      ConvertEachByte(p, n, out);
    if (!ok) out->clear();
    return ok;
  }

 private:
  // One character (one or two units) into *out; false when the target
  // lacks it.
  bool EncodeOne(const wchar_t* units, int count, std::string* out) const {
    if (to_ == kCodePageUtf16) {
      AppendUnits(std::wstring(units, static_cast<size_t>(count)), out);
      return true;
    }
    char bytes[8];
    BOOL used_default = FALSE;
    const bool utf8 = to_ == CP_UTF8;
    const int got = ::WideCharToMultiByte(to_, utf8 ? WC_ERR_INVALID_CHARS : 0, units, count,
                                          bytes, sizeof bytes, utf8 ? nullptr : "?",
                                          utf8 ? nullptr : &used_default);
    if (got <= 0 || used_default) return false;
    out->append(bytes, static_cast<size_t>(got));
    return true;
  }

  // A UTF-16LE source, one character at a time, so that a lone surrogate
  // and a character the target lacks each become one '?' (or refuse).
  bool FromUnits(const char* p, size_t n, std::string* out) const {
    std::wstring wide(n / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(p[2 * i]) |
                                     static_cast<unsigned char>(p[2 * i + 1]) << 8);
    const bool refuse = rule_ == InvalidBytes::kRefuse;
    for (size_t i = 0; i < wide.size();) {
      int units = 1;
      if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]))
        units = 2;
      const bool lone = units == 1 && (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i]));
      if (wide[i] < 0x80 && to_ != kCodePageUtf16) {
        out->push_back(static_cast<char>(wide[i]));
      } else if (lone || !EncodeOne(&wide[i], units, out)) {
        if (refuse) return false;
        out->append(replacement_);
      }
      i += static_cast<size_t>(units);
    }
    if (n % 2 != 0) {
      if (refuse) return false;
      out->append(replacement_);
    }
    return true;
  }

  // kQuestionMark from a byte-wise code page: the whole text at once.
  // Invalid source bytes become U+FFFD (UTF-8) or the code page's default
  // character; either is then written as '?' where the target is a code
  // page. Into UTF-16 the units stay as the system gives them (nothing
  // when it converts nothing).
  void ConvertWhole(const char* p, size_t n, std::string* out) const {
    const bool wide_target = to_ == kCodePageUtf16;
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n && !wide_target) {
      out->assign(p, n);
      return;
    }
    if (n == 0) return;
    const int size = static_cast<int>(n);
    const int units = ::MultiByteToWideChar(from_, 0, p, size, nullptr, 0);
    if (units <= 0) {
      if (!wide_target) out->assign(n, '?');
      return;
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(from_, 0, p, size, &wide[0], units);
    if (wide_target) {
      AppendUnits(wide, out);
      return;
    }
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

  bool ConvertOrRefuse(const char* p, size_t n, std::string* out) const {
    if (n == 0) return true;
    const int size = static_cast<int>(n);
    const int units = ::MultiByteToWideChar(from_, MB_ERR_INVALID_CHARS, p, size, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(from_, MB_ERR_INVALID_CHARS, p, size, &wide[0], units);
    if (to_ == kCodePageUtf16) {
      AppendUnits(wide, out);
      return true;
    }
    for (size_t i = 0; i < wide.size();) {
      const int count =
          IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]) ? 2 : 1;
      if (!EncodeOne(&wide[i], count, out)) return false;
      i += static_cast<size_t>(count);
    }
    return true;
  }

  // Straight from the source, a character at a time: where no character of
  // up to four bytes starts, or the target lacks it, one replacement for the
  // byte and on at the next.
  void ConvertEachByte(const char* p, size_t n, std::string* out) const {
    for (size_t i = 0; i < n;) {
      wchar_t units[4];
      int count = 0;
      size_t length = 1;
      for (; length <= 4 && i + length <= n; ++length) {
        count = ::MultiByteToWideChar(from_, MB_ERR_INVALID_CHARS, p + i,
                                      static_cast<int>(length), units, 4);
        if (count > 0) break;
      }
      if (count > 0 && EncodeOne(units, count, out)) {
        i += length;
      } else {
        out->append(replacement_);
        ++i;
      }
    }
  }

  UINT from_;
  UINT to_;
  InvalidBytes rule_;
  std::string replacement_;
};

bool Known(unsigned code_page) {
  return code_page == kCodePageUtf16 || ::IsValidCodePage(code_page);
}

// The code page of a character set's name; 0 when it names none known here.
unsigned CodePageOf(const std::string& charset) {
  if (::lstrcmpiA(charset.c_str(), "UTF-8") == 0 || ::lstrcmpiA(charset.c_str(), "UTF8") == 0)
    return kCodePageUtf8;
  if (::lstrcmpiA(charset.c_str(), "UTF-16LE") == 0) return kCodePageUtf16;
  if (::lstrcmpiA(charset.c_str(), "GBK") == 0) return kCodePageGbk;
  if (charset.size() > 2 && (charset[0] == 'C' || charset[0] == 'c') &&
      (charset[1] == 'P' || charset[1] == 'p')) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(charset.c_str() + 2, &end, 10);
    if (end != nullptr && *end == '\0' && number > 0 && number < 65536)
      return static_cast<unsigned>(number);
  }
  return 0;
}

}  // namespace

std::unique_ptr<TextConverter> TextConverter::Open(unsigned from_code_page, unsigned to_code_page,
                                                   InvalidBytes rule) {
  if (!Known(from_code_page) || !Known(to_code_page)) return nullptr;
  return std::unique_ptr<TextConverter>(new Win32Converter(from_code_page, to_code_page, rule));
}

std::unique_ptr<TextConverter> TextConverter::Open(const std::string& from_charset,
                                                   const std::string& to_charset,
                                                   InvalidBytes rule) {
  const unsigned from = CodePageOf(from_charset);
  const unsigned to = CodePageOf(to_charset);
  if (from == 0 || to == 0) return nullptr;
  return Open(from, to, rule);
}

}  // namespace ravelink
