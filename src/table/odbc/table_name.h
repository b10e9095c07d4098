// The names the ODBC backend tries for the table that `tablePath` names:
// the path as given (what dBase drivers take), then its base name.
#ifndef RAVELINK_TABLE_ODBC_TABLE_NAME_H_
#define RAVELINK_TABLE_ODBC_TABLE_NAME_H_

#include <string>

namespace ravelink {

// The text after the last '\' or '/' of `path`, less a ".dbf" extension in
// any case: "C:\data\cb0905.DBF" gives "cb0905". A name that is only
// ".dbf" keeps it.
std::string TableBaseName(const std::string& path);

// Whether two names are equal when ASCII letters are compared without case.
bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b);

}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_TABLE_NAME_H_
