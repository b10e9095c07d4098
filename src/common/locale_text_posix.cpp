// The terminal's character set from the locale settings. The conversions
// that common/locale_text.h declares are the platform's
// (platform/posix/locale_text_posix.cpp).
#include "common/locale_text.h"

#include <cstdlib>

namespace ravelink {

std::string LocaleCharset() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    const std::string value = v;
    const size_t dot = value.find('.');
    if (dot == std::string::npos) return "UTF-8";
    std::string cs = value.substr(dot + 1);
    const size_t at = cs.find('@');
    if (at != std::string::npos) cs.resize(at);
    return cs.empty() ? "UTF-8" : cs;
  }
  return "UTF-8";
}

}  // namespace ravelink
