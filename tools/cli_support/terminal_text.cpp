// Tool output in the locale's character set, through the system's one
// GBK-to-locale conversion: every character the tools show comes from GBK,
// so UTF-8 goes back to GBK character by character ('?' for one GBK lacks)
// and GbkToCharset does the rest.
#include "cli_support/terminal_text.h"

#include <algorithm>
#include <cctype>

#include "common/locale_text.h"
#include "cli_support/text_convert.h"

namespace ravelink {
namespace tools {
namespace {

bool IsUtf8(const std::string& charset) {
  std::string c;
  for (char ch : charset)
    if (ch != '-' && ch != '_') c += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c == "utf8";
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string ForCharset(std::string_view utf8, const std::string& charset) {
  if (IsUtf8(charset)) return std::string(utf8);
  std::string gbk;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      gbk += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t n = std::min(SequenceLength(c), utf8.size() - i);
    std::string one;
    gbk += Utf8ToGbk(utf8.substr(i, n), &one) ? one : std::string("?");
    i += n;
  }
  return GbkToCharset(gbk, charset, "?");
}

std::string ForLocale(std::string_view utf8) { return ForCharset(utf8, LocaleCharset()); }

void PutText(std::FILE* out, std::string_view utf8) {
  const std::string text = ForLocale(utf8);
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace tools
}  // namespace ravelink
