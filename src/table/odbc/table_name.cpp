// The table-name rule of the ODBC backend (see table_name.h).
#include "table/odbc/table_name.h"

namespace ravelink {
namespace {

// Locale plays no part: a non-ASCII letter passes unchanged and so matches only itself.
char16_t LowerAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

std::string TableBaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  // A path ending in a separator gives an empty name, since substr accepts a start equal to the
  // size.
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Shorter names must not reach the subtraction, which would wrap around and make substr throw.
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".dbf") base.resize(base.size() - 4);
  }
  return base;
}

bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // The loop indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace ravelink
