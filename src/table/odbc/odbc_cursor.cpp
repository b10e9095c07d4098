// The ODBC backend of MeterReadingSet: connects to the data source, finds
// the table and its columns, fetches the query's rows in blocks into the
// bound members and writes changed members back with prepared UPDATEs.
#include "table/odbc/odbc_cursor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

#include "platform/code_page.h"
#include "table/database_error.h"
#include "table/dbase/dbf_number.h"
#include "table/meter_reading_set.h"
#include "table/odbc/odbc_api.h"
#include "table/odbc/prompt_window.h"
#include "table/odbc/row_updater.h"
#include "table/odbc/table_name.h"

namespace ravelink {
namespace {

using odbc::Handle;
using odbc::Succeeded;
using odbc::W;
using odbc::Widen;

// Rows fetched per block.
constexpr SQLULEN kBlockRows = 256;
// Wide characters of a text buffer: 255 and the terminator. Any longer
// text is longer than 255 GBK bytes too.
constexpr size_t kTextUnits = kMaxTextLength + 1;
// SQLite's driver holds a whole result in memory, so its rows are read in
// pages of this many, by rowid (WHERE rowid > last ORDER BY rowid LIMIT n).
constexpr SQLULEN kPageRows = kBlockRows * 16;
// Bytes of a number fetched as text (SQLite): 17 digits, sign, point and
// exponent fit with room; anything longer is no number.
constexpr size_t kNumberTextBytes = 48;
// Bytes of a row identity fetched as text (PostgreSQL's ctid "(page,row)").
constexpr size_t kIdentityTextBytes = 32;
// A text of fewer characters than this has fewer than 256 GBK bytes and
// UTF-16 units: it can be neither cut nor too long.
constexpr int kShortTextChars = static_cast<int>(kTextUnits / 2);

enum class Dbms { kSqlite, kPostgres, kOther };

// How a row is named in an UPDATE.
enum class Identity { kRowid, kCtid, kValues };

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }


std::u16string Quote(const std::u16string& name, const std::u16string& quote) {
  if (quote.empty()) return name;
  std::u16string out = quote;
  for (char16_t c : name) {
    out.push_back(c);
    if (quote.size() == 1 && c == quote[0]) out.push_back(c);
  }
  return out + quote;
}

// A column of the table as SQLColumns describes it.
struct ColumnInfo {
  std::u16string name;
  SQLSMALLINT type = 0;
  SQLLEN size = 0;
  SQLSMALLINT decimals = 0;
  bool decimals_null = true;
};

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

// The connection: environment and connection handles, connected.
class Connection {
 public:
  // Returns false when the user cancelled the driver manager's request.
  bool Connect(const std::string& connect, bool may_prompt) {
    env_ = Handle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    env_.Check(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                             reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
               "The ODBC driver manager does not support ODBC 3.");
    dbc_ = Handle::Allocate(SQL_HANDLE_DBC, env_.get());
    std::string text = connect;
    if (text.compare(0, 5, "ODBC;") == 0) text.erase(0, 5);
    std::u16string wide;
    if (!GbkText().ToWide(text, &wide)) Fail("The connect string is not valid GBK text.");
    void* window = may_prompt ? PromptWindow() : nullptr;
    SQLWCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN r = SQLDriverConnectW(dbc_.get(), static_cast<SQLHWND>(window), W(wide),
                                    SQL_NTS, out, 1024, &out_length,
                                    window ? SQL_DRIVER_COMPLETE : SQL_DRIVER_NOPROMPT);
    if (r == SQL_NO_DATA) return false;
    dbc_.Check(r, "The data source could not be connected.");
    connected_ = true;
    dbc_.Check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
               "The data source cannot run transactions.");
    std::u16string dbms = Info(SQL_DBMS_NAME);
    if (SameNameIgnoringCase(dbms, u"SQLite") || dbms.compare(0, 6, u"SQLite") == 0)
      dbms_ = Dbms::kSqlite;
    else if (dbms.compare(0, 10, u"PostgreSQL") == 0)
      dbms_ = Dbms::kPostgres;
    quote_ = Info(SQL_IDENTIFIER_QUOTE_CHAR);
    if (quote_ == u" ") quote_.clear();
    return true;
  }

  // Ends the transaction (commit or roll back) and disconnects.
  void Finish(bool commit) {
    if (!connected_) return;
    connected_ = false;
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
    std::string error;
    if (commit && !Succeeded(r))
      error = odbc::Diagnostics(SQL_HANDLE_DBC, dbc_.get(), "The changes could not be committed.");
    SQLDisconnect(dbc_.get());
    dbc_.Reset();
    env_.Reset();
    if (!error.empty()) Fail(error);
  }

  ~Connection() {
    try {
      Finish(false);
    } catch (...) {
    }
  }

  SQLHANDLE dbc() const { return dbc_.get(); }
  Dbms dbms() const { return dbms_; }
  const std::u16string& quote() const { return quote_; }
  Handle NewStatement() { return Handle::Allocate(SQL_HANDLE_STMT, dbc_.get()); }

