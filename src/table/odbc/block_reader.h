// BlockReader: the query of the ODBC cursor. It reads the table's rows in
// blocks of kBlockRows into the bound columns' buffers, with each row's
// identity (the dialect's), as the dialect pages and orders them; it reads
// one row again by its identity; it fetches only the columns a pass stores,
// testing the others in the query (ReadPlan).
#ifndef RAVELINK_TABLE_ODBC_BLOCK_READER_H_
#define RAVELINK_TABLE_ODBC_BLOCK_READER_H_

#include <string>
#include <vector>

#include "table/odbc/odbc_api.h"
#include "table/odbc/odbc_connection.h"
#include "table/odbc/odbc_dialect.h"
#include "table/table_cursor.h"

namespace ravelink {
namespace odbc {

// Rows fetched per block.
inline constexpr SQLULEN kBlockRows = 256;
// Wide characters of a text buffer: 255 and the terminator. Any longer
// text is longer than 255 GBK bytes too.
inline constexpr size_t kTextUnits = kMaxTextLength + 1;
// SQLite's driver holds a whole result in memory, so its rows are read in
// pages of this many, by rowid (WHERE rowid > last ORDER BY rowid LIMIT n).
inline constexpr SQLULEN kPageRows = kBlockRows * 16;
// PostgreSQL's rows are read through a cursor of our own, in pages of this
// many (FETCH FORWARD n): psqlODBC's own cursor (UseDeclareFetch=1) crashes
// in SQLFetch when the connection ends while one of its later FETCH results
// is arriving, whereas a FETCH statement's result is read, or fails, whole.
inline constexpr SQLULEN kCursorPageRows = kBlockRows * 8;
// Bytes of a number fetched as text (SQLite): 17 digits, sign, point and
// exponent fit with room; anything longer is no number.
inline constexpr size_t kNumberTextBytes = 48;
// Bytes of a row identity fetched as text (PostgreSQL's ctid "(page,row)").
inline constexpr size_t kIdentityTextBytes = 32;
// A text of fewer characters than this has fewer than 256 GBK bytes and
// UTF-16 units: it can be neither cut nor too long.
inline constexpr int kShortTextChars = static_cast<int>(kTextUnits / 2);

// How a query that does not fetch a bound column still raises every error
// its value could raise (a pass that stores only some columns fetches only
// those, see ReadPlan).
enum class Unread {
  kFetch,  // no cheap test: fetched anyway
  kTest,   // tested in the query (a text that may be too long, a number
           // that may not be one): a row that fails the test is read again
  kSafe,   // its declared type holds no value that fails to read
};

// One bound column of the query, with its block buffers and the buffers of
// a row read again by its identity.
struct Column {
  const char* name = nullptr;
  std::string* text = nullptr;
  double* number = nullptr;
  ColumnInfo info;
  std::u16string quoted;
  bool number_as_text = false;               // SQLite: numbers come as text
  Unread unread = Unread::kFetch;
  std::vector<char16_t> wide;                // text: kBlockRows x kTextUnits
  std::vector<char> chars;                   // number as text
  std::vector<double> values;                // number
  std::vector<SQLLEN> lengths;               // indicators
  std::vector<char16_t> row_wide;            // the row read again: kTextUnits
  std::vector<char> row_chars;               // kNumberTextBytes
  double row_value = 0;
  SQLLEN row_length = 0;
};

// One value as fetched: its indicator and its buffer.
struct Cell {
  SQLLEN length;
  const char16_t* wide;
  const char* chars;
  double value;
};

// What a query reads: the columns it fetches into the block, and those it
// only tests (in one check column that is NULL when every test passes).
struct ReadPlan {
  ColumnMask fetched = 0;
  ColumnMask tested = 0;
  bool operator==(const ReadPlan& o) const {
    return fetched == o.fetched && tested == o.tested;
  }
};

// A key column's values of a block, fetched as text.
struct KeyColumn {
  std::vector<char16_t> wide;
  std::vector<SQLLEN> lengths;
};

class BlockReader {
 public:
  // Reads `table` (quoted) of `connection` into `columns` (both outlive
  // the reader) with `order` (the ORDER BY clause, or empty).
  BlockReader(Connection* connection, std::vector<Column>* columns, const OdbcDialect& dialect,
              std::u16string table, std::u16string order);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // What a query that stores the columns in `read` fetches and tests.
  ReadPlan PlanFor(ColumnMask read) const;
  // Runs the query for `read` from its first row (at an open, PostgreSQL's
  // first block by a query of its own).
  void Execute(ColumnMask read, bool first_block_only = false);
  // Fetches the next block; throws DatabaseError (the block then empty).
  void FetchBlock();
  // Before the first update: the first-block query gives way to one query
  // of every row, on the same row `row` of the same first block.
  void KeepOneQuery(SQLULEN row);
  // Reads the block's row `row` again by its identity, every column, into
  // the columns' row buffers.
  void ReadRowAgain(SQLULEN row);
  // A row named by its values needs every column for its update: from now
  // on every query fetches them all, and the query runs again to the
  // current block, whose row `row` must be the one it was (else it
  // throws). A download, which updates nothing, keeps fetching only the
  // columns it stores.
  void FetchWholeRows(ColumnMask read, SQLULEN row);
  // Runs the query for `read` again to the current block, whose row `row`
  // must be the one it was (else it throws): how a row without an identity
  // of its own gets columns its query did not fetch.
  void Refetch(ColumnMask read, SQLULEN row);
  bool whole_rows() const { return whole_rows_; }
  // Frees the statements.
  void Reset() {
    query_.Reset();
    row_query_.Reset();
  }

