// GBK multibyte ordering.
#include "common/gbk.h"

namespace ravelink {
namespace {

// Reads the character at *i and advances past it; -1 at the end of the
// name (its end, a NUL, or half a character).
int NextCharacter(std::string_view s, size_t* i) {
  if (*i >= s.size() || s[*i] == '\0' || IsCutGbkCharacter(s, *i)) return -1;
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  if (GbkCharacterLength(s, *i) == 2) {
    const unsigned char trail = static_cast<unsigned char>(s[*i + 1]);
    *i += 2;
    return c * 256 + trail;
  }
  *i += 1;
  return c;
}

}  // namespace

int CompareGbk(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    const int ca = NextCharacter(a, &i);
    const int cb = NextCharacter(b, &j);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca < 0) return 0;
  }
}

}  // namespace ravelink