 private:
  std::u16string Info(SQLUSMALLINT what) {
    SQLWCHAR buf[128] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfoW(dbc_.get(), what, buf, sizeof buf, &length))) return {};
    size_t n = static_cast<size_t>(length) / sizeof(SQLWCHAR);
    if (n > 127) n = 127;
    return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
  }

  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  Dbms dbms_ = Dbms::kOther;
  std::u16string quote_;
};

// Reads column `n` of the current row of a catalog result as wide text.
std::u16string CatalogText(SQLHANDLE stmt, SQLUSMALLINT n) {
  SQLWCHAR buf[256];
  SQLLEN length = 0;
  if (!Succeeded(SQLGetData(stmt, n, SQL_C_WCHAR, buf, sizeof buf, &length)) ||
      length == SQL_NULL_DATA)
    return {};
  size_t units = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof buf)
                     ? 255
                     : static_cast<size_t>(length) / sizeof(SQLWCHAR);
  return std::u16string(reinterpret_cast<const char16_t*>(buf), units);
}

SQLLEN CatalogNumber(SQLHANDLE stmt, SQLUSMALLINT n, bool* is_null) {
  SQLINTEGER v = 0;
  SQLLEN length = 0;
  bool ok = Succeeded(SQLGetData(stmt, n, SQL_C_SLONG, &v, 0, &length));
  *is_null = !ok || length == SQL_NULL_DATA;
  return *is_null ? 0 : v;
}

class OdbcCursor : public TableCursor {
 public:
  // `paged`: SQLite's pages by rowid (and no `order`); `order`: the
  // query's ORDER BY clause, or empty.
  OdbcCursor(std::unique_ptr<Connection> connection, std::vector<Column> columns,
             Identity identity, std::u16string table, std::u16string order, bool paged)
      : paged_(paged),
        connection_(std::move(connection)),
        columns_(std::move(columns)),
        identity_(identity),
        table_(std::move(table)),
        order_(std::move(order)),
        status_(kBlockRows) {
    if (identity_ == Identity::kRowid) rowids_.resize(kBlockRows);
    if (identity_ == Identity::kCtid) ctids_.resize(kBlockRows * kIdentityTextBytes);
    identity_lengths_.resize(kBlockRows);
    checks_.resize(kBlockRows);
    check_lengths_.resize(kBlockRows);
  }

  // Runs the query and fetches the first block.
  void Start() {
    Execute(true);
    FetchBlock();
    empty_ = block_rows_ == 0;
    current_ = 0;
  }

  bool IsEmpty() const override { return empty_; }
  bool IsEOF() const override { return at_end_; }
  bool CanUpdate() const override { return true; }

  void MoveFirst() override {
    if (updater_) updater_->WriteAll();  // the query must see the kept changes
    if (!on_first_block_ || !(PlanFor(read_columns_) == plan_)) {
      Execute();
      FetchBlock();
    }
    current_ = 0;
    at_end_ = block_rows_ == 0;
    if (!at_end_) Load();
  }

  void MoveNext() override {
    if (current_ + 1 < block_rows_) {
      ++current_;
      Load();
      return;
    }
    if (finished_) {
      at_end_ = true;
      return;
    }
    FetchBlock();  // throws leaving the current row (and its members) as they were
    current_ = 0;
    at_end_ = block_rows_ == 0;
    if (!at_end_) Load();
  }

  void UpdateRow(ColumnMask columns) override;
  void SetUpdateTag(uint32_t tag) override { Updater()->Defer(tag); }
  void SetUpdateBatchRows(size_t rows) { update_batch_rows_ = rows; }
  bool TakeUpdateFailure(bool write_all, UpdateFailure* failure) override {
    return updater_ && updater_->TakeFailure(write_all, &failure->tag, &failure->error);
  }
  void DropUpdates(bool all, uint32_t tag) override {
    if (updater_) updater_->Drop(all, tag);
  }

  void SetReadColumns(ColumnMask columns) override { read_columns_ = columns; }

  std::vector<ColumnShape> DescribeColumns() const override;

  // Writes the kept changes and commits. A kept change that fails drops
  // the ones after it; what was written before it is still committed, and
  // its error is thrown.
  void Close() override {
    if (!connection_) return;
    std::exception_ptr failed;
    try {
      if (updater_) updater_->WriteAll();
    } catch (const DatabaseError&) {
      failed = std::current_exception();
    }
    updater_.reset();
    query_.Reset();
    row_query_.Reset();
    std::unique_ptr<Connection> connection = std::move(connection_);
    connection->Finish(true);
    if (failed) std::rethrow_exception(failed);
  }

  ~OdbcCursor() override {
    updater_.reset();
    query_.Reset();
    row_query_.Reset();
    // connection_'s destructor rolls back what Close did not commit.
  }

