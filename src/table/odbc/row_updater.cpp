// Row updates of the ODBC backend: single-row UPDATEs by identity, and
// PostgreSQL's batches of kept changes (see row_updater.h).
#include "table/odbc/row_updater.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "table/database_error.h"
#include "table/odbc/odbc_trace.h"

namespace ravelink {
namespace odbc {
namespace {

// Rows per batch right after a failure; doubled after each batch that
// writes cleanly, up to the batch size, so that a run of failing rows costs
// small batches.
constexpr size_t kRetryBatchRows = 16;

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }

bool Bit(ColumnMask mask, size_t i) { return (mask >> i) & 1; }

// Appends `units` wide characters as a quoted element of an array literal.
void AppendTextElement(std::u16string* out, const char16_t* text, size_t units) {
  out->push_back(u'"');
  for (size_t k = 0; k < units; ++k) {
    if (text[k] == u'"' || text[k] == u'\\') out->push_back(u'\\');
    out->push_back(text[k]);
  }
  out->push_back(u'"');
}

// Appends a number as an element of a numeric array literal: 17 digits,
// which is what the single-row UPDATE sends for a bound double.
void AppendNumberElement(std::u16string* out, double value) {
  if (value == kNullNumber) {
    *out += u"NULL";
    return;
  }
  if (std::isnan(value)) {
    *out += u"NaN";
    return;
  }
  if (std::isinf(value)) {
    *out += value < 0 ? u"-Infinity" : u"Infinity";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  for (const char* p = buf; p < r.ptr; ++p) out->push_back(static_cast<char16_t>(*p));
}

// UTF-16 as UTF-8 (a lone surrogate as U+FFFD).
std::string Utf8Of(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

RowUpdater::RowUpdater(SQLHANDLE dbc, const OdbcDialect& dialect, std::u16string table,
                       std::vector<UpdateColumn> columns, size_t batch_rows)
    : dbc_(dbc),
      dialect_(dialect),
      table_(std::move(table)),
      columns_(std::move(columns)),
      batch_rows_(batch_rows ? batch_rows : kBatchRows),
      batch_limit_(batch_rows_) {}

RowUpdater::~RowUpdater() = default;

void RowUpdater::Defer(uint32_t tag) {
  if (!dialect_.batches) return;
  deferring_ = true;
  tag_ = tag;
}

void RowUpdater::Update(RowChange change) {
  if (!deferring_) {
    WriteOne(change);
    return;
  }
  Kept kept;
  kept.columns = change.columns;
  kept.tag = tag_;
  if (change.ctid.size() >= sizeof kept.ctid) Fail("The row identity is too long.");
  std::memcpy(kept.ctid, change.ctid.c_str(), change.ctid.size() + 1);
  kept.first_text = static_cast<uint32_t>(texts_.size());
  kept.first_number = static_cast<uint32_t>(numbers_.size());
  size_t k = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!Bit(change.columns, i)) continue;
    const BoundValue& v = change.values[k++];
    if (columns_[i].text) {
      texts_.emplace_back(static_cast<uint32_t>(text_arena_.size()),
                          static_cast<uint32_t>(v.wide.size()));
      text_arena_ += v.wide;
    } else {
      numbers_.push_back(v.length == SQL_NULL_DATA ? kNullNumber : v.number);
    }
  }
  kept_.push_back(kept);
  if (!failure_ && kept_.size() >= batch_limit_) WriteKept();
}

bool RowUpdater::TakeFailure(bool write_all, uint32_t* tag, DatabaseError* error) {
  if (write_all && !failure_) WriteKept();
  if (!failure_) return false;
  *tag = failure_->tag;
  *error = failure_->error;
  failure_.reset();
  return true;
}

void RowUpdater::Drop(bool all, uint32_t tag) {
  size_t out = 0;
  for (const Kept& k : kept_)
    if (!all && k.tag != tag) kept_[out++] = k;
  Forget(out, kept_.size());
}

void RowUpdater::WriteAll() {
  if (!failure_) WriteKept();
  if (failure_) {
    Forget(0, kept_.size());
    DatabaseError error = failure_->error;
    failure_.reset();
    throw error;
  }
}

void RowUpdater::Forget(size_t begin, size_t end) {
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(begin),
              kept_.begin() + static_cast<std::ptrdiff_t>(end));
  if (kept_.empty()) {
    // The values go with the last change; the arenas keep a batch's room.
    texts_.clear();
    text_arena_.clear();
    numbers_.clear();
  }
}

bool RowUpdater::WriteKept() {
  while (!kept_.empty()) {
    // A batch ends before a second change of the same row: the first one
    // gives the row a new ctid, and the second must then find no row, as
    // it would row by row.
    size_t stop = 1;
    if (InBatches(kept_[0].columns))
      while (stop < kept_.size() && stop < batch_limit_ &&
             std::strcmp(kept_[stop].ctid, kept_[stop - 1].ctid) != 0 &&
             InBatches(kept_[stop].columns))
        ++stop;
    if (!WriteRange(0, stop)) {
      batch_limit_ = std::min(batch_rows_, kRetryBatchRows);
      return false;
    }
    if (batch_limit_ < batch_rows_) batch_limit_ = std::min(batch_rows_, batch_limit_ * 2);
  }
  return true;
}

bool RowUpdater::InBatches(ColumnMask columns) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (Bit(columns, i) && !columns_[i].in_batches) return false;
  return true;
}

