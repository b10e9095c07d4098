// Text bound for a terminal or console: control bytes, which could move the
// cursor or start an escape sequence when they come from table data, are
// written as \xNN. The line breaks of the fixed texts ("\n", "\r\n") stay.
// GBK is safe to scan byte by byte here: its trail bytes are never below
// 0x40, so no control byte is part of a character.
#ifndef RAVELINK_COMMON_CONTROL_BYTES_H_
#define RAVELINK_COMMON_CONTROL_BYTES_H_

#include <cstdio>
#include <string>

namespace ravelink {

inline std::string EscapeControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool line_break =
        c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (line_break || (c >= 0x20 && c != 0x7F)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\x%02X", c);
    out += esc;
  }
  return out;
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_CONTROL_BYTES_H_
