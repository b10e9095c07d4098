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
#include "table/odbc/block_reader.h"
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

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }

using odbc::BlockReader;
using odbc::Cell;
using odbc::Column;
using odbc::KeyColumn;
using odbc::ReadPlan;
using odbc::Unread;
using odbc::kBlockRows;
using odbc::kIdentityTextBytes;
using odbc::kNumberTextBytes;
using odbc::kShortTextChars;
using odbc::kTextUnits;

class OdbcCursor : public TableCursor, public KeptUpdates {
 public:
  // `order`: the query's ORDER BY clause, or empty.
  OdbcCursor(std::unique_ptr<Connection> connection, std::vector<Column> columns,
             OdbcDialect dialect, std::u16string table, std::u16string order)
      : connection_(std::move(connection)),
        columns_(std::move(columns)),
        dialect_(std::move(dialect)),
        table_(table),
        reader_(connection_.get(), &columns_, dialect_, std::move(table), std::move(order)) {}

  // Runs the query and fetches the first block.
  void Start() {
    reader_.Execute(read_columns_, true);
    reader_.FetchBlock();
    empty_ = reader_.rows() == 0;
    current_ = 0;
  }

  bool IsEmpty() const override { return empty_; }
  bool IsEOF() const override { return at_end_; }
  bool CanUpdate() const override { return true; }

  void MoveFirst() override {
    if (updater_) updater_->WriteAll();  // the query must see the kept changes
    if (!reader_.on_first_block() || !(reader_.PlanFor(read_columns_) == reader_.plan())) {
      reader_.Execute(read_columns_);
      reader_.FetchBlock();
    }
    current_ = 0;
    at_end_ = reader_.rows() == 0;
    if (!at_end_) Load();
  }

  void MoveNext() override {
    if (current_ + 1 < reader_.rows()) {
      ++current_;
      Load();
      return;
    }
    if (reader_.finished()) {
      at_end_ = true;
      return;
    }
    reader_.FetchBlock();  // throws leaving the current row (and its members) as they were
    current_ = 0;
    at_end_ = reader_.rows() == 0;
    if (!at_end_) Load();
  }

  void UpdateRow(ColumnMask columns) override;
  KeptUpdates* kept_updates() override { return this; }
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
    reader_.Reset();
    std::unique_ptr<Connection> connection = std::move(connection_);
    connection->Finish(true);
    if (failed) std::rethrow_exception(failed);
  }

  ~OdbcCursor() override {
    updater_.reset();
    reader_.Reset();
    // connection_'s destructor rolls back what Close did not commit.
  }

 private:
  void Load();
  void ReadCell(const Column& c, const Cell& cell, bool store, bool* truncated,
                const char** junk);
  void ReadText(const Column& c, const Cell& cell, bool store, bool* truncated);
  // The current row's identity, as fetched, into `change`.
  void TakeIdentity(odbc::RowChange* change) const;
  odbc::RowUpdater* Updater();

  std::unique_ptr<Connection> connection_;
  std::vector<Column> columns_;
  OdbcDialect dialect_;
  std::u16string table_;
  BlockReader reader_;
  SQLULEN current_ = 0;  // the current row of the block
  bool empty_ = true;
  bool at_end_ = true;
  ColumnMask read_columns_ = ~ColumnMask{0};
  GbkText gbk_;
  std::unique_ptr<odbc::RowUpdater> updater_;  // made by the first update
  size_t update_batch_rows_ = 0;
};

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
  const ReadPlan& plan = reader_.plan();
  bool again = !reader_.RowInError(row) &&
               ((read_columns_ & all & ~plan.fetched) != 0 ||
                (plan.tested != 0 && !reader_.TestsPassed(row)));
  if (again && !dialect_.UniqueIdentity()) {  // only the query can read it again
    reader_.Refetch(read_columns_, row);
    again = false;
  }
  if (again) reader_.ReadRowAgain(row);
  bool truncated = false;
  const char* junk = nullptr;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const bool store = (read_columns_ >> i) & 1;
    Cell cell;
    if ((plan.fetched >> i) & 1) {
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
  if (reader_.RowInError(row))
    Fail(reader_.block_error().empty() ? std::string("A row could not be read.\n")
                                       : reader_.block_error());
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

void OdbcCursor::TakeIdentity(odbc::RowChange* change) const {
  const SQLULEN row = current_;
  if (dialect_.identity == RowIdentity::kRowid) {
    change->rowid = reader_.rowid(row);
  } else if (dialect_.identity == RowIdentity::kCtid ||
             dialect_.identity == RowIdentity::kTableCtid) {
    const char* ctid = reader_.identity_text(row);
    change->ctid.assign(ctid, strnlen(ctid, kIdentityTextBytes));
  } else if (dialect_.identity == RowIdentity::kKey) {
    for (size_t i = 0; i < dialect_.key.size(); ++i) {
      const KeyColumn& k = reader_.key(i);
      if (k.lengths[row] == SQL_NULL_DATA) {
        change->null_values |= ColumnMask{1} << i;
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
      change->previous.push_back(std::move(p));
    }
  } else {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      if (c.lengths[row] == SQL_NULL_DATA) {
        change->null_values |= ColumnMask{1} << i;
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
      change->previous.push_back(std::move(p));
    }
  }
}

void OdbcCursor::UpdateRow(ColumnMask columns) {
  if (at_end_ || reader_.rows() == 0) Fail("There is no current row to update.");
  reader_.KeepOneQuery(current_);
  if (dialect_.identity == RowIdentity::kValues && !reader_.whole_rows())
    reader_.FetchWholeRows(read_columns_, current_);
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

  TakeIdentity(&change);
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
  const bool mysql = dialect.dbms == Dbms::kMySql;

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
    else if (mysql && b.text && odbc::IsTextType(found->type))
      c.unread = found->size >= 1 && found->size < kShortTextChars ? Unread::kSafe
                                                                   : Unread::kFetch;
    else if (mysql && b.number && odbc::IsNumberType(found->type))
      c.unread = Unread::kSafe;  // a declared number column holds numbers only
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