// Writes kept_[begin, end) and forgets what it wrote. On a failure the
// failed change is forgotten too and failure_ set; the changes after it
// stay kept, from `begin` on.
bool RowUpdater::WriteRange(size_t begin, size_t end) {
  if (end - begin == 1) {
    RowChange change = Unpack(kept_[begin]);
    const uint32_t tag = kept_[begin].tag;
    Forget(begin, begin + 1);
    try {
      WriteOne(change);
    } catch (const DatabaseError& e) {
      failure_.reset(new Failure{tag, e});
      return false;
    }
    return true;
  }
  Exec(u"SAVEPOINT ravelink_batch", "The batch's savepoint could not be set.");
  if (RunBatch(begin, end)) {
    Exec(u"RELEASE SAVEPOINT ravelink_batch", "The batch's savepoint could not be released.");
    Forget(begin, end);
    return true;
  }
  Exec(u"ROLLBACK TO SAVEPOINT ravelink_batch", "The failed batch could not be rolled back.");
  Exec(u"RELEASE SAVEPOINT ravelink_batch", "The batch's savepoint could not be released.");
  const size_t middle = begin + (end - begin) / 2;
  const size_t second = end - middle;
  return WriteRange(begin, middle) && WriteRange(begin, begin + second);
}

// One UPDATE ... FROM unnest(...) per set of changed columns among
// kept_[begin, end); true when each ran and changed one row per change.
bool RowUpdater::RunBatch(size_t begin, size_t end) {
  std::vector<bool> done(end - begin, false);
  for (size_t first = begin; first < end; ++first) {
    if (done[first - begin]) continue;
    const ColumnMask mask = kept_[first].columns;
    std::vector<size_t> rows;
    for (size_t r = first; r < end; ++r)
      if (!done[r - begin] && kept_[r].columns == mask) {
        rows.push_back(r);
        done[r - begin] = true;
      }
    std::vector<std::u16string> arrays = BatchArrays(mask, rows);
    // The range of the identities lets the server read just the pages that
    // hold the rows (a TID range scan; a walk in table order keeps it
    // short) instead of the whole table for each batch.
    std::string low, high;
    TidRange(rows, &low, &high);
    std::u16string sql = BatchSql(mask, !low.empty());
    if (ExecuteBatch(&sql, &arrays, &low, &high) != static_cast<SQLLEN>(rows.size())) return false;
  }
  return true;
}