 private:
  ReadPlan PlanFor(ColumnMask read) const;
  std::u16string ValueText(const Column& c) const;
  std::u16string TestText(const Column& c) const;
  // The rows a query reads: all of them or, on PostgreSQL at an open, its
  // first block and then the rest. The set's columns often change before
  // the open's second row, and the first block costs the server a sort of
  // the identities only, not of every row.
  enum class Part { kAll, kFirstBlock, kAfterFirstBlock };
  std::u16string SelectText(const ReadPlan& plan, Part part) const;
  void Prepare(const ReadPlan& plan, Part part);
  void Execute(bool first_block_only = false);
  void ExecutePage();
  void Bind();
  void FetchBlock();
  void Load();
  void ReadRowAgain(SQLULEN row);
  void KeepOneQuery();
  void ReadCell(const Column& c, const Cell& cell, bool store, bool* truncated,
                const char** junk);
  odbc::RowUpdater* Updater();

  const bool paged_;
  SQLBIGINT page_after_ = 0;  // the rowid the current page starts after
  SQLBIGINT page_limit_ = 0;  // rows of the current page at most
  SQLULEN page_rows_ = 0;     // rows fetched from the current page
  SQLBIGINT last_rowid_ = 0;  // of the last row fetched
  std::unique_ptr<Connection> connection_;
  std::vector<Column> columns_;
  Identity identity_;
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
  // Block state: rows in the block, the current one, whether the query has
  // no more blocks, whether the block is the query's first.
  SQLULEN block_rows_ = 0;
  SQLULEN current_ = 0;
  bool finished_ = false;
  bool on_first_block_ = false;
  bool first_fetch_ = false;
  bool executed_ = false;
  std::string block_error_;  // diagnostics of a block with a row in error
  bool empty_ = true;
  bool at_end_ = true;
  std::vector<SQLUSMALLINT> status_;
  std::vector<SQLBIGINT> rowids_;
  std::vector<char> ctids_;
  std::vector<SQLLEN> identity_lengths_;
  std::vector<SQLINTEGER> checks_;      // the check column (plan_.tested)
  std::vector<SQLLEN> check_lengths_;   // SQL_NULL_DATA: every test passed
  ColumnMask read_columns_ = ~ColumnMask{0};
  GbkText gbk_;
  std::unique_ptr<odbc::RowUpdater> updater_;  // made by the first update
  size_t update_batch_rows_ = 0;
};

ReadPlan OdbcCursor::PlanFor(ColumnMask read) const {
  ReadPlan plan;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ColumnMask bit = ColumnMask{1} << i;
    // A row named by its values needs them all for an update.
    if (identity_ == Identity::kValues || (read & bit)) {
      plan.fetched |= bit;
      continue;
    }
    switch (columns_[i].unread) {
      case Unread::kFetch: plan.fetched |= bit; break;
      case Unread::kTest: plan.tested |= bit; break;
      case Unread::kSafe: break;
    }
  }
  return plan;
}

std::u16string OdbcCursor::ValueText(const Column& c) const {
  if (!c.number_as_text) return c.quoted;
  // SQLite's driver turns a REAL into text with 15 digits. That text is
  // exact for a value of at most 4 decimals below 1e11 (the nearest double
  // to a decimal of at most 15 digits), which the arithmetic test proves
  // cheaply; any other REAL is written with 17 digits.
  const std::u16string& q = c.quoted;
  return u"CASE WHEN typeof(" + q + u")<>'real' OR abs(" + q + u")<1e11 AND round(" + q +
         u"*10000)/10000.0=" + q + u" THEN " + q + u" ELSE printf('%!.17g'," + q + u") END";
}

std::u16string OdbcCursor::TestText(const Column& c) const {
  const std::u16string& q = c.quoted;
  if (connection_->dbms() == Dbms::kPostgres)  // padding counts: the driver hands it over
    return u"octet_length(" + q + u")>=" + Widen(std::to_string(kShortTextChars));
  // SQLite: a text (NUL ends it for length() as for the driver) of up to
  // 126 characters, a BLOB of up to 126 bytes (it comes as X'<hex>', 255
  // characters at most) and a finite number read without error. The unary
  // plus keeps the column's affinity from turning the comparison into one
  // of texts.
  if (c.text) return u"length(" + q + u")>=" + Widen(std::to_string(kShortTextChars - 1));
  return u"+" + q + u" NOT BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308";
}

