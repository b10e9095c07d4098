// The fixed texts that the system shows, as the exact GBK (code page 936)
// bytes. Every layer that reports a failure takes its text from here, so no
// text is spelled twice. The entries and their readable forms are listed in
// messages.def.
#ifndef RAVELINK_MESSAGES_MESSAGES_H_
#define RAVELINK_MESSAGES_MESSAGES_H_

#include <string>

namespace ravelink {

#define RAVELINK_MESSAGE(name, gbk, readable) inline constexpr char name[] = gbk;
#include "messages/messages.def"
#undef RAVELINK_MESSAGE

// The caption of every message box: the module's name.
inline constexpr char kCaption[] = "Ravelink";

// printf-style formatting into a std::string (texts are GBK bytes; the
// arguments are copied through unchanged).
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace ravelink

#endif  // RAVELINK_MESSAGES_MESSAGES_H_
