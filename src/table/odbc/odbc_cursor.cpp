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
#include "table/odbc/odbc_connection.h"
#include "table/odbc/odbc_dialect.h"
#include "table/odbc/row_updater.h"
#include "table/odbc/table_name.h"

namespace ravelink {
namespace {

using odbc::ColumnInfo;
using odbc::Connection;
using odbc::Dbms;
using odbc::Handle;
using odbc::OdbcDialect;
using odbc::RowIdentity;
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

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }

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

class OdbcCursor : public TableCursor {
 public:
  // `paged`: SQLite's pages by rowid (and no `order`); `order`: the
  // query's ORDER BY clause, or empty.
  OdbcCursor(std::unique_ptr<Connection> connection, std::vector<Column> columns,
             OdbcDialect dialect, std::u16string table, std::u16string order)
      : paged_(dialect.paged),
        connection_(std::move(connection)),
        columns_(std::move(columns)),
        dialect_(std::move(dialect)),
        table_(std::move(table)),
        order_(std::move(order)),
        status_(kBlockRows) {
    if (dialect_.identity == RowIdentity::kRowid) rowids_.resize(kBlockRows);
    if (IdentityIsText()) ctids_.resize(kBlockRows * kIdentityTextBytes);
    identity_lengths_.resize(kBlockRows);
    keys_.resize(dialect_.key.size());
    for (KeyColumn& k : keys_) {
      k.wide.assign(kBlockRows * kTextUnits, 0);
      k.lengths.assign(kBlockRows, 0);
    }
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
  // Whether the identity is fetched as text (PostgreSQL's).
  bool IdentityIsText() const {
    return dialect_.identity == RowIdentity::kCtid ||
           dialect_.identity == RowIdentity::kTableCtid;
  }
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
  void ReadText(const Column& c, const Cell& cell, bool store, bool* truncated);
  odbc::RowUpdater* Updater();

  const bool paged_;
  SQLBIGINT page_after_ = 0;  // the rowid the current page starts after
  SQLBIGINT page_limit_ = 0;  // rows of the current page at most
  SQLULEN page_rows_ = 0;     // rows fetched from the current page
  SQLBIGINT last_rowid_ = 0;  // of the last row fetched
  std::unique_ptr<Connection> connection_;
  std::vector<Column> columns_;
  OdbcDialect dialect_;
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
  // kKey: the key's values, fetched as text.
  struct KeyColumn {
    std::vector<char16_t> wide;
    std::vector<SQLLEN> lengths;
  };
  std::vector<KeyColumn> keys_;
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
    if (dialect_.identity == RowIdentity::kValues || (read & bit)) {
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
  if (!c.number_as_text || dialect_.dbms != Dbms::kSqlite) return c.quoted;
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
  if (dialect_.dbms == Dbms::kPostgres)  // padding counts: the driver hands it over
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
  const std::u16string identity = dialect_.IdentitySelect();
  if (!identity.empty()) sql += identity + u",";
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
      sql += paged_ ? u" WHERE " + dialect_.rowid + u">? ORDER BY " + dialect_.rowid + u" LIMIT ?"
                    : order_;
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
      first_block_only && dialect_.first_block ? Part::kFirstBlock : Part::kAll;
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
  if (dialect_.identity == RowIdentity::kRowid)
    query_.Check(SQLBindCol(s, n++, SQL_C_SBIGINT, rowids_.data(), 0, identity_lengths_.data()),
                 "The row identity cannot be bound.");
  for (KeyColumn& k : keys_)
    query_.Check(SQLBindCol(s, n++, SQL_C_WCHAR, k.wide.data(), kTextUnits * sizeof(char16_t),
                            k.lengths.data()),
                 "The row identity cannot be bound.");
  if (IdentityIsText())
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
    if (!dialect_.UniqueIdentity()) Fail("A row named by its values cannot be read again.");
    sql += u" FROM " + table_ + u" WHERE " + dialect_.IdentityWhere();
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
    const int parameters = dialect_.identity == RowIdentity::kTableCtid ? 2 : 1;
    for (int k = 1; k <= parameters; ++k) {
      SQLRETURN r = dialect_.identity == RowIdentity::kRowid
                        ? SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                           SQL_BIGINT, 0, 0, &row_rowid_, 0, nullptr)
                        : SQLBindParameter(stmt.get(), static_cast<SQLUSMALLINT>(k),
                                           SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                           kIdentityTextBytes, 0, row_ctid_, 0,
                                           &row_ctid_length_);
      stmt.Check(r, "The row identity could not be bound.");
    }
    row_query_ = std::move(stmt);
  }
  if (dialect_.identity == RowIdentity::kRowid) {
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
  if (c.text) {
    ReadText(c, cell, store, truncated);
    return;
  }
  double value = kNullNumber;
  if (cell.length != SQL_NULL_DATA) {
    if (c.number_as_text) {
      const char* p = cell.chars;
      size_t n = strnlen(p, kNumberTextBytes);
      bool cut =
          cell.length == SQL_NO_TOTAL || cell.length >= static_cast<SQLLEN>(kNumberTextBytes);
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

void OdbcCursor::ReadText(const Column& c, const Cell& cell, bool store, bool* truncated) {
  const SQLLEN length = cell.length;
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
    updater_ = std::make_unique<odbc::RowUpdater>(connection_->dbc(), dialect_, table_,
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
  if (dialect_.identity == RowIdentity::kRowid) {
    change.rowid = rowids_[row];
  } else if (IdentityIsText()) {
    const char* ctid = &ctids_[row * kIdentityTextBytes];
    change.ctid.assign(ctid, strnlen(ctid, kIdentityTextBytes));
  } else if (dialect_.identity == RowIdentity::kKey) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyColumn& k = keys_[i];
      if (k.lengths[row] == SQL_NULL_DATA) {
        change.null_values |= ColumnMask{1} << i;
        continue;
      }
      const char16_t* w = &k.wide[row * kTextUnits];
      size_t units = 0;
      while (units < kTextUnits - 1 && w[units] != 0) ++units;
      if (k.lengths[row] == SQL_NO_TOTAL ||
          k.lengths[row] >= static_cast<SQLLEN>(kTextUnits * sizeof(char16_t)) ||
          static_cast<size_t>(k.lengths[row]) != units * sizeof(char16_t))
        Fail("The row's key is too long to name the row.");
      odbc::BoundValue p;
      p.wide.assign(w, units);
      p.length = static_cast<SQLLEN>(units * sizeof(char16_t));
      change.previous.push_back(std::move(p));
    }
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
  const bool trusted = dialect_.dbms != Dbms::kSqlite;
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

// The dialect of the connected data source for `table` (quoted; `bare`:
// as the catalog names it) and the query's ORDER BY clause.
OdbcDialect ChooseDialect(Connection* connection, const std::u16string& table,
                          const std::u16string& bare, const std::vector<ColumnInfo>& infos,
                          const OdbcOptions& options, std::u16string* order) {
  OdbcDialect d;
  d.dbms = options.generic_dialect ? Dbms::kGeneric : connection->dbms();
  d.quote = connection->quote();
  const std::vector<std::u16string> order_columns =
      odbc::OrderColumns(options.order_by, infos, d.quote);
  std::u16string clause;
  for (const std::u16string& c : order_columns) clause += (clause.empty() ? u"" : u",") + c;
  switch (d.dbms) {
    case Dbms::kSqlite: {
      std::vector<std::u16string> names;
      for (const ColumnInfo& c : infos) names.push_back(c.name);
      d.rowid = odbc::SqliteRowidName(names);
      if (d.rowid.empty())
        Fail("The table has columns named rowid, _rowid_ and oid, so its rows cannot be told "
             "apart.");
      d.identity = RowIdentity::kRowid;
      d.paged = order_columns.empty();
      d.numbers_as_text = true;
      d.savepoints = d.savepoints_known = true;
      break;
    }
    case Dbms::kPostgres:
      if (order_columns.empty())
        Fail("PostgreSQL returns the rows in no fixed order: set RAVELINK_ODBC_ORDER_BY to the "
             "column(s) that order the table's rows (for example DATA_ID).");
      d.identity = odbc::HasChildTables(connection, table) ? RowIdentity::kTableCtid
                                                           : RowIdentity::kCtid;
      d.first_block = d.identity == RowIdentity::kCtid;
      d.batches = true;
      d.savepoints = d.savepoints_known = true;
      break;
    case Dbms::kMySql:
      d.text_parameters = odbc::TextParameters::kUtf8;
      d.counts_changed_rows = true;
      d.savepoints = d.savepoints_known = true;
      break;
    case Dbms::kGeneric:
      break;
  }
  if (options.no_savepoints) {
    d.savepoints = false;
    d.savepoints_known = true;
  }
  if (d.dbms == Dbms::kMySql || d.dbms == Dbms::kGeneric) {
    for (const std::u16string& k : odbc::FindKey(connection, bare, infos, order_columns))
      d.key.push_back(odbc::Quote(k, d.quote));
    d.identity = d.key.empty() ? RowIdentity::kValues : RowIdentity::kKey;
  }
  // Ties of the ordering columns in the identity's order: every query,
  // whatever its columns (a sort of other rows may put ties in another
  // order), and a first block and the rows after it, see one order.
  if (!clause.empty()) *order = u" ORDER BY " + clause + d.TieOrder();
  return d;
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
  const std::u16string table = odbc::FindTable(connection.get(), table_name, &bare);
  const std::vector<ColumnInfo> infos = odbc::ListColumns(connection.get(), bare);
  std::u16string order;
  OdbcDialect dialect = ChooseDialect(connection.get(), table, bare, infos, options, &order);
  const bool sqlite = dialect.dbms == Dbms::kSqlite;
  const bool postgres = dialect.dbms == Dbms::kPostgres;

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
    c.quoted = odbc::Quote(found->name, dialect.quote);
    // A number in a column of no number type comes as text, so that junk
    // is refused rather than read as 0 by the driver.
    c.number_as_text =
        b.number != nullptr && (dialect.numbers_as_text || !odbc::IsNumberType(found->type));
    if (sqlite)
      c.unread = Unread::kTest;  // any column may hold any value
    else if (postgres && b.text && odbc::IsTextType(found->type))
      c.unread = found->size >= 1 && found->size < kShortTextChars ? Unread::kSafe : Unread::kTest;
    else if (postgres && b.number && odbc::IsNumberType(found->type))
      c.unread = Unread::kSafe;  // the driver reads every number as a double
    columns.push_back(std::move(c));
  }

  auto cursor = std::make_unique<OdbcCursor>(std::move(connection), std::move(columns),
                                             std::move(dialect), table, std::move(order));
  cursor->SetReadColumns(read_columns);
  cursor->SetUpdateBatchRows(options.update_batch_rows);
  cursor->Start();
  return cursor;
}

}  // namespace ravelink
