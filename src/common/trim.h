// The trim rule of every text the system compares or stores: the six ASCII
// white-space characters come off both ends. Bytes of double-byte
// characters (0x81 and up) are never white space, so trimming never splits
// a GBK character. Independent of the C locale.
#ifndef RAVELINK_COMMON_TRIM_H_
#define RAVELINK_COMMON_TRIM_H_

#include <string>
#include <string_view>

namespace ravelink {

// True for exactly space, tab, line feed, vertical tab, form feed and
// carriage return.
inline bool IsTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The part of `text` without leading and trailing white space.
inline std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimSpace(text[begin])) ++begin;
  while (end > begin && IsTrimSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Removes leading and trailing white space in place (nothing is moved when
// there is none).
inline void TrimInPlace(std::string* text) {
  size_t end = text->size();
  while (end > 0 && IsTrimSpace((*text)[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsTrimSpace((*text)[begin])) ++begin;
  if (begin == 0 && end == text->size()) return;
  text->erase(end);
  text->erase(0, begin);
}

}  // namespace ravelink

#endif  // RAVELINK_COMMON_TRIM_H_