std::u16string RowUpdater::BatchSql(ColumnMask mask, bool ranged) const {
  // The statement and its arrays: the identities, then one per column.
  std::u16string sql = u"UPDATE " + table_ + u" AS t SET ";
  const bool table_ctid = dialect_.identity == RowIdentity::kTableCtid;
  std::u16string from =
      table_ctid ? u" FROM unnest(CAST(? AS text[])" : u" FROM unnest(CAST(? AS tid[])";
  std::u16string names = u"AS v(i";
  size_t n = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!Bit(mask, i)) continue;
    std::u16string name = u"c";
    for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
    sql += (n ? u"," : u"") + columns_[i].quoted + u"=v." + name;
    from += columns_[i].text ? u",CAST(? AS text[])" : u",CAST(? AS numeric[])";
    names += u"," + name;
    ++n;
  }
  sql += from + u") " + names + u") WHERE ";
  sql += table_ctid ? u"t.tableoid=CAST(split_part(v.i,':',1) AS oid) AND "
                      u"t.ctid=CAST(split_part(v.i,':',2) AS tid)"
                    : u"t.ctid=v.i";
  if (ranged) sql += u" AND t.ctid>=CAST(? AS tid) AND t.ctid<=CAST(? AS tid)";
  return sql;
}

std::vector<std::u16string> RowUpdater::BatchArrays(ColumnMask mask,
                                                    const std::vector<size_t>& rows) const {
  std::vector<std::u16string> arrays(1, u"{");
  for (size_t i = 0; i < columns_.size(); ++i)
    if (Bit(mask, i)) arrays.emplace_back(u"{");
  for (size_t r : rows) {
    const Kept& k = kept_[r];
    const bool comma = r != rows.front();
    if (comma) arrays[0].push_back(u',');
    arrays[0].push_back(u'"');
    for (const char* p = k.ctid; *p; ++p) arrays[0].push_back(static_cast<char16_t>(*p));
    arrays[0].push_back(u'"');
    uint32_t t = k.first_text, m = k.first_number;
    size_t a = 1;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!Bit(mask, i)) continue;
      std::u16string& out = arrays[a++];
      if (comma) out.push_back(u',');
      if (columns_[i].text) {
        const auto& span = texts_[t++];
        AppendTextElement(&out, text_arena_.data() + span.first, span.second);
      } else {
        AppendNumberElement(&out, numbers_[m++]);
      }
    }
  }
  return arrays;
}