std::u16string OdbcCursor::SelectText(const ReadPlan& plan, Part part) const {
  std::u16string sql = u"SELECT ";
  if (identity_ == Identity::kRowid) sql += u"rowid,";
  if (identity_ == Identity::kCtid) sql += u"ctid,";
  for (size_t i = 0; i < columns_.size(); ++i)
    if ((plan.fetched >> i) & 1) sql += ValueText(columns_[i]) + u",";
  if (plan.tested) {
    sql += u"CASE WHEN ";
    bool first = true;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!((plan.tested >> i) & 1)) continue;
      if (!first) sql += u" OR ";
      first = false;
      sql += TestText(columns_[i]);
    }
    sql += u" THEN 1 END,";
  }
  sql.pop_back();  // the last comma
  sql += u" FROM " + table_;
  const std::u16string block = Widen(std::to_string(kBlockRows));
  switch (part) {
    case Part::kAll:
      sql += paged_ ? u" WHERE rowid>? ORDER BY rowid LIMIT ?" : order_;
      break;
    case Part::kFirstBlock:  // the server sorts only the identities and the order
      sql += u" WHERE ctid=ANY(ARRAY(SELECT ctid FROM " + table_ + order_ + u" LIMIT " + block +
             u"))" + order_;
      break;
    case Part::kAfterFirstBlock:
      sql += order_ + u" OFFSET " + block;
      break;
  }
  return sql;
}

void OdbcCursor::Prepare(const ReadPlan& plan, Part part) {
  query_.Reset();  // frees the previous query's rows
  query_ = connection_->NewStatement();
  query_.Check(SQLSetStmtAttr(query_.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                              reinterpret_cast<SQLPOINTER>(kBlockRows), 0),
               "The driver cannot fetch rows in blocks.");
  SQLSetStmtAttr(query_.get(), SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
  SQLSetStmtAttr(query_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &block_rows_, 0);
  std::u16string text = SelectText(plan, part);
  query_.Check(SQLPrepareW(query_.get(), W(text), SQL_NTS), "The query was refused.");
  plan_ = plan;
  part_ = part;
  Bind();
  if (paged_) {
    query_.Check(SQLBindParameter(query_.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                  0, 0, &page_after_, 0, nullptr),
                 "The query's page cannot be bound.");
    query_.Check(SQLBindParameter(query_.get(), 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                  0, 0, &page_limit_, 0, nullptr),
                 "The query's page cannot be bound.");
  }
  executed_ = false;
}

void OdbcCursor::Execute(bool first_block_only) {
  const ReadPlan plan = PlanFor(read_columns_);
  const Part part =
      first_block_only && identity_ == Identity::kCtid ? Part::kFirstBlock : Part::kAll;
  if (!query_ || !(plan == plan_) || part != part_) Prepare(plan, part);
  // The first page is one block: the move after an open often changes the
  // columns, and with them the query.
  page_after_ = INT64_MIN;
  page_limit_ = static_cast<SQLBIGINT>(kBlockRows);
  ExecutePage();
  finished_ = false;
  on_first_block_ = true;
  first_fetch_ = true;
}

void OdbcCursor::ExecutePage() {
  if (executed_) SQLFreeStmt(query_.get(), SQL_CLOSE);
  query_.Check(SQLExecute(query_.get()), "The query failed.");
  executed_ = true;
  page_rows_ = 0;
}

void OdbcCursor::Bind() {
  SQLUSMALLINT n = 1;
  SQLHANDLE s = query_.get();
  if (identity_ == Identity::kRowid)
    query_.Check(SQLBindCol(s, n++, SQL_C_SBIGINT, rowids_.data(), 0, identity_lengths_.data()),
                 "The row identity cannot be bound.");
  if (identity_ == Identity::kCtid)
    query_.Check(SQLBindCol(s, n++, SQL_C_CHAR, ctids_.data(), kIdentityTextBytes,
                            identity_lengths_.data()),
                 "The row identity cannot be bound.");
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!((plan_.fetched >> i) & 1)) continue;
    Column& c = columns_[i];
    c.lengths.assign(kBlockRows, 0);
    SQLRETURN r;
    if (c.text) {
      c.wide.assign(kBlockRows * kTextUnits, 0);
      r = SQLBindCol(s, n++, SQL_C_WCHAR, c.wide.data(), kTextUnits * sizeof(char16_t),
                     c.lengths.data());
    } else if (c.number_as_text) {
      c.chars.assign(kBlockRows * kNumberTextBytes, 0);
      r = SQLBindCol(s, n++, SQL_C_CHAR, c.chars.data(), kNumberTextBytes, c.lengths.data());
    } else {
      c.values.assign(kBlockRows, 0.0);
      r = SQLBindCol(s, n++, SQL_C_DOUBLE, c.values.data(), 0, c.lengths.data());
    }
    query_.Check(r, "A column cannot be bound.");
  }
  if (plan_.tested)
    query_.Check(SQLBindCol(s, n++, SQL_C_SLONG, checks_.data(), 0, check_lengths_.data()),
                 "A column cannot be bound.");
}

