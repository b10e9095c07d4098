// OdbcDialect: what the ODBC backend must know of one kind of data source,
// chosen once when a table is opened (ChooseDialect) and asked by the
// reader and the updater instead of testing the DBMS themselves.
//
// The dialects:
//  - SQLite: rows read in pages by the built-in row id (its driver holds a
//    whole result in memory) and named by it, under whichever of rowid,
//    _rowid_ and oid the table does not use as a column; numbers read as
//    17-digit text (its driver rounds doubles to 15).
//  - PostgreSQL: ordering columns required, ties in ctid order; a row named
//    by its ctid, or by (tableoid, ctid) when the table has partitions or
//    children (a ctid is unique only within one physical table); an open's
//    first block read by its own query; updates kept and written in batches.
//  - MySQL/MariaDB: its drivers count changed rows, not matched ones, and
//    Debian's Connector/ODBC miscounts some wide text parameters: texts are
//    bound as UTF-8, and a write is checked by counting the rows it names.
//  - generic: every other driver (a dBase or FoxPro driver among them).
//
// Row identity on MySQL/MariaDB and generic drivers: a key of the table (the
// columns of SQLSpecialColumns(SQL_BEST_ROWID), else the primary key, else
// a unique index whose columns are all ordering columns), else the values of
// every column. A write by key or by values is made so that it changes one
// row or none: under a savepoint that is rolled back when it changed more,
// or, without savepoints (or where the count is of changed rows), after
// counting the rows it names.
#ifndef RAVELINK_TABLE_ODBC_ODBC_DIALECT_H_
#define RAVELINK_TABLE_ODBC_ODBC_DIALECT_H_

#include <string>
#include <vector>

namespace ravelink {
namespace odbc {

enum class Dbms { kSqlite, kPostgres, kMySql, kGeneric };

// How an UPDATE (and a row read again) names its row.
enum class RowIdentity {
  kRowid,      // SQLite's row id
  kCtid,       // PostgreSQL's ctid, of a table without children
  kTableCtid,  // PostgreSQL's tableoid and ctid, fetched as "oid:(b,o)"
  kKey,        // the values of the key's columns (OdbcDialect::key)
  kValues,     // the values of every bound column as fetched
};

// How text parameters are bound.
enum class TextParameters {
  kWide,  // SQL_C_WCHAR, UTF-16
  kUtf8,  // SQL_C_CHAR, UTF-8 (the connection's character set)
};

struct OdbcDialect {
  Dbms dbms = Dbms::kGeneric;
  // SQL_IDENTIFIER_QUOTE_CHAR, empty when the driver quotes nothing.
  std::u16string quote;
  RowIdentity identity = RowIdentity::kValues;
  // kRowid: the name that reaches SQLite's row id.
  std::u16string rowid;
  // kKey: the key's columns, quoted.
  std::vector<std::u16string> key;
  // SQLite: rows are read in pages by row id (when no order is set).
  bool paged = false;
  // PostgreSQL (kCtid): an open's first block is read by a query of its own
  // that sorts only the identities.
  bool first_block = false;
  // Every number is fetched as text (SQLite; elsewhere a number bound to a
  // column of no number type is, so that junk is refused, not read as 0).
  bool numbers_as_text = false;
  TextParameters text_parameters = TextParameters::kWide;
  // An UPDATE's row count is the rows it changed, not the rows it matched.
  bool counts_changed_rows = false;
  // SAVEPOINT / ROLLBACK TO SAVEPOINT / RELEASE SAVEPOINT are understood
  // (generic: found out by the first write that needs one).
  bool savepoints = false;
  bool savepoints_known = false;
  // Updates may be kept and written in batches (PostgreSQL's ctid).
  bool batches = false;

  // The identity in a select list ("" for kValues; one item per key
  // column for kKey).
  std::u16string IdentitySelect() const;
  // The condition naming one row, with a parameter per identity value
  // (kRowid, kCtid, kTableCtid only; kTableCtid takes its text twice).
  std::u16string IdentityWhere() const;
  // The ORDER BY columns that break ties of the ordering columns, with a
  // leading comma ("" when the dialect has none).
  std::u16string TieOrder() const;
  // Whether the identity names at most one row by the DBMS's own rules.
  bool UniqueIdentity() const {
    return identity == RowIdentity::kRowid || identity == RowIdentity::kCtid ||
           identity == RowIdentity::kTableCtid;
  }
};

// The DBMS of SQL_DBMS_NAME's answer.
Dbms DbmsOf(const std::u16string& dbms_name);

// The name that reaches SQLite's row id in a table with `columns`: the
// first of rowid, _rowid_ and oid that is not a column's name (in any
// case); empty when the table uses all three.
std::u16string SqliteRowidName(const std::vector<std::u16string>& columns);

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_ODBC_DIALECT_H_