SQLLEN RowUpdater::ExecuteBatch(std::u16string* sql, std::vector<std::u16string>* arrays,
                                std::string* low, std::string* high) {
  if (!batch_) batch_ = Handle::Allocate(SQL_HANDLE_STMT, dbc_);
  SQLHANDLE s = batch_.get();
  std::vector<SQLLEN> lengths(arrays->size());
  bool bound = true;
  for (size_t a = 0; a < arrays->size(); ++a) {
    std::u16string& array = (*arrays)[a];
    array.push_back(u'}');
    lengths[a] = static_cast<SQLLEN>(array.size() * sizeof(char16_t));
    bound = bound && Succeeded(SQLBindParameter(
                         s, static_cast<SQLUSMALLINT>(a + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                         SQL_WLONGVARCHAR, array.size(), 0, W(array), lengths[a], &lengths[a]));
  }
  SQLLEN range_lengths[2] = {static_cast<SQLLEN>(low->size()), static_cast<SQLLEN>(high->size())};
  std::string* range[2] = {low, high};
  for (size_t k = 0; k < 2 && !low->empty(); ++k)
    bound = bound &&
            Succeeded(SQLBindParameter(s, static_cast<SQLUSMALLINT>(arrays->size() + 1 + k),
                                       SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, range[k]->size(),
                                       0, &(*range[k])[0], range_lengths[k], &range_lengths[k]));
  TraceSql("exec", *sql);
  SQLRETURN r = bound ? SQLExecDirectW(s, W(*sql), SQL_NTS) : SQL_ERROR;
  SQLLEN count = -1;
  if (Succeeded(r) && !Succeeded(SQLRowCount(s, &count))) count = -1;
  TraceRows("updated", static_cast<long long>(count));
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  return count;
}

void RowUpdater::TidRange(const std::vector<size_t>& rows, std::string* low,
                          std::string* high) const {
  // A ctid is "(block,offset)"; any other text leaves the range out.
  auto parse = [](const char* text, uint64_t* key) {
    unsigned long block = 0, offset = 0;
    char end = 0;
    if (std::sscanf(text, "(%lu,%lu%c", &block, &offset, &end) != 3 || end != ')') return false;
    *key = (static_cast<uint64_t>(block) << 16) | (offset & 0xffff);
    return true;
  };
  uint64_t min = UINT64_MAX, max = 0;
  const char* min_text = nullptr;
  const char* max_text = nullptr;
  for (size_t r : rows) {
    uint64_t key = 0;
    if (!parse(kept_[r].ctid, &key)) return;
    if (key < min) min = key, min_text = kept_[r].ctid;
    if (key >= max) max = key, max_text = kept_[r].ctid;
  }
  if (!min_text) return;
  *low = min_text;
  *high = max_text;
}

void RowUpdater::Exec(const char16_t* sql, const char* what) {
  if (!batch_) batch_ = Handle::Allocate(SQL_HANDLE_STMT, dbc_);
  std::u16string text = sql;
  TraceSql("exec", text);
  SQLRETURN r = SQLExecDirectW(batch_.get(), W(text), SQL_NTS);
  if (r != SQL_NO_DATA) batch_.Check(r, what);
  SQLFreeStmt(batch_.get(), SQL_CLOSE);
}

RowChange RowUpdater::Unpack(const Kept& kept) const {
  RowChange change;
  change.columns = kept.columns;
  change.ctid = kept.ctid;
  uint32_t t = kept.first_text, m = kept.first_number;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!Bit(kept.columns, i)) continue;
    BoundValue v;
    if (columns_[i].text) {
      const auto& span = texts_[t++];
      v.wide.assign(text_arena_, span.first, span.second);
      v.length = static_cast<SQLLEN>(v.wide.size() * sizeof(char16_t));
    } else {
      v.number = numbers_[m++];
      v.length = v.number == kNullNumber ? SQL_NULL_DATA : 0;
    }
    change.values.push_back(std::move(v));
  }
  return change;
}

std::u16string RowUpdater::IdentityCondition(ColumnMask null_values) const {
  if (dialect_.UniqueIdentity()) return dialect_.IdentityWhere();
  std::u16string where;
  const bool by_key = dialect_.identity == RowIdentity::kKey;
  const size_t count = by_key ? dialect_.key.size() : columns_.size();
  for (size_t i = 0; i < count; ++i) {
    if (i) where += u" AND ";
    where += (by_key ? dialect_.key[i] : columns_[i].quoted) +
             (Bit(null_values, i) ? u" IS NULL" : u"=?");
  }
  return where;
}

void RowUpdater::BindValue(const Handle& stmt, SQLUSMALLINT n, bool text, bool number_as_text,
                           BoundValue& p) {
  SQLHANDLE s = stmt.get();
  SQLRETURN r;
  if (text && dialect_.text_parameters == TextParameters::kUtf8) {
    // Debian's MariaDB driver sends one unit too many of some wide texts.
    if (p.length != SQL_NULL_DATA) {
      p.chars = Utf8Of(p.wide);
      p.length = static_cast<SQLLEN>(p.chars.size());
    }
    r = SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                         p.chars.empty() ? 1 : p.chars.size(), 0, &p.chars[0], p.length,
                         &p.length);
  } else if (text) {
    if (p.wide.empty()) p.wide.push_back(0);  // a buffer to point at
    SQLULEN size = p.length > 0 ? static_cast<SQLULEN>(p.length) / sizeof(char16_t) : 1;
    r = SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0, W(p.wide),
                         p.length, &p.length);
  } else if (number_as_text && !p.chars.empty()) {  // a previous value, as fetched
    r = SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, p.chars.size(), 0,
                         &p.chars[0], p.length, &p.length);
  } else {
    r = SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &p.number, 0,
                         &p.length);
  }
  stmt.Check(r, "A value could not be bound.");
}

