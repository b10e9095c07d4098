// The ODBC cursor's query (see block_reader.h).
#include "table/odbc/block_reader.h"

#include <cstdint>
#include <cstring>

#include "table/database_error.h"
#include "table/odbc/odbc_trace.h"

namespace ravelink {
namespace odbc {
namespace {

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }

constexpr char16_t kCursorName[] = u"ravelink_rows";

}  // namespace

BlockReader::BlockReader(Connection* connection, std::vector<Column>* columns,
                         const OdbcDialect& dialect, std::u16string table, std::u16string order)
    : connection_(connection),
      columns_(*columns),
      dialect_(dialect),
      paged_(dialect.paged),
      own_cursor_(dialect.dbms == Dbms::kPostgres),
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

ReadPlan BlockReader::PlanFor(ColumnMask read) const {
  ReadPlan plan;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ColumnMask bit = ColumnMask{1} << i;
    // A row named by its values needs them all once it is to be updated.
    if (whole_rows_ || (read & bit)) {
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

std::u16string BlockReader::ValueText(const Column& c) const {
  if (!c.number_as_text || dialect_.dbms != Dbms::kSqlite) return c.quoted;
  // SQLite's driver turns a REAL into text with 15 digits. That text is
  // exact for a value of at most 4 decimals below 1e11 (the nearest double
  // to a decimal of at most 15 digits), which the arithmetic test proves
  // cheaply; any other REAL is written with 17 digits.
  const std::u16string& q = c.quoted;
  return u"CASE WHEN typeof(" + q + u")<>'real' OR abs(" + q + u")<1e11 AND round(" + q +
         u"*10000)/10000.0=" + q + u" THEN " + q + u" ELSE printf('%!.17g'," + q + u") END";
}

std::u16string BlockReader::TestText(const Column& c) const {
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

std::u16string BlockReader::SelectText(const ReadPlan& plan, Part part) const {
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

void BlockReader::ReportRows() {
  if (!query_fetched_) return;
  TraceRows("fetched", static_cast<long long>(query_rows_));
  query_rows_ = 0;
  query_fetched_ = false;
}

void BlockReader::Prepare(const ReadPlan& plan, Part part) {
  ReportRows();
  query_.Reset();  // frees the previous query's rows
  query_ = connection_->NewStatement();
  query_.Check(SQLSetStmtAttr(query_.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                              reinterpret_cast<SQLPOINTER>(kBlockRows), 0),
               "The driver cannot fetch rows in blocks.");
  SQLSetStmtAttr(query_.get(), SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
  SQLSetStmtAttr(query_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &block_rows_, 0);
  std::u16string text = SelectText(plan, part);
  if (own_cursor_) {
    select_ = std::move(text);  // declared by the first page
    declared_ = false;
  } else {
    TraceSql("prepare", text);
    query_.Check(SQLPrepareW(query_.get(), W(text), SQL_NTS), "The query was refused.");
  }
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

void BlockReader::Execute(ColumnMask read, bool first_block_only) {
  const ReadPlan plan = PlanFor(read);
  const Part part =
      first_block_only && dialect_.first_block ? Part::kFirstBlock : Part::kAll;
  if (!query_ || !(plan == plan_) || part != part_) Prepare(plan, part);
  // The first page is one block: the move after an open often changes the
  // columns, and with them the query.
  page_after_ = INT64_MIN;
  page_limit_ = static_cast<SQLBIGINT>(kBlockRows);
  declared_ = false;  // from the first row again
  failed_.clear();
  ReportRows();
  ExecutePage();
  finished_ = false;
  on_first_block_ = true;
  first_fetch_ = true;
  blocks_ = 0;
}

void BlockReader::FetchWholeRows(ColumnMask read, SQLULEN row) {
  whole_rows_ = true;
  Refetch(read, row);
}

void BlockReader::Refetch(ColumnMask read, SQLULEN row) {
  const size_t block = blocks_;
  // What the row held, to make sure the query came back to it.
  std::vector<std::u16string> before;
  for (size_t i = 0; i < columns_.size(); ++i)
    before.push_back((plan_.fetched >> i) & 1 ? CellBytes(columns_[i], row) : std::u16string());
  Execute(read);
  while (blocks_ < block) FetchBlock();
  bool same = block_rows_ > row;
  for (size_t i = 0; same && i < columns_.size(); ++i)
    same = before[i].empty() || CellBytes(columns_[i], row) == before[i];
  if (!same) Fail("The table changed while it was being read.");
}

std::u16string BlockReader::CellBytes(const Column& c, SQLULEN row) const {
  if (c.lengths.size() <= row) return {};
  std::u16string bytes(reinterpret_cast<const char16_t*>(&c.lengths[row]),
                       sizeof(SQLLEN) / sizeof(char16_t));
  if (c.text && !c.wide.empty()) {
    bytes.append(&c.wide[row * kTextUnits], kTextUnits);
  } else if (c.number_as_text && !c.chars.empty()) {
    const char* p = &c.chars[row * kNumberTextBytes];
    bytes.append(p, p + kNumberTextBytes);
  } else if (!c.values.empty()) {
    bytes.append(reinterpret_cast<const char16_t*>(&c.values[row]),
                 sizeof(double) / sizeof(char16_t));
  }
  return bytes;
}

void BlockReader::ExecutePage() {
  if (executed_) SQLFreeStmt(query_.get(), SQL_CLOSE);
  if (own_cursor_) {
    if (!declared_) DeclareCursor();
    std::u16string fetch = u"FETCH FORWARD " + Widen(std::to_string(page_limit_)) + u" FROM " +
                           kCursorName;
    TraceSql("exec", fetch);
    Checked(SQLExecDirectW(query_.get(), W(fetch), SQL_NTS), "The query failed.");
  } else {
    Checked(SQLExecute(query_.get()), "The query failed.");
  }
  executed_ = true;
  page_rows_ = 0;
}

// Opens the cursor of select_, closing ours before it (a failed CLOSE of
// no cursor would end the transaction).
void BlockReader::DeclareCursor() {
  Handle stmt = connection_->NewStatement();
  if (cursor_open_) {
    std::u16string close = std::u16string(u"CLOSE ") + kCursorName;
    TraceSql("exec", close);
    SQLRETURN r = SQLExecDirectW(stmt.get(), W(close), SQL_NTS);
    if (!Succeeded(r)) connection_->NoteFailure(stmt.get());
    stmt.Check(r, "The query failed.");
    SQLFreeStmt(stmt.get(), SQL_CLOSE);
    cursor_open_ = false;
  }
  std::u16string declare =
      std::u16string(u"DECLARE ") + kCursorName + u" NO SCROLL CURSOR FOR " + select_;
  TraceSql("exec", declare);
  SQLRETURN r = SQLExecDirectW(stmt.get(), W(declare), SQL_NTS);
  if (!Succeeded(r)) connection_->NoteFailure(stmt.get());
  stmt.Check(r, "The query was refused.");
  cursor_open_ = true;
  declared_ = true;
}

void BlockReader::Bind() {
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

void BlockReader::FetchBlock() {
  // A statement whose fetch failed is not asked again: its driver may then
  // say there are no more rows (a walk would end early as if at the end),
  // or touch a connection that is gone. The query runs again from MoveFirst.
  if (!failed_.empty()) throw DatabaseError(kDriverError, failed_);
  try {
    FetchNext();
  } catch (const DatabaseError& e) {
    failed_ = e.errorText().empty() ? std::string("A row could not be read.") : e.errorText();
    block_rows_ = 0;
    throw;
  }
}

void BlockReader::FetchNext() {
  ++blocks_;
  SQLRETURN r = SQLFetch(query_.get());
  // A first-block query has no rows after its block.
  const bool pages = paged_ || (own_cursor_ && part_ != Part::kFirstBlock);
  if (r == SQL_NO_DATA && pages && static_cast<SQLBIGINT>(page_rows_) == page_limit_) {
    page_after_ = last_rowid_;  // SQLite: the last row of the full page
    page_limit_ = static_cast<SQLBIGINT>(own_cursor_ ? kCursorPageRows : kPageRows);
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
    ReportRows();
    return;
  }
  if (!Succeeded(r)) {
    connection_->NoteFailure(query_.get());
    std::string text = Diagnostics(SQL_HANDLE_STMT, query_.get(), "A row could not be read.");
    block_rows_ = 0;
    throw DatabaseError(kDriverError, text);
  }
  page_rows_ += block_rows_;
  query_rows_ += block_rows_;
  query_fetched_ = true;
  if (paged_ && block_rows_ > 0) last_rowid_ = rowids_[block_rows_ - 1];
  if (block_rows_ < kBlockRows) {
    finished_ = true;
    ReportRows();
  }
  block_error_.clear();
  for (SQLULEN i = 0; i < block_rows_; ++i)
    if (status_[i] == SQL_ROW_ERROR) {
      block_error_ = Diagnostics(SQL_HANDLE_STMT, query_.get(), "A row could not be read.");
      break;
    }
}

// An update moves its row in the order of ties (its ctid changes), so the
// rows after an open's first block would no longer be the rows after it:
// before the first update the first-block query gives way to one query of
// every row, on the same row of the same first block. The update names the
// row by the identity it was read with.
void BlockReader::KeepOneQuery(SQLULEN row) {
  if (part_ != Part::kFirstBlock) return;
  const std::string ctid(&ctids_[row * kIdentityTextBytes], kIdentityTextBytes);
  Prepare(plan_, Part::kAll);
  ExecutePage();
  first_fetch_ = true;  // still the query's first block
  FetchBlock();
  if (block_rows_ <= row) Fail("The table changed while it was being read.");
  std::memcpy(&ctids_[row * kIdentityTextBytes], ctid.data(), kIdentityTextBytes);
}

// Reads the block's row `row` again by its identity, every column, into
// the columns' row buffers.
void BlockReader::ReadRowAgain(SQLULEN row) {
  if (!row_query_) {
    Handle stmt = connection_->NewStatement();
    std::u16string sql = u"SELECT ";
    for (size_t i = 0; i < columns_.size(); ++i)
      sql += (i ? u"," : u"") + ValueText(columns_[i]);
    if (!dialect_.UniqueIdentity()) Fail("A row named by its values cannot be read again.");
    sql += u" FROM " + table_ + u" WHERE " + dialect_.IdentityWhere();
    TraceSql("prepare", sql);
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
    error = Diagnostics(SQL_HANDLE_STMT, s, "A row could not be read.");
  SQLFreeStmt(s, SQL_CLOSE);
  if (!error.empty()) Fail(error);
}

}  // namespace odbc
}  // namespace ravelink
