// GBK text shown to a person: the one conversion from the system's GBK bytes
// to another character set (the terminal's, or UTF-8 for a tool's output),
// through iconv. POSIX only: on Windows GBK is the system's own code page
// and texts are shown as they are.
//
// The rule for what cannot be converted is the same everywhere: every
// character that converts is kept, and each byte that does not (half a
// character at the end of a cut text, a byte that is not GBK, a character
// the target lacks) is replaced by `replacement`, after which conversion
// goes on. When iconv has no such conversion at all, ASCII bytes are kept
// and every other byte is replaced.
#ifndef RAVELINK_COMMON_LOCALE_TEXT_H_
#define RAVELINK_COMMON_LOCALE_TEXT_H_

#include <string>
#include <string_view>

namespace ravelink {

// The character set of the terminal, from the locale settings in the
// environment (LC_ALL, LC_CTYPE, LANG, the first that is set; the part after
// the '.' up to any '@'); UTF-8 when none is set or names no character set.
std::string LocaleCharset();

// `gbk` in `charset`, by the rule above.
std::string GbkToCharset(std::string_view gbk, const std::string& charset,
                         std::string_view replacement);

// `gbk` in the terminal's character set, unconvertible bytes as '?'.
std::string GbkToLocale(std::string_view gbk);

}  // namespace ravelink

#endif  // RAVELINK_COMMON_LOCALE_TEXT_H_