void RowUpdater::BindIdentity(const Handle& stmt, RowChange& change, SQLUSMALLINT* n,
                              SQLLEN* identity_length) {
  SQLHANDLE s = stmt.get();
  switch (dialect_.identity) {
    case RowIdentity::kRowid:
      *identity_length = 0;
      stmt.Check(SQLBindParameter(s, (*n)++, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  &change.rowid, 0, identity_length),
                 "The row identity could not be bound.");
      return;
    case RowIdentity::kCtid:
    case RowIdentity::kTableCtid: {
      *identity_length = static_cast<SQLLEN>(change.ctid.size());
      change.ctid.reserve(1);
      const int times = dialect_.identity == RowIdentity::kTableCtid ? 2 : 1;
      for (int k = 0; k < times; ++k)
        stmt.Check(SQLBindParameter(s, (*n)++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                    change.ctid.size() + 1, 0, &change.ctid[0], 0,
                                    identity_length),
                   "The row identity could not be bound.");
      return;
    }
    case RowIdentity::kKey: {
      size_t p = 0;
      for (size_t i = 0; i < dialect_.key.size(); ++i)
        if (!Bit(change.null_values, i)) BindValue(stmt, (*n)++, true, false, change.previous[p++]);
      return;
    }
    case RowIdentity::kValues: {
      size_t p = 0;
      for (size_t i = 0; i < columns_.size(); ++i)
        if (!Bit(change.null_values, i))
          BindValue(stmt, (*n)++, columns_[i].text, columns_[i].number_as_text,
                    change.previous[p++]);
      return;
    }
  }
}

SQLLEN RowUpdater::CountNamed(RowChange& change) {
  auto found = counts_.find(change.null_values);
  if (found == counts_.end()) {
    std::u16string sql = u"SELECT COUNT(*) FROM " + table_ + u" WHERE " +
                         IdentityCondition(change.null_values);
    if (dialect_.dbms == Dbms::kMySql) sql += u" FOR UPDATE";
    Handle stmt = Handle::Allocate(SQL_HANDLE_STMT, dbc_);
    TraceSql("prepare", sql);
    stmt.Check(SQLPrepareW(stmt.get(), W(sql), SQL_NTS), "The row could not be looked up.");
    found = counts_.emplace(change.null_values, std::move(stmt)).first;
  }
  const Handle& stmt = found->second;
  SQLHANDLE s = stmt.get();
  SQLUSMALLINT n = 1;
  SQLLEN identity_length = 0;
  BindIdentity(stmt, change, &n, &identity_length);
  SQLRETURN r = SQLExecute(s);
  SQLINTEGER count = -1;
  SQLLEN indicator = 0;
  if (Succeeded(r)) r = SQLFetch(s);
  if (Succeeded(r)) r = SQLGetData(s, 1, SQL_C_SLONG, &count, 0, &indicator);
  std::string error;
  if (!Succeeded(r)) error = Diagnostics(SQL_HANDLE_STMT, s, "The row could not be looked up.");
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  if (!error.empty()) Fail(error);
  TraceRows("counted", count);
  return count;
}

bool RowUpdater::SetSavepoint() {
  if (dialect_.savepoints_known && !dialect_.savepoints) return false;
  if (!batch_) batch_ = Handle::Allocate(SQL_HANDLE_STMT, dbc_);
  std::u16string sql = u"SAVEPOINT ravelink_row";
  TraceSql("exec", sql);
  SQLRETURN r = SQLExecDirectW(batch_.get(), W(sql), SQL_NTS);
  SQLFreeStmt(batch_.get(), SQL_CLOSE);
  const bool set = Succeeded(r) || r == SQL_NO_DATA;
  if (!dialect_.savepoints_known) {  // the first write that needs one tells
    dialect_.savepoints_known = true;
    dialect_.savepoints = set;
  } else if (!set) {
    ThrowDriverError(SQL_HANDLE_STMT, batch_.get(), "The row's savepoint could not be set.");
  }
  return set;
}

