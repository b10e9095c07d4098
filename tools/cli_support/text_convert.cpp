// GBK <-> UTF-8 through the platform's text converter (GBK to UTF-8 by the
// system's GBK-to-charset rule, common/locale_text.h), and terminal widths
// of UTF-8 text.
#include "cli_support/text_convert.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/locale_text.h"
#include "platform/text_converter.h"

namespace ravelink {
namespace tools {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one UTF-8 character at s[i]; returns its length (0 when invalid).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3F);
  }
  *cp = v;
  return n;
}

bool IsWide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) { return GbkToCharset(gbk, "UTF-8", kReplacement); }

bool Utf8ToGbk(std::string_view utf8, std::string* gbk) {
  gbk->clear();
  for (size_t i = 0; i < utf8.size();) {  // iconv accepts some invalid forms; check first
    uint32_t cp;
    size_t n = DecodeUtf8(utf8, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  std::unique_ptr<TextConverter> conv = TextConverter::Open("UTF-8", "GBK", InvalidBytes::kRefuse);
  return conv && conv->Convert(utf8.data(), utf8.size(), gbk);
}

size_t Utf8CharLength(std::string_view s, size_t i) {
  uint32_t cp = 0;
  const size_t n = DecodeUtf8(s, i, &cp);
  if (n == 0) return 0;
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: no overlong form
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string DisplayName(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const size_t n = Utf8CharLength(name, i);
    if (n == 0) return GbkToUtf8(name);
    i += n;
  }
  return std::string(name);
}

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(utf8, i, &cp);
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    width += IsWide(cp) ? 2 : 1;
    i += n;
  }
  return width;
}

std::string HexByte(unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", byte);
  return buf;
}

}  // namespace tools
}  // namespace ravelink
