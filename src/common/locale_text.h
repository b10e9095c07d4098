// GBK text shown to a person: the conversion from the system's GBK bytes to
// another character set (the terminal's, or UTF-8 for a tool's output), on
// POSIX; on Windows GBK is the system's own code page, and only the wide
// calls take the text as UTF-16 (GbkToWide). LocaleCharset is defined here;
// the conversions are the platform's text converter
// (platform/<system>/locale_text_<system>.cpp), which the core holds and the
// device libraries compile in (ravelink_text).
//
// The rule for what cannot be converted is the same everywhere: every
// character that converts is kept, and each byte that does not (half a
// character at the end of a cut text, a byte that is not GBK, a character
// the target lacks) is replaced by `replacement`, after which conversion
// goes on. When the system has no such conversion at all, ASCII bytes are kept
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
// `replacement` is "?" or U+FFFD in UTF-8 (then U+FFFD in `charset` when it
// is UTF-8 or UTF-16LE, else '?').
std::string GbkToCharset(std::string_view gbk, const std::string& charset,
                         std::string_view replacement);

// `gbk` in the terminal's character set, unconvertible bytes as '?'.
std::string GbkToLocale(std::string_view gbk);

#ifdef _WIN32
// Windows: `gbk` as UTF-16 for the wide calls (the console, a message box),
// converted whole by the system's code page 936, its bytes that are not GBK
// as the code page's default character; empty when nothing converts.
// Defined by the platform (platform/win32/locale_text_win32.cpp).
std::wstring GbkToWide(std::string_view gbk);
#endif

}  // namespace ravelink

#endif  // RAVELINK_COMMON_LOCALE_TEXT_H_
