// The ODBC data source of a test (see odbc_source.h).
#include "support/odbc_source.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace ravelink {
namespace testing_support {
namespace {

std::string PgDir() {
  const char* dir = std::getenv("RAVELINK_TEST_PG_DIR");
  return dir ? dir : RAVELINK_TEST_PG_DIR;
}

std::string MariaDbDir() {
  const char* dir = std::getenv("RAVELINK_TEST_MARIADB_DIR");
  return dir ? dir : RAVELINK_TEST_MARIADB_DIR;
}

std::string MariaDbSocket() { return MariaDbDir() + "/mysqld.sock"; }

// The login that tests/table/odbc/mariadb_server.sh makes: no password,
// the socket being reachable by its owner only.
constexpr char kMariaDbUser[] = "ravelink";

std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "<failed>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return pclose(pipe.release()) == 0 ? out : "<failed>";
}

std::string Psql(const std::string& database) {
  return "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + PgDir() + " -p 5432 -U postgres -d " +
         database;
}

// The MariaDB client, one row a line, columns separated by tabs, values
// unescaped.
std::string MariaDb(const std::string& database) {
  return "mariadb --no-defaults -S " + MariaDbSocket() + " -u " + kMariaDbUser +
         " --default-character-set=utf8mb4 -B -N -r" +
         (database.empty() ? "" : " -D " + database);
}

// Drops a MariaDB database, first ending the sessions that use it (the
// drop would wait for their locks), as PostgreSQL's DROP ... WITH (FORCE).
std::string DropMariaDb(const std::string& database) {
  return MariaDb("") + " -e \"SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist "
         "WHERE db='" + database + "' AND id<>CONNECTION_ID()\" | " + MariaDb("") +
         " -f >/dev/null 2>&1; " + MariaDb("") +
         " -e 'SET SESSION lock_wait_timeout=60; DROP DATABASE IF EXISTS " + database + "'";
}

// The MariaDB client's batch output as the other clients give it: '|'
// between columns, NULL (which it prints as the word) as nothing.
std::string MariaDbRows(const std::string& out) {
  if (out == "<failed>") return out;
  std::string rows, field;
  for (char c : out) {
    if (c == '\t' || c == '\n') {
      rows += field == "NULL" ? "" : field;
      rows += c == '\t' ? '|' : '\n';
      field.clear();
    } else {
      field += c;
    }
  }
  return rows + field;
}

}  // namespace

const char* DriverName(OdbcDriver driver) {
  switch (driver) {
    case OdbcDriver::kSqlite: return "SQLite";
    case OdbcDriver::kPostgres: return "PostgreSQL";
    case OdbcDriver::kMariaDb: return "MariaDB";
  }
  return "?";
}

namespace {

// The process's data source: its directory and its driver, once written.
struct ProcessSource {
  TempDir dir;
  bool written = false;
  OdbcDriver driver = OdbcDriver::kSqlite;
};

ProcessSource& Process() {
  static ProcessSource* source = new ProcessSource;  // lives as long as unixODBC's cache
  return *source;
}

std::string DatabaseName() { return "t" + std::to_string(::getpid()); }

}  // namespace

std::string OdbcSource::Unavailable(OdbcDriver driver) {
  if (driver == OdbcDriver::kPostgres && !PathExists(PgDir() + "/.s.PGSQL.5432"))
    return "no PostgreSQL server (run under ctest, which starts one)";
  if (driver == OdbcDriver::kMariaDb && !PathExists(MariaDbSocket()))
    return "no MariaDB server (run under ctest, which starts one)";
  if (Process().written && Process().driver != driver)
    return "this process already read the data source of another driver (unixODBC reads it "
           "once); run each test in a process of its own, as ctest does";
  return "";
}

