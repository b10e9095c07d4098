// The one rule for what the tools show: UTF-8 when the locale's character
// set is UTF-8; otherwise the text in the locale's character set, with '?'
// for each character that set cannot show. The tools build their texts in
// UTF-8 (from the files' GBK); this is the last step before a text leaves.
// JSON output is always UTF-8 (RFC 8259) and does not pass through here.
#ifndef RAVELINK_TOOLS_COMMON_TERMINAL_TEXT_H_
#define RAVELINK_TOOLS_COMMON_TERMINAL_TEXT_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace ravelink {
namespace tools {

// `utf8` for the locale of the environment (LC_ALL, LC_CTYPE, LANG).
std::string ForLocale(std::string_view utf8);

// `utf8` for the character set `charset` by the rule above.
std::string ForCharset(std::string_view utf8, const std::string& charset);

// Writes ForLocale(utf8) to `out`.
void PutText(std::FILE* out, std::string_view utf8);

}  // namespace tools
}  // namespace ravelink

#endif  // RAVELINK_TOOLS_COMMON_TERMINAL_TEXT_H_
