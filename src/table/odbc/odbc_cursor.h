// OdbcCursor: the TableCursor over a table of an ODBC data source, reached
// through the platform's driver manager with wide-character calls.
//
// Connecting: the connect string (less a leading "ODBC;") goes to
// SQLDriverConnect, completed by the driver manager when prompting is
// allowed and there is a window to prompt in, else with no prompt.
// Table: the name as given when the data source lists it (or a quoted probe
// of it succeeds, as a dBase driver's file path does), else TableBaseName
// of it, found the same way; the names the driver returns are the ones
// quoted (with SQL_IDENTIFIER_QUOTE_CHAR). Columns are matched to the
// bound ones regardless of case.
// Order and row identity: chosen once, with the rest of the dialect, from
// the driver's answers (table/odbc/odbc_dialect.h): SQLite pages by its row
// id, PostgreSQL needs the ordering columns (`order_by`, ties in ctid order),
// other drivers take `order_by` when given (ties in key order), else their
// own order. A row is named by SQLite's row id, PostgreSQL's ctid (with
// tableoid for a table of several physical tables), a key, or all its
// values as fetched.
// Values: texts are fetched and written as UTF-16 and converted from and to
// GBK; a text ends at its first NUL; more than 255 GBK bytes raise 1021.
// Numbers are doubles (SQLite's are read as 17-digit text, which its driver
// would round to 15; a number in a column of no number type is read as text
// and junk is refused). NULL reads as "" and kNullNumber; kNullNumber is
// written as NULL. Rows are fetched in blocks.
// Columns: a query fetches the columns the set stores (SetReadColumns) and
// the row identity. On SQLite and PostgreSQL the others are only tested in
// the query (a text that may be too long, a number that may be none; on
// PostgreSQL only where the declared type could hold such a value), and a
// row that fails a test is read again whole by its identity, so every move
// raises the errors a read of every column raises. A row named by its
// values fetches every column.
// Updates: one prepared UPDATE per set of changed columns, naming the row by
// its identity, made to change exactly one row (table/odbc/row_updater.h);
// a row count other than 1 raises 1006 or 1008 and changes nothing. On
// PostgreSQL, after SetUpdateTag, updates are kept and written in batches
// (table/odbc/row_updater.h). All updates of one open set are one
// transaction, committed by Close (after writing what is kept); a set that
// is destroyed without Close rolls back.
#ifndef RAVELINK_TABLE_ODBC_ODBC_CURSOR_H_
#define RAVELINK_TABLE_ODBC_ODBC_CURSOR_H_

#include <memory>
#include <string>
#include <vector>

#include "table/odbc_options.h"
#include "table/table_cursor.h"

namespace ravelink {

// Connects, finds the table and its columns and runs the query over
// `bindings` (members that must outlive the cursor) for the columns in
// `read_columns` (see TableCursor::SetReadColumns), fetching the first
// block. Returns nullptr when the user cancelled the driver manager's
// request for connection information. Throws DatabaseError (code -1, the
// driver's diagnostics as text) on every other failure; nothing stays
// connected then.
std::unique_ptr<TableCursor> OpenOdbcCursor(const std::string& connect,
                                            const std::string& table_name,
                                            const std::vector<ColumnBinding>& bindings,
                                            const OdbcOptions& options,
                                            ColumnMask read_columns = ~ColumnMask{0});

}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ODBC_CURSOR_H_