const Handle& RowUpdater::SingleUpdate(const RowChange& change) {
  std::pair<ColumnMask, ColumnMask> key(change.columns, change.null_values);
  auto found = singles_.find(key);
  if (found == singles_.end()) {
    std::u16string sql = u"UPDATE " + table_ + u" SET ";
    bool first = true;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!Bit(change.columns, i)) continue;
      if (!first) sql += u",";
      first = false;
      sql += columns_[i].quoted + u"=?";
    }
    sql += u" WHERE " + IdentityCondition(change.null_values);
    Handle stmt = Handle::Allocate(SQL_HANDLE_STMT, dbc_);
    TraceSql("prepare", sql);
    stmt.Check(SQLPrepareW(stmt.get(), W(sql), SQL_NTS), "The update was refused.");
    found = singles_.emplace(key, std::move(stmt)).first;
  }
  return found->second;
}

void RowUpdater::RequireOneNamed(RowChange& change) {
  const SQLLEN named = CountNamed(change);
  if (named == 0) throw DatabaseError(kUpdateChangedNone, "");
  if (named > 1) throw DatabaseError(kUpdateChangedMany, "");
}

SQLLEN RowUpdater::ExecuteSingle(const Handle& stmt, RowChange& change, std::string* error) {
  SQLHANDLE s = stmt.get();
  SQLUSMALLINT n = 1;
  size_t k = 0;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (Bit(change.columns, i))
      BindValue(stmt, n++, columns_[i].text, columns_[i].number_as_text, change.values[k++]);
  SQLLEN identity_length = 0;
  BindIdentity(stmt, change, &n, &identity_length);

  SQLRETURN r = SQLExecute(s);
  SQLLEN count = 0;
  if (r != SQL_NO_DATA) {
    if (!Succeeded(r))
      *error = Diagnostics(SQL_HANDLE_STMT, s, "The row could not be updated.");
    else if (!Succeeded(SQLRowCount(s, &count)))
      count = -1;
  }
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  if (error->empty()) TraceRows("updated", static_cast<long long>(count));
  return count;
}

void RowUpdater::WriteOne(RowChange& change) {
  const Handle& stmt = SingleUpdate(change);

  // A key or the values may name more than one row (or, where the count is
  // of changed rows, a row that already holds the values may count none).
  const bool ambiguous = !dialect_.UniqueIdentity();
  bool counted = false;
  if (ambiguous &&
      (dialect_.counts_changed_rows || (dialect_.savepoints_known && !dialect_.savepoints))) {
    RequireOneNamed(change);
    counted = true;
  }
  // Rows counted under a lock (MySQL's FOR UPDATE) cannot grow in number
  // before the UPDATE: no savepoint is needed then.
  const bool savepoint = ambiguous && !counted && SetSavepoint();
  if (ambiguous && !savepoint && !counted) {  // no savepoints after all: count first
    RequireOneNamed(change);
    counted = true;
  }

  std::string error;
  SQLLEN count = ExecuteSingle(stmt, change, &error);
  // The one row named holds the values already: changed none, matched one.
  if (error.empty() && counted && dialect_.counts_changed_rows && count == 0) count = 1;
  if (savepoint) {
    if (!error.empty() || count != 1)
      Exec(u"ROLLBACK TO SAVEPOINT ravelink_row", "The row's update could not be undone.");
    Exec(u"RELEASE SAVEPOINT ravelink_row", "The row's savepoint could not be released.");
  }
  if (!error.empty()) Fail(error);
  if (count == 0) throw DatabaseError(kUpdateChangedNone, "");
  if (count > 1) throw DatabaseError(kUpdateChangedMany, "");
  if (count < 0) Fail("The driver did not tell how many rows the update changed.");
}

}  // namespace odbc
}  // namespace ravelink