void OdbcCursor::FetchBlock() {
  SQLRETURN r = SQLFetch(query_.get());
  if (r == SQL_NO_DATA && paged_ && static_cast<SQLBIGINT>(page_rows_) == page_limit_) {
    page_after_ = last_rowid_;  // the last row of the full page
    page_limit_ = static_cast<SQLBIGINT>(kPageRows);
    ExecutePage();
    r = SQLFetch(query_.get());
  }
  if (r == SQL_NO_DATA && part_ == Part::kFirstBlock && page_rows_ == kBlockRows) {
    Prepare(plan_, Part::kAfterFirstBlock);
    ExecutePage();
    r = SQLFetch(query_.get());
  }
  if (!first_fetch_) on_first_block_ = false;
  first_fetch_ = false;
  if (r == SQL_NO_DATA) {
    block_rows_ = 0;
    finished_ = true;
    return;
  }
  if (!Succeeded(r)) {
    std::string text = odbc::Diagnostics(SQL_HANDLE_STMT, query_.get(), "A row could not be read.");
    block_rows_ = 0;
    throw DatabaseError(kDriverError, text);
  }
  page_rows_ += block_rows_;
  if (paged_ && block_rows_ > 0) last_rowid_ = rowids_[block_rows_ - 1];
  if (block_rows_ < kBlockRows) finished_ = true;
  block_error_.clear();
  for (SQLULEN i = 0; i < block_rows_; ++i)
    if (status_[i] == SQL_ROW_ERROR) {
      block_error_ = odbc::Diagnostics(SQL_HANDLE_STMT, query_.get(), "A row could not be read.");
      break;
    }
}

// An update moves its row in the order of ties (its ctid changes), so the
// rows after an open's first block would no longer be the rows after it:
// before the first update the first-block query gives way to one query of
// every row, on the same row of the same first block. The update names the
// row by the identity it was read with.
void OdbcCursor::KeepOneQuery() {
  if (part_ != Part::kFirstBlock) return;
  const SQLULEN row = current_;
  const std::string ctid(&ctids_[row * kIdentityTextBytes], kIdentityTextBytes);
  Prepare(plan_, Part::kAll);
  ExecutePage();
  first_fetch_ = true;  // still the query's first block
  FetchBlock();
  current_ = row;
  if (block_rows_ <= row) Fail("The table changed while it was being read.");
  std::memcpy(&ctids_[row * kIdentityTextBytes], ctid.data(), kIdentityTextBytes);
}

// Reads the block's row `row` again by its identity, every column, into
// the columns' row buffers.
void OdbcCursor::ReadRowAgain(SQLULEN row) {
  if (!row_query_) {
    Handle stmt = connection_->NewStatement();
    std::u16string sql = u"SELECT ";
    for (size_t i = 0; i < columns_.size(); ++i)
      sql += (i ? u"," : u"") + ValueText(columns_[i]);
    sql += u" FROM " + table_ +
           (identity_ == Identity::kRowid ? u" WHERE rowid=?" : u" WHERE ctid=CAST(? AS tid)");
    stmt.Check(SQLPrepareW(stmt.get(), W(sql), SQL_NTS), "The query was refused.");
    SQLUSMALLINT n = 1;
    for (Column& c : columns_) {
      SQLRETURN r;
      if (c.text) {
        c.row_wide.assign(kTextUnits, 0);
        r = SQLBindCol(stmt.get(), n++, SQL_C_WCHAR, c.row_wide.data(),
                       kTextUnits * sizeof(char16_t), &c.row_length);
      } else if (c.number_as_text) {
        c.row_chars.assign(kNumberTextBytes, 0);
        r = SQLBindCol(stmt.get(), n++, SQL_C_CHAR, c.row_chars.data(), kNumberTextBytes,
                       &c.row_length);
      } else {
        r = SQLBindCol(stmt.get(), n++, SQL_C_DOUBLE, &c.row_value, 0, &c.row_length);
      }
      stmt.Check(r, "A column cannot be bound.");
    }
    SQLRETURN r = identity_ == Identity::kRowid
                      ? SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                         SQL_BIGINT, 0, 0, &row_rowid_, 0, nullptr)
                      : SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR,
                                         SQL_VARCHAR, kIdentityTextBytes, 0, row_ctid_, 0,
                                         &row_ctid_length_);
    stmt.Check(r, "The row identity could not be bound.");
    row_query_ = std::move(stmt);
  }
  if (identity_ == Identity::kRowid) {
    row_rowid_ = rowids_[row];
  } else {
    std::memcpy(row_ctid_, &ctids_[row * kIdentityTextBytes], kIdentityTextBytes);
    row_ctid_[kIdentityTextBytes - 1] = 0;
    row_ctid_length_ = SQL_NTS;
  }
  SQLHANDLE s = row_query_.get();
  row_query_.Check(SQLExecute(s), "The row could not be read.");
  SQLRETURN r = SQLFetch(s);
  std::string error;
  if (r == SQL_NO_DATA)
    error = "The row could not be read again: it changed while the table was read.";
  else if (!Succeeded(r))
    error = odbc::Diagnostics(SQL_HANDLE_STMT, s, "A row could not be read.");
  SQLFreeStmt(s, SQL_CLOSE);
  if (!error.empty()) Fail(error);
}

