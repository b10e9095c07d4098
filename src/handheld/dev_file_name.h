// The rules by which a handheld file name is compared: entry names lose
// their surrounding ASCII white space, and both sides are upper-cased in the
// GBK code page so that the comparison ignores the case of letters.
#ifndef RAVELINK_HANDHELD_DEV_FILE_NAME_H_
#define RAVELINK_HANDHELD_DEV_FILE_NAME_H_

#include <string>

namespace ravelink {

// `text` without leading and trailing space, tab, line feed, vertical tab,
// form feed and carriage return.
std::string TrimDevFileName(const std::string& text);

// `text` with single-byte a-z turned into A-Z. A GBK double-byte character
// (common/gbk.h) is passed over whole, so its
// trail byte, which may look like an ASCII letter, is never changed.
// Full-width letters (A3 E1..A3 FA) are left as they are: handheld file
// names are ASCII in practice, and a changed full-width letter would only
// matter for a name that no caller asks for.
std::string UpperCaseGbk(const std::string& text);

}  // namespace ravelink

#endif  // RAVELINK_HANDHELD_DEV_FILE_NAME_H_