  SQLULEN rows() const { return block_rows_; }
  bool finished() const { return finished_; }
  bool on_first_block() const { return on_first_block_; }
  const ReadPlan& plan() const { return plan_; }
  bool RowInError(SQLULEN row) const { return status_[row] == SQL_ROW_ERROR; }
  // Whether every test of the row passed (plan().tested).
  bool TestsPassed(SQLULEN row) const { return check_lengths_[row] == SQL_NULL_DATA; }
  // Diagnostics of a block with a row in error.
  const std::string& block_error() const { return block_error_; }
  SQLBIGINT rowid(SQLULEN row) const { return rowids_[row]; }
  const char* identity_text(SQLULEN row) const { return &ctids_[row * kIdentityTextBytes]; }
  const KeyColumn& key(size_t i) const { return keys_[i]; }

 private:
  // Whether the identity is fetched as text (PostgreSQL's).
  bool IdentityIsText() const {
    return dialect_.identity == RowIdentity::kCtid ||
           dialect_.identity == RowIdentity::kTableCtid;
  }
  std::u16string ValueText(const Column& c) const;
  std::u16string TestText(const Column& c) const;
  // The rows a query reads: all of them or, on PostgreSQL at an open, its
  // first block and then the rest. The set's columns often change before
  // the open's second row, and the first block costs the server a sort of
  // the identities only, not of every row.
  enum class Part { kAll, kFirstBlock, kAfterFirstBlock };
  std::u16string SelectText(const ReadPlan& plan, Part part) const;
  void Prepare(const ReadPlan& plan, Part part);
  void ExecutePage();
  // Writes the rows the current query fetched to the trace, once.
  void ReportRows();
  void DeclareCursor();
  void FetchNext();
  // Throws the query's diagnostics when `r` is no success, noting a lost
  // connection first.
  void Checked(SQLRETURN r, const char* what) {
    if (Succeeded(r)) return;
    connection_->NoteFailure(query_.get());
    query_.Check(r, what);
  }
  void Bind();
  // The indicator and buffer of column `c`'s value in row `row`, as bytes
  // (empty when the block has none of it).
  std::u16string CellBytes(const Column& c, SQLULEN row) const;

  Connection* connection_;
  std::vector<Column>& columns_;
  const OdbcDialect& dialect_;
  const bool paged_;
  // PostgreSQL: the query is select_, read through the cursor kCursorName.
  const bool own_cursor_;
  std::u16string select_;
  bool declared_ = false;     // select_'s cursor is open, before its first page
  bool cursor_open_ = false;  // a cursor of ours is open in the transaction
  SQLBIGINT page_after_ = 0;  // the row id the current page starts after
  SQLBIGINT page_limit_ = 0;  // rows of the current page at most
  SQLULEN page_rows_ = 0;     // rows fetched from the current page
  // Rows the current query fetched, for the trace, and whether any fetch
  // has been counted since they were last reported.
  uint64_t query_rows_ = 0;
  bool query_fetched_ = false;
  SQLBIGINT last_rowid_ = 0;  // of the last row fetched
  std::u16string table_;
  std::u16string order_;
  Handle query_;
  ReadPlan plan_;  // of query_
  Part part_ = Part::kAll;
  // The statement that reads one row again by its identity, and its
  // parameter.
  Handle row_query_;
  SQLBIGINT row_rowid_ = 0;
  char row_ctid_[kIdentityTextBytes] = {};
  SQLLEN row_ctid_length_ = SQL_NTS;
  // Block state: rows in the block, whether the query has no more blocks,
  // whether the block is the query's first.
  SQLULEN block_rows_ = 0;
  bool finished_ = false;
  bool on_first_block_ = false;
  bool first_fetch_ = false;
  bool executed_ = false;
  size_t blocks_ = 0;         // fetched since the query ran
  bool whole_rows_ = false;   // see FetchWholeRows
  std::string block_error_;
  std::string failed_;        // the error of a fetch that failed
  std::vector<SQLUSMALLINT> status_;
  std::vector<SQLBIGINT> rowids_;
  std::vector<char> ctids_;
  std::vector<SQLLEN> identity_lengths_;
  std::vector<KeyColumn> keys_;         // kKey
  std::vector<SQLINTEGER> checks_;      // the check column (plan_.tested)
  std::vector<SQLLEN> check_lengths_;   // SQL_NULL_DATA: every test passed
};

}  // namespace odbc
}  // namespace ravelink

#endif  // RAVELINK_TABLE_ODBC_BLOCK_READER_H_
