// The table steps of `ravelink check`: with odbc table access the data
// source (found, connected, the table found, the ordering setting, the row
// identity); then where the table lies (never a work file), its code page
// (dbase), its rows read as a download reads them and counted against the
// download's limits, and the directory a USB upload writes its copy into.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/short_copy.h"
#include "cli_support/table_texts.h"
#include "cli_support/text_convert.h"
#include "common/trim.h"
#include "formats/section_index.h"
#include "frame/export_calls.h"
#include "handheld/work_files.h"
#include "platform/code_page.h"
#include "ravelink/check_report.h"
#include "table/database_error.h"
#include "table/dbase/dbf_header.h"
#include "table/meter_reading_set.h"
#include "table/odbc/odbc_connection.h"
#include "table/odbc/odbc_dialect.h"

namespace ravelink {
namespace tool {
namespace {

std::string Shown(const std::string& path) { return tools::DisplayName(path); }

// Driver texts (GBK, as the backend gives them) for the terminal, on one line.
std::string DriverText(const std::string& gbk) {
  std::string s = tools::GbkToUtf8(gbk);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Utf8(const std::u16string& wide) {
  std::string gbk;
  GbkText().FromWide(wide.data(), wide.size(), &gbk);
  return tools::GbkToUtf8(gbk);
}

std::string Joined(const std::vector<std::u16string>& names) {
  std::string s;
  for (const std::u16string& n : names) s += (s.empty() ? "" : ", ") + Utf8(n);
  return s;
}

// The data source's name in the connect string "ODBC;DSN=tesmer".
std::string DataSourceName(const std::string& connect) {
  const size_t at = connect.find("DSN=");
  if (at == std::string::npos) return std::string();
  const size_t end = connect.find(';', at);
  return connect.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// The driver manager's entry for data source `name` (user or system), or
// false when it has none.
bool FindDataSource(const std::string& name, std::string* driver) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool found = false;
  SQLCHAR dsn[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR description[256];
  SQLSMALLINT dsn_length = 0;
  SQLSMALLINT description_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (!found &&
         SQL_SUCCEEDED(SQLDataSources(env, direction, dsn, sizeof dsn, &dsn_length, description,
                                      sizeof description, &description_length))) {
    direction = SQL_FETCH_NEXT;
    if (strcasecmp(reinterpret_cast<const char*>(dsn), name.c_str()) == 0) {
      found = true;
      *driver = reinterpret_cast<const char*>(description);
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return found;
}

std::string DbmsName(odbc::Connection* connection) {
  SQLCHAR name[128] = {0};
  SQLCHAR version[64] = {0};
  SQLSMALLINT length = 0;
  SQLGetInfo(connection->dbc(), SQL_DBMS_NAME, name, sizeof name, &length);
  SQLGetInfo(connection->dbc(), SQL_DBMS_VER, version, sizeof version, &length);
  std::string s = reinterpret_cast<const char*>(name);
  if (version[0] != 0) s += std::string(" ") + reinterpret_cast<const char*>(version);
  return s.empty() ? "an unnamed DBMS" : tools::DisplayName(s);
}

// The data source steps, in their order.
struct Step {
  const char* id;
  const char* name;
};
constexpr Step kDataSource = {"odbc_data_source", "data source"};
constexpr Step kConnection = {"odbc_connection", "connection"};
constexpr Step kOdbcTable = {"odbc_table", "table in the data source"};
constexpr Step kOrder = {"odbc_order", "row order"};
constexpr Step kIdentity = {"odbc_row_identity", "row identity"};

void SkipSteps(std::initializer_list<Step> steps, const std::string& why, CheckReport* report) {
  for (const Step& s : steps) report->Skipped(s.id, s.name, why);
}

// The steps on the table in the data source: found, its ordering columns,
// its row identity by the backend's rule (odbc_dialect.h), restated from
// the backend's own catalog reads. True when all of them hold, so that the
// table can be read.
bool CheckOdbcTable(CheckContext* context, odbc::Connection* connection, CheckReport* report) {
  std::u16string bare;
  std::u16string quoted;
  try {
    quoted = odbc::FindTable(connection, context->table, &bare);
  } catch (const DatabaseError& e) {
    report->Failed(kOdbcTable.id, kOdbcTable.name, DriverText(e.errorText()),
                   "give the table's name in the data source (or a path whose base name it is)");
    SkipSteps({kOrder, kIdentity}, "no table", report);
    return false;
  }
  report->Ok(kOdbcTable.id, kOdbcTable.name, "found as " + Utf8(bare));
  const odbc::Dbms dbms = connection->dbms();
  std::vector<odbc::ColumnInfo> columns;
  std::vector<std::u16string> order;
  try {
    columns = odbc::ListColumns(connection, bare);
    order = odbc::OrderColumns(context->settings.odbc_order_by, columns, connection->quote());
  } catch (const DatabaseError& e) {
    report->Failed(kOrder.id, kOrder.name, DriverText(e.errorText()),
                   "set --order-by or RAVELINK_ODBC_ORDER_BY to columns of the table that "
                   "order its rows uniquely (for example DATA_ID)");
    report->Skipped(kIdentity.id, kIdentity.name, "the row order failed");
    return false;
  }
  bool holds = true;
  if (order.empty() && dbms == odbc::Dbms::kPostgres) {
    report->Failed(kOrder.id, kOrder.name,
                   "PostgreSQL returns the rows in no fixed order and none is set",
                   "set --order-by or RAVELINK_ODBC_ORDER_BY (for example DATA_ID)");
    holds = false;
  } else if (order.empty()) {
    report->Ok(kOrder.id, kOrder.name,
               dbms == odbc::Dbms::kSqlite
                   ? "none set: SQLite's order of insertion (its row id)"
                   : "none set: the driver's own order, which the download and the upload "
                     "must both see");
  } else {
    report->Ok(kOrder.id, kOrder.name, "ORDER BY " + Joined(order));
  }
  try {
    switch (dbms) {
      case odbc::Dbms::kSqlite: {
        std::vector<std::u16string> names;
        for (const odbc::ColumnInfo& c : columns) names.push_back(c.name);
        const std::u16string rowid = odbc::SqliteRowidName(names);
        if (rowid.empty()) {
          report->Failed(kIdentity.id, kIdentity.name,
                         "none: the table has columns named rowid, _rowid_ and oid",
                         "rename one of those columns");
          return false;
        }
        report->Ok(kIdentity.id, kIdentity.name, "SQLite's row id (" + Utf8(rowid) + ")");
        break;
      }
      case odbc::Dbms::kPostgres:
        report->Ok(kIdentity.id, kIdentity.name,
                   odbc::HasChildTables(connection, quoted)
                       ? "tableoid and ctid (the table has partitions or child tables)"
                       : "ctid");
        break;
      case odbc::Dbms::kMySql:
      case odbc::Dbms::kGeneric: {
        const std::vector<std::u16string> key = odbc::FindKey(connection, bare, columns, order);
        report->Ok(kIdentity.id, kIdentity.name,
                   key.empty() ? "the values of every column (no key found; each update is "
                                 "made to change one row)"
                               : "the key (" + Joined(key) + ")");
        break;
      }
    }
  } catch (const DatabaseError& e) {
    report->Failed(kIdentity.id, kIdentity.name, DriverText(e.errorText()),
                   "check that the data source lets this user read its catalog");
    return false;
  }
  return holds;
}

// The data source steps; true when all of them hold, so that the table can
// be read.
bool CheckDataSource(CheckContext* context, const std::string& connect, CheckReport* report) {
  const std::string dsn = DataSourceName(connect);
  const char* odbcini = std::getenv("ODBCINI");
  const char* odbcsysini = std::getenv("ODBCSYSINI");
  const std::string files = std::string("ODBCINI=") + (odbcini ? odbcini : "(unset)") +
                            ", ODBCSYSINI=" + (odbcsysini ? odbcsysini : "(unset)");
  std::string driver;
  if (!FindDataSource(dsn, &driver)) {
    report->Failed(kDataSource.id, kDataSource.name,
                   "the driver manager has no data source \"" + dsn + "\" (" + Shown(files) + ")",
                   "add [" + dsn + "] to odbc.ini with its driver (docs/odbc.md shows how)");
    SkipSteps({kConnection, kOdbcTable, kOrder, kIdentity}, "no data source", report);
    return false;
  }
  report->Ok(kDataSource.id, kDataSource.name, "\"" + dsn + "\", driver " + Shown(driver));

  odbc::Connection connection;
  try {
    if (!connection.Connect(connect, /*may_prompt=*/false)) {
      report->Failed(kConnection.id, kConnection.name, "the driver asks for more to connect",
                     "complete the data source's entry in odbc.ini (docs/odbc.md)");
      SkipSteps({kOdbcTable, kOrder, kIdentity}, "not connected", report);
      return false;
    }
  } catch (const DatabaseError& e) {
    report->Failed(kConnection.id, kConnection.name, DriverText(e.errorText()),
                   "correct the data source's entry in odbc.ini, or start its server");
    SkipSteps({kOdbcTable, kOrder, kIdentity}, "not connected", report);
    return false;
  }
  report->Ok(kConnection.id, kConnection.name, "connected to " + DbmsName(&connection));
  bool found = false;
  if (context->table.empty()) {
    SkipSteps({kOdbcTable, kOrder, kIdentity}, "no TABLE given", report);
  } else {
    found = CheckOdbcTable(context, &connection, report);
  }
  try {
    connection.Finish(/*commit=*/false);  // nothing was changed
  } catch (const DatabaseError&) {
  }
  return found;
}

// Reads the table as a download does: every row, the fields of CONS_NO and
// SECT_NO stored (all are checked), consumers and sections counted by the
// download's rules.
void CountTable(CheckContext* context, CheckReport* report) {
  constexpr char kId[] = "table";
  constexpr char kName[] = "table";
  Settings settings = context->settings;
  settings.unattended = Answer::kAbort;  // never prompt for connection details
  MeterReadingSet set(context->platform.get(), settings.table_access);
  NameMeterReadingSet(&set, settings, context->table.c_str());
  const std::string hint = "the download reads the table this way; correct the table";
  uint32_t row = 0;
  bool opened = false;
  try {
    if (!set.Open()) {
      report->Failed(kId, kName, "the connection was not completed", "complete the data source");
      return;
    }
    opened = true;
    if (set.IsEOF()) {
      CloseQuietly(&set);
      report->Failed(kId, kName, "the table has no rows", "give the period's table");
      return;
    }
    set.SetReadColumns({&set.CONS_NO, &set.SECT_NO}, {});
    uint32_t consumers = 0;
    std::string previous_cons_no = " ";
    std::map<std::string, uint32_t> section_sizes;
    std::string section;
    set.MoveFirst();
    while (!set.IsEOF()) {
      const std::string_view cons_no = TrimView(set.CONS_NO);
      if (!SameText(cons_no, previous_cons_no)) {
        ++consumers;
        previous_cons_no.assign(cons_no.data(), cons_no.size());
        ++section_sizes[std::string(TrimView(set.SECT_NO))];
      }
      ++row;
      set.MoveNext();
    }
    if (settings.table_access == TableAccess::kOdbc) {
      size_t record = 1;
      for (const ColumnShape& c : set.DescribeColumns()) record += static_cast<size_t>(c.width);
      context->table_bytes = uint64_t{row} * record;
    }
    set.Close();
    context->table_counted = true;
    context->consumers = consumers;
    context->sections = section_sizes.size();
    std::string largest;
    uint32_t largest_size = 0;
    for (const auto& s : section_sizes) {
      if (s.second > largest_size) {
        largest = s.first;
        largest_size = s.second;
      }
    }
    const std::string counts = std::to_string(row) + " rows, " + std::to_string(consumers) +
                               " consumers in " + std::to_string(section_sizes.size()) +
                               " sections";
    const std::string largest_text =
        "'" + tools::GbkToUtf8(largest) + "' with " + std::to_string(largest_size) + " consumers";
    if (consumers > section_index::kMaxConsumers) {
      report->Failed(kId, kName,
                     counts + ": more consumers than a download takes (" +
                         std::to_string(section_index::kMaxConsumers) + ")",
                     "split the table");
    } else if (largest_size > section_index::kMaxSectionSize) {
      report->Failed(kId, kName,
                     counts + ": section " + largest_text + " is larger than a download takes (" +
                         std::to_string(section_index::kMaxSectionSize) + ")",
                     "split the section");
    } else {
      report->Ok(kId, kName, counts + ", the largest section " + largest_text);
    }
  } catch (const DatabaseError& e) {
    CloseQuietly(&set);
    const std::string at = opened ? "row " + std::to_string(row + 1) + ": " : "";
    report->Failed(
        kId, kName,
        at + DriverText(e.errorText()) +
            (e.returnCode() != kDriverError ? " (code " + std::to_string(e.returnCode()) + ")"
                                            : ""),
        hint);
  }
}

// The work files a call writes, as paths in the work directory.
std::vector<std::string> WorkFilePaths(const std::string& work_dir) {
  std::vector<std::string> paths;
  for (const char* name : kWorkFiles) {
    std::string n = name;
    if (n.size() >= 3 && n[1] == ':' && (n[2] == '\\' || n[2] == '/')) n.erase(0, 3);
    paths.push_back(work_dir + (work_dir.empty() || work_dir.back() == '/' ? "" : "/") + n);
  }
  return paths;
}

void CheckLocation(const CheckContext& context, CheckReport* report) {
  for (const std::string& path : WorkFilePaths(context.work_dir)) {
    if (context.platform->SameFile(context.table, path)) {
      report->Failed("table_location", "table location",
                     Shown(context.table) + " is the work file " + Shown(path) +
                         ", which a call overwrites; the calls refuse it",
                     "keep the table outside the work directory");
      return;
    }
  }
  report->Ok("table_location", "table location", "not a work file");
}

// The header's language driver, read as the table reader reads the header;
// false when the header is refused (the table step names why).
bool LanguageDriver(const std::string& path, uint8_t* driver) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> bytes(dbf::HeaderScanBytes());
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  struct stat st;
  const bool sized = ::fstat(fileno(f), &st) == 0;
  std::fclose(f);
  dbf::DbfHeader header;
  dbf::HeaderFault fault;
  if (!sized ||
      !dbf::CheckDbfHeader(bytes.data(), n, static_cast<uint64_t>(st.st_size), &header, &fault))
    return false;
  *driver = header.language_driver;
  return true;
}

void CheckCodePage(const CheckContext& context, CheckReport* report) {
  uint8_t driver = 0;
  if (!LanguageDriver(context.table, &driver)) {
    report->Skipped("table_code_page", "table code page", "the table's header cannot be read");
    return;
  }
  tools::TableTexts texts;
  std::string error;
  if (!texts.Open(context.platform.get(), context.table, driver, &error)) {
    report->Failed("table_code_page", "table code page", Shown(error),
                   "make the .cpg file name a code page (UTF-8, 936, CP1252, LDID/77, ...) "
                   "or remove it");
    return;
  }
  report->Ok("table_code_page", "table code page",
             std::to_string(texts.code_page()) + " (" + texts.source() + ")" +
                 (texts.code_page() == 936 ? "" : ": texts reach the handheld as GBK"));
}

// The directory a USB upload writes its copy of the table into (beside
// the file the path resolves to) and keeps the old table in.
void CheckTableDir(const CheckContext& context, uint64_t size, CheckReport* report) {
  constexpr char kId[] = "table_dir";
  constexpr char kName[] = "table directory";
  char resolved[PATH_MAX];
  if (::realpath(context.table.c_str(), resolved) == nullptr) {
    report->Skipped(kId, kName, "the table's path does not resolve");
    return;
  }
  const std::string file = resolved;
  const std::string dir = file.substr(0, std::max<size_t>(file.find_last_of('/'), 1));
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && st.st_nlink > 1) {
    report->Failed(kId, kName,
                   "the table has " + std::to_string(st.st_nlink) +
                       " hard links; a USB upload refuses to split them",
                   "give the table a file of its own (copy it)");
    return;
  }
  if (::access(file.c_str(), W_OK) != 0) {
    report->Failed(kId, kName, "the table is not writable: an upload cannot write the results",
                   "chmod u+w " + Shown(file));
    return;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    report->Failed(kId, kName,
                   Shown(dir) +
                       " takes no new file: a USB upload writes its copy of the table "
                       "there",
                   "make the directory writable, or move the table");
    return;
  }
  uint64_t free_bytes = 0;
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) == 0) free_bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  if (free_bytes < size) {
    report->Failed(kId, kName,
                   Shown(dir) + ": " + Megabytes(free_bytes) +
                       " free, a USB upload's copy of "
                       "the table needs " +
                       Megabytes(size),
                   "make room there");
    return;
  }
  report->Ok(kId, kName, Shown(dir) + " is writable, " + Megabytes(free_bytes) + " free");
}

}  // namespace

void CheckTable(CheckContext* context, CheckReport* report) {
  const bool odbc = context->settings.table_access == TableAccess::kOdbc;
  bool readable = true;
  if (odbc) {
    MeterReadingSet named(context->platform.get(), TableAccess::kOdbc);
    NameMeterReadingSet(&named, context->settings, context->table.c_str());
    readable = CheckDataSource(context, named.GetDefaultConnect(), report);
  }
  if (context->table.empty()) {
    report->Skipped("table", "table", "no TABLE given");
    return;
  }
  CheckLocation(*context, report);
  struct stat st;
  const bool file = ::stat(context->table.c_str(), &st) == 0;
  if (!odbc) {
    if (!file) {
      report->Failed("table", "table",
                     "cannot open " + Shown(context->table) + ": " + std::strerror(errno),
                     "give the path of the period's .dbf table");
      return;
    }
    CheckCodePage(*context, report);
    context->table_bytes = static_cast<uint64_t>(st.st_size);
  }
  if (readable)
    CountTable(context, report);
  else
    report->Skipped("table", "table", "not read: a data source step failed");
  // A file at the path is replaced by a USB upload, also with odbc access.
  if (file) CheckTableDir(*context, static_cast<uint64_t>(st.st_size), report);
}

}  // namespace tool
}  // namespace ravelink
