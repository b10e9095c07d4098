// The connection of the ODBC backend and what it reads from the driver's
// catalog: the table's name and columns, a key, the dialect.
#ifndef RAVELINK_TABLE_ODBC_ODBC_CONNECTION_H_
#define RAVELINK_TABLE_ODBC_ODBC_CONNECTION_H_

#include <string>
#include <vector>

#include "table/odbc/odbc_api.h"
#include "table/odbc/odbc_dialect.h"

namespace ravelink {
namespace odbc {

// `name` in the driver's quote characters (doubled inside), or as it is
// when the driver quotes nothing.
std::u16string Quote(const std::u16string& name, const std::u16string& quote);

// A column of the table as SQLColumns describes it.
struct ColumnInfo {
  std::u16string name;
  SQLSMALLINT type = 0;
  SQLLEN size = 0;
  SQLSMALLINT decimals = 0;
  bool decimals_null = true;
};

bool IsTextType(SQLSMALLINT type);
bool IsNumberType(SQLSMALLINT type);

// The environment and connection handles, connected, in manual-commit mode.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Connects with `connect` (less a leading "ODBC;"), prompting through the
  // driver manager only when `may_prompt` and there is a window. Returns
  // false when the user cancelled; throws DatabaseError on every failure.
  bool Connect(const std::string& connect, bool may_prompt);
  // Ends the transaction (commit or roll back) and disconnects; throws when
  // a commit fails (disconnected then all the same). Further calls do
  // nothing.
  void Finish(bool commit);
  // Disconnects without ending the transaction by a call of ours (a broken
  // connection: the server rolls back).
  void Abandon();

  SQLHANDLE dbc() const { return dbc_.get(); }
  Dbms dbms() const { return dbms_; }
  const std::u16string& quote() const { return quote_; }
  Handle NewStatement() { return Handle::Allocate(SQL_HANDLE_STMT, dbc_.get()); }
  // Whether the driver says the connection is lost (SQL_ATTR_CONNECTION_DEAD).
  bool IsDead() const;
  // Records that a call on `stmt` failed; when its diagnostics say the
  // connection is gone (SQLSTATE class 08, or PostgreSQL's 57P0x: the server
  // shut down), nothing is committed any more: Finish(true) then fails
  // without asking the driver, whose COMMIT on a lost connection may report
  // success.
  void NoteFailure(SQLHANDLE stmt);
  bool lost() const { return lost_; }

 private:
  std::u16string Info(SQLUSMALLINT what);

  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  bool lost_ = false;
  Dbms dbms_ = Dbms::kGeneric;
  std::u16string quote_;
};

// The table's name as the driver knows it, quoted: `path` when the data
// source has a table of that name (or a probe of it runs), else its base
// name. *bare gets the unquoted name. Throws when neither is found.
std::u16string FindTable(Connection* connection, const std::string& path, std::u16string* bare);
// The table's columns, of the first schema that has the table.
std::vector<ColumnInfo> ListColumns(Connection* connection, const std::u16string& table);
// The columns of the ORDER BY clause for `order_by` (comma-separated), in
// the table's own names, quoted; throws naming a column the table lacks.
std::vector<std::u16string> OrderColumns(const std::string& order_by,
                                         const std::vector<ColumnInfo>& table,
                                         const std::u16string& quote);
// A key of the table (unquoted names): the columns of
// SQLSpecialColumns(SQL_BEST_ROWID), else of the primary key, else of a
// unique index all of whose columns are in `order` (quoted); empty when none
// is found. Only columns of the table count (no pseudo-columns).
std::vector<std::u16string> FindKey(Connection* connection, const std::u16string& table,
                                    const std::vector<ColumnInfo>& columns,
                                    const std::vector<std::u16string>& order);
// PostgreSQL: whether the table is partitioned or has child tables.
bool HasChildTables(Connection* connection, const std::u16string& quoted_table);

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ODBC_CONNECTION_H_
