// The ODBC backend's steps in a call's trace (common/trace.h): each
// statement's text as it is prepared or run directly, and the rows a query
// fetched or an UPDATE changed. Nothing is formatted without a trace.
#ifndef RAVELINK_TABLE_ODBC_ODBC_TRACE_H_
#define RAVELINK_TABLE_ODBC_ODBC_TRACE_H_

#include <string>

#include "common/trace.h"

namespace ravelink {
namespace odbc {

// "sql prepare SELECT ..." / "sql exec UPDATE ...".
inline void TraceSql(const char* how, const std::u16string& text) {
  TraceStep("sql", [&] { return std::string(how) + " " + TraceEscape(text); });
}

// "rows fetched 1200" / "rows updated 1".
inline void TraceRows(const char* what, long long count) {
  TraceStep("rows", [&] { return std::string(what) + " " + std::to_string(count); });
}

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ODBC_TRACE_H_
