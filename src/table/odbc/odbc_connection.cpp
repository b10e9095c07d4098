// The ODBC backend's connection and catalog (see odbc_connection.h).
#include "table/odbc/odbc_connection.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/code_page.h"
#include "table/database_error.h"
#include "table/odbc/odbc_trace.h"
#include "table/odbc/prompt_window.h"
#include "table/odbc/table_name.h"

namespace ravelink {
namespace odbc {
namespace {

[[noreturn]] void Fail(const std::string& text) { throw DatabaseError(kDriverError, text); }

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

// The catalog's tables, as the driver names them.
std::vector<std::u16string> ListTables(Connection* connection) {
  Handle stmt = connection->NewStatement();
  std::vector<std::u16string> names;
  TraceSql("catalog", u"SQLTables");
  if (!Succeeded(SQLTablesW(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)))
    return names;
  while (Succeeded(SQLFetch(stmt.get()))) names.push_back(CatalogText(stmt.get(), 3));
  return names;
}

// Whether "SELECT * FROM <name> WHERE 1=0" runs.
bool Probe(Connection* connection, const std::u16string& quoted, std::string* error) {
  Handle stmt = connection->NewStatement();
  std::u16string sql = u"SELECT * FROM " + quoted + u" WHERE 1=0";
  TraceSql("exec", sql);
  SQLRETURN r = SQLExecDirectW(stmt.get(), W(sql), SQL_NTS);
  if (Succeeded(r) || r == SQL_NO_DATA) return true;
  *error = Diagnostics(SQL_HANDLE_STMT, stmt.get(), "The table could not be read.");
  return false;
}

// The name of `columns` that is `name` regardless of case ("" when none).
std::u16string ColumnNamed(const std::vector<ColumnInfo>& columns, const std::u16string& name) {
  for (const ColumnInfo& c : columns)
    if (c.name == name) return c.name;
  for (const ColumnInfo& c : columns)
    if (SameNameIgnoringCase(c.name, name)) return c.name;
  return {};
}

// Runs a catalog call on a new statement and collects, for each result row
// of `table`, the texts of `fields`; nothing when the call fails (a driver
// without the function).
template <typename Call>
std::vector<std::vector<std::u16string>> CatalogRows(Connection* connection,
                                                     const std::u16string& table,
                                                     std::vector<SQLUSMALLINT> fields,
                                                     SQLUSMALLINT table_field, Call call) {
  Handle stmt = connection->NewStatement();
  std::vector<std::vector<std::u16string>> rows;
  if (!Succeeded(call(stmt.get()))) return rows;
  while (Succeeded(SQLFetch(stmt.get()))) {
    if (table_field && !SameNameIgnoringCase(CatalogText(stmt.get(), table_field), table))
      continue;
    std::vector<std::u16string> row;
    for (SQLUSMALLINT f : fields) row.push_back(CatalogText(stmt.get(), f));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::u16string Quote(const std::u16string& name, const std::u16string& quote) {
  if (quote.empty()) return name;
  std::u16string out = quote;
  for (char16_t c : name) {
    out.push_back(c);
    if (quote.size() == 1 && c == quote[0]) out.push_back(c);
  }
  return out + quote;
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

Connection::~Connection() {
  try {
    Finish(false);
  } catch (...) {
  }
}

bool Connection::Connect(const std::string& connect, bool may_prompt) {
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
  SQLRETURN r = SQLDriverConnectW(dbc_.get(), static_cast<SQLHWND>(window), W(wide), SQL_NTS,
                                  out, 1024, &out_length,
                                  window ? SQL_DRIVER_COMPLETE : SQL_DRIVER_NOPROMPT);
  if (r == SQL_NO_DATA) return false;
  dbc_.Check(r, "The data source could not be connected.");
  connected_ = true;
  dbc_.Check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
             "The data source cannot run transactions.");
  dbms_ = DbmsOf(Info(SQL_DBMS_NAME));
  quote_ = Info(SQL_IDENTIFIER_QUOTE_CHAR);
  if (quote_ == u" ") quote_.clear();
  return true;
}

void Connection::Finish(bool commit) {
  if (!connected_) return;
  const bool lost = lost_ || IsDead();
  connected_ = false;
  std::string error;
  if (lost) {
    // The server has rolled the transaction back; a COMMIT now may still
    // report success.
    if (commit) error = "The connection to the data source was lost: nothing was committed.";
  } else {
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
    TraceSql(commit ? "commit" : "rollback", Succeeded(r) ? u"ok" : u"failed");
    if (commit && !Succeeded(r))
      error = Diagnostics(SQL_HANDLE_DBC, dbc_.get(), "The changes could not be committed.");
  }
  SQLDisconnect(dbc_.get());
  dbc_.Reset();
  env_.Reset();
  if (!error.empty()) Fail(error);
}

void Connection::Abandon() {
  if (!connected_) return;
  connected_ = false;
  SQLDisconnect(dbc_.get());
  dbc_.Reset();
  env_.Reset();
}

void Connection::NoteFailure(SQLHANDLE stmt) {
  if (HasState(SQL_HANDLE_STMT, stmt, "08") || HasState(SQL_HANDLE_STMT, stmt, "57P0"))
    lost_ = true;
}

bool Connection::IsDead() const {
  if (!connected_) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN r = SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return Succeeded(r) && dead == SQL_CD_TRUE;
}

std::u16string Connection::Info(SQLUSMALLINT what) {
  SQLWCHAR buf[128] = {};
  SQLSMALLINT length = 0;
  if (!Succeeded(SQLGetInfoW(dbc_.get(), what, buf, sizeof buf, &length))) return {};
  size_t n = static_cast<size_t>(length) / sizeof(SQLWCHAR);
  if (n > 127) n = 127;
  return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
}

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

std::vector<std::u16string> OrderColumns(const std::string& order_by,
                                         const std::vector<ColumnInfo>& table,
                                         const std::u16string& quote) {
  std::vector<std::u16string> order;
  size_t start = 0;
  while (start <= order_by.size()) {
    size_t comma = order_by.find(',', start);
    if (comma == std::string::npos) comma = order_by.size();
    std::string name = order_by.substr(start, comma - start);
    start = comma + 1;
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;
    const std::u16string found = ColumnNamed(table, Widen(name));
    if (found.empty()) Fail("The ordering column " + name + " is not a column of the table.");
    order.push_back(Quote(found, quote));
  }
  return order;
}

std::vector<std::u16string> FindKey(Connection* connection, const std::u16string& table,
                                    const std::vector<ColumnInfo>& columns,
                                    const std::vector<std::u16string>& order) {
  std::u16string name = table;
  const SQLSMALLINT length = static_cast<SQLSMALLINT>(name.size());
  // Names of the table's columns, or nothing when one is not a column.
  auto real = [&](const std::vector<std::u16string>& names) {
    std::vector<std::u16string> key;
    for (const std::u16string& n : names) {
      std::u16string found = ColumnNamed(columns, n);
      if (found.empty()) return std::vector<std::u16string>();
      key.push_back(found);
    }
    return key;
  };

  // SQLSpecialColumns: COLUMN_NAME (2), PSEUDO_COLUMN (8).
  std::vector<std::u16string> special;
  bool pseudo = false;
  for (const auto& row : CatalogRows(connection, table, {2, 8}, 0, [&](SQLHANDLE s) {
         return SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, W(name), length,
                                   SQL_SCOPE_TRANSACTION, SQL_NULLABLE);
       })) {
    special.push_back(row[0]);
    pseudo = pseudo || row[1] == u"2";  // SQL_PC_PSEUDO
  }
  if (!special.empty() && !pseudo) {
    std::vector<std::u16string> key = real(special);
    if (!key.empty()) return key;
  }

  // SQLPrimaryKeys: TABLE_NAME (3), COLUMN_NAME (4), KEY_SEQ (5).
  std::vector<std::pair<std::u16string, std::u16string>> primary;
  for (const auto& row : CatalogRows(connection, table, {4, 5}, 3, [&](SQLHANDLE s) {
         return SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, W(name), length);
       }))
    primary.emplace_back(row[1], row[0]);
  std::sort(primary.begin(), primary.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  if (!primary.empty()) {
    std::vector<std::u16string> names;
    for (const auto& p : primary) names.push_back(p.second);
    std::vector<std::u16string> key = real(names);
    if (!key.empty()) return key;
  }

  // SQLStatistics: TABLE_NAME (3), NON_UNIQUE (4), INDEX_NAME (6), TYPE
  // (7), COLUMN_NAME (9).
  std::map<std::u16string, std::vector<std::u16string>> indexes;
  for (const auto& row : CatalogRows(connection, table, {4, 6, 7, 9}, 3, [&](SQLHANDLE s) {
         return SQLStatisticsW(s, nullptr, 0, nullptr, 0, W(name), length, SQL_INDEX_UNIQUE,
                               SQL_QUICK);
       }))
    if (row[0] == u"0" && row[2] != u"0" && !row[3].empty()) indexes[row[1]].push_back(row[3]);
  for (const auto& index : indexes) {
    std::vector<std::u16string> key = real(index.second);
    bool ordered = !key.empty();
    for (const std::u16string& k : key)
      ordered = ordered &&
                std::find(order.begin(), order.end(), Quote(k, connection->quote())) != order.end();
    if (ordered) return key;
  }
  return {};
}

bool HasChildTables(Connection* connection, const std::u16string& quoted_table) {
  Handle stmt = connection->NewStatement();
  std::u16string sql =
      u"SELECT CASE WHEN relkind='p' OR relhassubclass THEN 1 ELSE 0 END FROM pg_class "
      u"WHERE oid=to_regclass(?)";
  std::u16string table = quoted_table;
  SQLLEN length = static_cast<SQLLEN>(table.size() * sizeof(char16_t));
  stmt.Check(SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                              table.size(), 0, W(table), length, &length),
             "The table's name could not be bound.");
  TraceSql("exec", sql);
  stmt.Check(SQLExecDirectW(stmt.get(), W(sql), SQL_NTS), "The table's kind could not be read.");
  SQLINTEGER children = 1;  // unknown: as if it had children
  SQLLEN indicator = 0;
  if (Succeeded(SQLFetch(stmt.get())))
    SQLGetData(stmt.get(), 1, SQL_C_SLONG, &children, 0, &indicator);
  return children != 0;
}

}  // namespace odbc
}  // namespace ravelink