// Checks one value and, when `store`, puts it into its member. A text that
// is too long sets *truncated, a number that is none sets *junk (to the
// first such column).
void OdbcCursor::ReadCell(const Column& c, const Cell& cell, bool store, bool* truncated,
                          const char** junk) {
  const SQLLEN length = cell.length;
  if (c.text) {
    if (length == SQL_NULL_DATA) {
      if (store) c.text->clear();
      return;
    }
    const char16_t* w = cell.wide;
    size_t units = 0;
    while (units < kTextUnits - 1 && w[units] != 0) ++units;  // ends at its first NUL
    const bool cut = (length == SQL_NO_TOTAL ||
                      length >= static_cast<SQLLEN>(kTextUnits * sizeof(char16_t))) &&
                     units == kTextUnits - 1;
    if (!store && !cut && units < kTextUnits / 2) return;  // at most 254 bytes
    std::string gbk;
    gbk_.FromWide(w, units, &gbk);
    if (cut || gbk.size() > kMaxTextLength) {
      *truncated = true;
      if (gbk.size() > kMaxTextLength) gbk.resize(kMaxTextLength);
    }
    if (store) c.text->swap(gbk);
    return;
  }
  double value = kNullNumber;
  if (length != SQL_NULL_DATA) {
    if (c.number_as_text) {
      const char* p = cell.chars;
      size_t n = strnlen(p, kNumberTextBytes);
      bool cut = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(kNumberTextBytes);
      dbf::NumberText kind = cut ? dbf::NumberText::kJunk : dbf::ParseNumberText(p, n, &value);
      if (kind == dbf::NumberText::kNull) value = kNullNumber;
      if (kind == dbf::NumberText::kJunk) {
        value = kNullNumber;
        if (!*junk) *junk = c.name;
      }
    } else {
      value = cell.value;
    }
  }
  if (store) *c.number = value;
}

void OdbcCursor::Load() {
  const SQLULEN row = current_;
  const ColumnMask all = columns_.size() >= 64 ? ~ColumnMask{0}
                                               : (ColumnMask{1} << columns_.size()) - 1;
  // The row is read again when a column to store was not fetched (the
  // columns changed during a walk), or a tested value may fail. A row in
  // error raises the block's error as it is.
  const bool again = status_[row] != SQL_ROW_ERROR &&
                     ((read_columns_ & all & ~plan_.fetched) != 0 ||
                      (plan_.tested != 0 && check_lengths_[row] != SQL_NULL_DATA));
  if (again) ReadRowAgain(row);
  bool truncated = false;
  const char* junk = nullptr;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const bool store = (read_columns_ >> i) & 1;
    Cell cell;
    if ((plan_.fetched >> i) & 1) {
      cell = Cell{c.lengths[row], c.text ? &c.wide[row * kTextUnits] : nullptr,
                  c.number_as_text ? &c.chars[row * kNumberTextBytes] : nullptr,
                  !c.text && !c.number_as_text ? c.values[row] : 0.0};
    } else if (again) {
      cell = Cell{c.row_length, c.text ? c.row_wide.data() : nullptr,
                  c.number_as_text ? c.row_chars.data() : nullptr, c.row_value};
    } else {
      continue;  // tested and passed, or of a type that cannot fail
    }
    ReadCell(c, cell, store, &truncated, &junk);
  }
  if (status_[row] == SQL_ROW_ERROR)
    Fail(block_error_.empty() ? std::string("A row could not be read.\n") : block_error_);
  if (junk) Fail(std::string("Invalid numeric value in column ") + junk + ".");
  if (truncated) throw DatabaseError(kDataTruncated, "");
}

odbc::RowUpdater* OdbcCursor::Updater() {
  if (!updater_) {
    std::vector<odbc::UpdateColumn> columns;
    for (const Column& c : columns_) {
      const SQLSMALLINT t = c.info.type;
      const bool in_batches =
          c.text ? t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
                       t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR
                 : t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_FLOAT || t == SQL_REAL ||
                       t == SQL_DOUBLE;
      columns.push_back({c.quoted, c.text != nullptr, c.number_as_text, in_batches});
    }
    const odbc::RowIdentity identity = identity_ == Identity::kRowid  ? odbc::RowIdentity::kRowid
                                       : identity_ == Identity::kCtid ? odbc::RowIdentity::kCtid
                                                                      : odbc::RowIdentity::kValues;
    updater_ = std::make_unique<odbc::RowUpdater>(connection_->dbc(), identity, table_,
                                                  std::move(columns), update_batch_rows_);
  }
  return updater_.get();
}

