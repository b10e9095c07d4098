// OdbcSource: the ODBC data source "tesmer" of a test, on a real driver.
// Writes its own odbcinst.ini and odbc.ini into a temporary directory and
// points unixODBC at them (ODBCSYSINI, ODBCINI); never touches /etc.
// unixODBC reads those files once per process, so a process has one data
// source, for one driver: each OdbcSource empties it (SQLite: a new
// database file; PostgreSQL and MariaDB: the process's database made anew,
// on the server that the test program's CTest fixture started, its socket
// in RAVELINK_TEST_PG_DIR or RAVELINK_TEST_MARIADB_DIR). The MariaDB source
// is written as a site writes one: driver, socket, database and user, no
// driver options; the tables are utf8mb4 in the server's default collation
// (utf8mb4_general_ci, which ignores case).
#ifndef RAVELINK_TESTS_SUPPORT_ODBC_SOURCE_H_
#define RAVELINK_TESTS_SUPPORT_ODBC_SOURCE_H_

#include <string>

#include "support/temp_dir.h"

namespace ravelink {
namespace testing_support {

enum class OdbcDriver { kSqlite, kPostgres, kMariaDb };

const char* DriverName(OdbcDriver driver);

class OdbcSource {
 public:
  explicit OdbcSource(OdbcDriver driver);
  ~OdbcSource();
  OdbcSource(const OdbcSource&) = delete;
  OdbcSource& operator=(const OdbcSource&) = delete;

  // Why a source for `driver` cannot be made in this process ("" when it
  // can): no PostgreSQL or MariaDB server (outside CTest), or another
  // driver's data source already read.
  static std::string Unavailable(OdbcDriver driver);

  OdbcDriver driver() const { return driver_; }
  const std::string& dir() const { return dir_.path(); }
  // Loads the live records of the .dbf at `dbf_path` as table `table`.
  void Load(const std::string& table, const std::string& dbf_path);
  // Runs SQL statements (UTF-8) with the database's own client; returns its
  // output (one row a line, columns separated by '|', NULL as nothing),
  // "<failed>" on error. MariaDB's client session takes "..." for a name
  // (ANSI_QUOTES), as the other databases do; the data source's sessions
  // keep the server's default.
  std::string Sql(const std::string& statements) const;
  // Removes the database, so that connecting fails.
  void Break();

 private:
  OdbcDriver driver_;
  TempDir dir_;           // the test's own files
  std::string database_;  // SQLite: the file; PostgreSQL, MariaDB: the database name
};

}  // namespace testing_support
}  // namespace ravelink

#endif  // RAVELINK_TESTS_SUPPORT_ODBC_SOURCE_H_
