// OdbcOptions: what a caller tells the ODBC backend beyond the connect
// string (see table/odbc/odbc_cursor.h). Kept apart from the backend so that
// the recordset's header names no backend.
#ifndef RAVELINK_TABLE_ODBC_OPTIONS_H_
#define RAVELINK_TABLE_ODBC_OPTIONS_H_

#include <cstddef>
#include <string>

namespace ravelink {

struct OdbcOptions {
  // Comma-separated columns of the table that give the rows a stable order
  // (ORDER BY); empty: the dialect's default (see odbc_dialect.h).
  std::string order_by;
  // False: the driver manager never prompts for connection information.
  bool may_prompt = true;
  // Rows per batch of kept updates (see table/odbc/row_updater.h); 0: the
  // default. Tests make batches small.
  size_t update_batch_rows = 0;
  // Tests: take the generic dialect whatever the driver is, and (with
  // `no_savepoints`) write as for a driver without savepoints.
  bool generic_dialect = false;
  bool no_savepoints = false;
};

}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_OPTIONS_H_