void OdbcCursor::UpdateRow(ColumnMask columns) {
  if (at_end_ || block_rows_ == 0) Fail("There is no current row to update.");
  KeepOneQuery();
  const SQLULEN row = current_;
  // The values to write, converted before anything is sent.
  odbc::RowChange change;
  change.columns = columns;
  change.values.reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!((columns >> i) & 1)) continue;
    const Column& c = columns_[i];
    odbc::BoundValue p;
    if (c.text) {
      if (!gbk_.ToWide(*c.text, &p.wide))
        Fail(std::string("The text for column ") + c.name + " is not valid GBK.");
      p.length = static_cast<SQLLEN>(p.wide.size() * sizeof(char16_t));
    } else if (*c.number == kNullNumber) {
      p.length = SQL_NULL_DATA;
    } else {
      p.number = *c.number;
      p.length = 0;
    }
    change.values.push_back(std::move(p));
  }

  // The row's identity, as fetched.
  if (identity_ == Identity::kRowid) {
    change.rowid = rowids_[row];
  } else if (identity_ == Identity::kCtid) {
    const char* ctid = &ctids_[row * kIdentityTextBytes];
    change.ctid.assign(ctid, strnlen(ctid, kIdentityTextBytes));
  } else {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      if (c.lengths[row] == SQL_NULL_DATA) {
        change.null_values |= ColumnMask{1} << i;
        continue;
      }
      odbc::BoundValue p;
      if (c.text) {
        const char16_t* w = &c.wide[row * kTextUnits];
        size_t units = 0;
        while (units < kTextUnits - 1 && w[units] != 0) ++units;
        p.wide.assign(w, units);
        p.length = static_cast<SQLLEN>(units * sizeof(char16_t));
      } else if (c.number_as_text) {
        p.chars.assign(&c.chars[row * kNumberTextBytes],
                       strnlen(&c.chars[row * kNumberTextBytes], kNumberTextBytes));
        p.length = static_cast<SQLLEN>(p.chars.size());
      } else {
        p.number = c.values[row];
        p.length = 0;
      }
      change.previous.push_back(std::move(p));
    }
  }
  Updater()->Update(std::move(change));
}

std::vector<ColumnShape> OdbcCursor::DescribeColumns() const {
  std::vector<ColumnShape> shapes;
  const bool trusted = connection_ && connection_->dbms() != Dbms::kSqlite;
  for (const Column& c : columns_) {
    ColumnShape s;
    const ColumnInfo& info = c.info;
    if (trusted && c.text) {
      switch (info.type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
          s.known = info.size >= 1 && info.size <= 254;
          s.width = static_cast<int>(info.size);
          break;
        default: break;
      }
    } else if (trusted && !c.text &&
               (info.type == SQL_NUMERIC || info.type == SQL_DECIMAL) && info.size >= 1 &&
               info.size <= 18 && !info.decimals_null && info.decimals >= 0 &&
               info.decimals < info.size) {
      s.known = true;
      s.decimals = info.decimals;
      s.width = static_cast<int>(info.size) + 1 + (info.decimals > 0 ? 1 : 0);
    }
    shapes.push_back(s);
  }
  return shapes;
}

