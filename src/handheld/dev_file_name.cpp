// The name rules of the handheld file lookup.
#include "handheld/dev_file_name.h"

#include "common/gbk.h"
#include "common/trim.h"

namespace ravelink {

std::string TrimDevFileName(const std::string& text) { return std::string(TrimView(text)); }

std::string UpperCaseGbk(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); i += GbkCharacterLength(out, i)) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ravelink