OdbcSource::OdbcSource(OdbcDriver driver) : driver_(driver) {
  std::string why = Unavailable(driver);
  if (!why.empty()) throw std::runtime_error(why);
  ProcessSource& process = Process();
  if (driver_ == OdbcDriver::kSqlite) {
    database_ = process.dir.File("tesmer.db");
    std::remove(database_.c_str());
    std::remove((database_ + "-journal").c_str());
  } else if (driver_ == OdbcDriver::kMariaDb) {
    database_ = DatabaseName();
    if (RunCommand(DropMariaDb(database_) + " && " + MariaDb("") + " -e 'CREATE DATABASE " +
                   database_ + " CHARACTER SET utf8mb4'") != 0)
      throw std::runtime_error("cannot create database " + database_ + " in " + MariaDbDir());
  } else {
    database_ = DatabaseName();
    if (RunCommand(Psql("postgres") + " -c 'DROP DATABASE IF EXISTS " + database_ +
                   " WITH (FORCE)' -c 'CREATE DATABASE " + database_ + "' >/dev/null") != 0)
      throw std::runtime_error("cannot create database " + database_ + " in " + PgDir());
  }
  if (!process.written) {
    WriteFileBytes(process.dir.File("odbcinst.ini"),
                   "[SQLite3]\nDriver=" RAVELINK_SQLITE_ODBC_DRIVER "\n"
                   "[PostgreSQL Unicode]\nDriver=" RAVELINK_POSTGRES_ODBC_DRIVER
                   "\n"
                   "[MariaDB Unicode]\nDriver=" RAVELINK_MARIADB_ODBC_DRIVER "\n");
    std::string dsn = "[tesmer]\n";
    if (driver_ == OdbcDriver::kSqlite)
      dsn += "Driver=SQLite3\nDatabase=" + database_ + "\nNoCreat=1\nTimeout=2000\n";
    else if (driver_ == OdbcDriver::kMariaDb)
      dsn += "Driver=MariaDB Unicode\nSocket=" + MariaDbSocket() + "\nDatabase=" + database_ +
             "\nUser=" + kMariaDbUser + "\n";
    else
      dsn += "Driver=PostgreSQL Unicode\nServername=" + PgDir() +
             "\nPort=5432\nUsername=postgres\nDatabase=" + database_ +
             "\nUseDeclareFetch=1\nFetch=1000\n";
    WriteFileBytes(process.dir.File("odbc.ini"), dsn);
    ::setenv("ODBCSYSINI", process.dir.path().c_str(), 1);
    ::setenv("ODBCINI", process.dir.File("odbc.ini").c_str(), 1);
    process.written = true;
    process.driver = driver_;
  }
  if (driver_ == OdbcDriver::kSqlite) Sql("PRAGMA user_version=1;");  // creates the file
}

OdbcSource::~OdbcSource() {
  if (driver_ == OdbcDriver::kMariaDb)
    RunCommand(DropMariaDb(database_) + " >/dev/null 2>&1");
  else if (driver_ == OdbcDriver::kPostgres)
    RunCommand(Psql("postgres") + " -c 'DROP DATABASE IF EXISTS " + database_ +
               " WITH (FORCE)' >/dev/null 2>&1");
}

void OdbcSource::Break() {
  if (driver_ == OdbcDriver::kSqlite)
    std::remove(database_.c_str());
  else if (driver_ == OdbcDriver::kMariaDb)
    RunCommand(DropMariaDb(database_) + " >/dev/null 2>&1");
  else
    RunCommand(Psql("postgres") + " -c 'DROP DATABASE IF EXISTS " + database_ +
               " WITH (FORCE)' >/dev/null 2>&1");
}

void OdbcSource::Load(const std::string& table, const std::string& dbf_path) {
  std::string mode = "sqlite", target = database_;
  if (driver_ == OdbcDriver::kPostgres) {
    mode = "postgres";
    target = PgDir() + ":5432:" + database_;
  } else if (driver_ == OdbcDriver::kMariaDb) {
    mode = "mariadb";
    target = MariaDbSocket() + ":" + kMariaDbUser + ":" + database_;
  }
  std::string cmd = std::string(RAVELINK_PYTHON) + " " + RAVELINK_SOURCE_DIR +
                    "/tests/table/odbc/load_table.py " + mode + " " + target + " '" + table +
                    "' '" + dbf_path + "'";
  if (RunCommand(cmd) != 0) throw std::runtime_error("load failed: " + cmd);
}

std::string OdbcSource::Sql(const std::string& statements) const {
  std::string file = dir_.File("statements.sql");
  WriteFileBytes(file, statements);
  if (driver_ == OdbcDriver::kSqlite)
    return Capture("sqlite3 -batch -bail '" + database_ + "' < '" + file + "'");
  if (driver_ == OdbcDriver::kMariaDb)
    return MariaDbRows(Capture(MariaDb(database_) +
                               " --init-command=\"SET SESSION sql_mode=CONCAT(@@sql_mode, "
                               "',ANSI_QUOTES')\" < '" + file + "'"));
  return Capture(Psql(database_) + " -f '" + file + "'");
}

}  // namespace testing_support
}  // namespace ravelink
