// GBK to another character set through iconv.
#include "common/locale_text.h"

#include <errno.h>
#include <iconv.h>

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

std::string GbkToCharset(std::string_view gbk, const std::string& charset,
                         std::string_view replacement) {
  std::string out;
  iconv_t cd = ::iconv_open(charset.c_str(), "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : gbk) {
      if (static_cast<unsigned char>(c) < 0x80)
        out += c;
      else
        out += replacement;
    }
    return out;
  }
  out.reserve(gbk.size() * 3 / 2);
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  while (in_left > 0) {
    char buf[1024];
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    out.append(buf, sizeof buf - o_left);
    if (err == 0 || err == E2BIG) continue;
    // EILSEQ (not GBK, or not in the target) or EINVAL (half a character at
    // the end): replace one byte and go on after it.
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out += replacement;
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

std::string GbkToLocale(std::string_view gbk) { return GbkToCharset(gbk, LocaleCharset(), "?"); }

}  // namespace ravelink