bool IsTextType(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool IsNumberType(SQLSMALLINT type) {
  switch (type) {
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
    case SQL_TINYINT: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

// The catalog's tables, as the driver names them.
std::vector<std::u16string> ListTables(Connection* connection) {
  Handle stmt = connection->NewStatement();
  std::vector<std::u16string> names;
  if (!Succeeded(SQLTablesW(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)))
    return names;
  while (Succeeded(SQLFetch(stmt.get()))) names.push_back(CatalogText(stmt.get(), 3));
  return names;
}

// Whether "SELECT * FROM <name> WHERE 1=0" runs.
bool Probe(Connection* connection, const std::u16string& quoted, std::string* error) {
  Handle stmt = connection->NewStatement();
  std::u16string sql = u"SELECT * FROM " + quoted + u" WHERE 1=0";
  SQLRETURN r = SQLExecDirectW(stmt.get(), W(sql), SQL_NTS);
  if (Succeeded(r) || r == SQL_NO_DATA) return true;
  *error = odbc::Diagnostics(SQL_HANDLE_STMT, stmt.get(), "The table could not be read.");
  return false;
}

// The table's name as the driver knows it (quoted): `path` when the data
// source has a table of that name, else its base name.
std::u16string FindTable(Connection* connection, const std::string& path, std::u16string* bare) {
  const std::vector<std::u16string> tables = ListTables(connection);
  std::string error;
  const std::string candidates[2] = {path, TableBaseName(path)};
  for (int k = 0; k < 2; ++k) {
    if (k == 1 && candidates[1] == candidates[0]) break;
    std::u16string wide;
    if (!GbkText().ToWide(candidates[k], &wide)) continue;
    for (const std::u16string& t : tables)
      if (t == wide) return *bare = t, Quote(t, connection->quote());
    for (const std::u16string& t : tables)
      if (SameNameIgnoringCase(t, wide)) return *bare = t, Quote(t, connection->quote());
    std::u16string quoted = Quote(wide, connection->quote());
    if (Probe(connection, quoted, &error)) return *bare = wide, quoted;
  }
  Fail("The data source has no table " + path + " (nor " + candidates[1] + ").\n" + error);
}

std::vector<ColumnInfo> ListColumns(Connection* connection, const std::u16string& table) {
  Handle stmt = connection->NewStatement();
  std::u16string name = table;
  std::vector<ColumnInfo> columns;
  stmt.Check(SQLColumnsW(stmt.get(), nullptr, 0, nullptr, 0, W(name),
                         static_cast<SQLSMALLINT>(name.size()), nullptr, 0),
             "The table's columns could not be listed.");
  std::u16string schema;
  bool first = true;
  while (Succeeded(SQLFetch(stmt.get()))) {
    // The pattern's '_' matches any character: keep the table's own rows,
    // of the first schema that has it.
    if (CatalogText(stmt.get(), 3) != table) continue;
    std::u16string s = CatalogText(stmt.get(), 2);
    if (first) schema = s;
    first = false;
    if (s != schema) continue;
    ColumnInfo c;
    c.name = CatalogText(stmt.get(), 4);
    bool is_null = false;
    c.type = static_cast<SQLSMALLINT>(CatalogNumber(stmt.get(), 5, &is_null));
    c.size = CatalogNumber(stmt.get(), 7, &is_null);
    c.decimals = static_cast<SQLSMALLINT>(CatalogNumber(stmt.get(), 9, &c.decimals_null));
    columns.push_back(c);
  }
  return columns;
}

// The columns of the query for `order_by`, in the table's own names.
std::u16string OrderClause(const std::string& order_by, const std::vector<ColumnInfo>& table,
                           const std::u16string& quote) {
  std::u16string clause;
  size_t start = 0;
  while (start <= order_by.size()) {
    size_t comma = order_by.find(',', start);
    if (comma == std::string::npos) comma = order_by.size();
    std::string name = order_by.substr(start, comma - start);
    start = comma + 1;
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;
    const ColumnInfo* found = nullptr;
    for (const ColumnInfo& c : table)
      if (SameNameIgnoringCase(c.name, Widen(name))) found = &c;
    if (!found) Fail("The ordering column " + name + " is not a column of the table.");
    clause += (clause.empty() ? u" ORDER BY " : u",") + Quote(found->name, quote);
  }
  return clause;
}

}  // namespace

std::unique_ptr<TableCursor> OpenOdbcCursor(const std::string& connect,
                                            const std::string& table_name,
                                            const std::vector<ColumnBinding>& bindings,
                                            const OdbcOptions& options,
                                            ColumnMask read_columns) {
  auto connection = std::make_unique<Connection>();
  if (!connection->Connect(connect, options.may_prompt)) return nullptr;
  std::u16string bare;
  const std::u16string table = FindTable(connection.get(), table_name, &bare);
  const std::vector<ColumnInfo> infos = ListColumns(connection.get(), bare);
  const std::u16string& quote = connection->quote();
  const bool sqlite = connection->dbms() == Dbms::kSqlite;
  const bool postgres = connection->dbms() == Dbms::kPostgres;

  std::vector<Column> columns;
  for (const ColumnBinding& b : bindings) {
    Column c;
    c.name = b.name;
    c.text = b.text;
    c.number = b.number;
    const ColumnInfo* found = nullptr;
    for (const ColumnInfo& info : infos)
      if (SameNameIgnoringCase(info.name, Widen(b.name))) found = &info;
    if (!found)
      Fail(std::string("The table has no column ") + b.name + ".");
    c.info = *found;
    c.quoted = Quote(found->name, quote);
    c.number_as_text = sqlite && b.number != nullptr;
    if (sqlite)
      c.unread = Unread::kTest;  // any column may hold any value
    else if (postgres && b.text && IsTextType(found->type))
      c.unread = found->size >= 1 && found->size < kShortTextChars ? Unread::kSafe : Unread::kTest;
    else if (postgres && b.number && IsNumberType(found->type))
      c.unread = Unread::kSafe;  // the driver reads every number as a double
    columns.push_back(std::move(c));
  }

  Identity identity = Identity::kValues;
  std::u16string order;
  bool paged = false;
  if (sqlite) {
    identity = Identity::kRowid;
    paged = options.order_by.empty();
    // Ties of the ordering columns in rowid order: every query, whatever
    // its columns, then sees the rows in one order.
    if (!paged) order = OrderClause(options.order_by, infos, quote) + u",rowid";
  } else if (postgres) {
    identity = Identity::kCtid;
    if (options.order_by.empty())
      Fail("PostgreSQL returns the rows in no fixed order: set RAVELINK_ODBC_ORDER_BY to the "
           "column(s) that order the table's rows (for example DATA_ID).");
    // Ties in ctid order: every query, whatever its columns (a sort of
    // other rows may put ties in another order), and a first block and the
    // rows after it, see the rows in one order.
    order = OrderClause(options.order_by, infos, quote) + u",ctid";
  } else if (!options.order_by.empty()) {
    order = OrderClause(options.order_by, infos, quote);
  }

  auto cursor = std::make_unique<OdbcCursor>(std::move(connection), std::move(columns), identity,
                                             table, std::move(order), paged);
  cursor->SetReadColumns(read_columns);
  cursor->SetUpdateBatchRows(options.update_batch_rows);
  cursor->Start();
  return cursor;
}

}  // namespace ravelink
