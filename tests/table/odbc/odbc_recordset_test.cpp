// MeterReadingSet over real ODBC drivers (SQLite ODBC; PostgreSQL ODBC and
// MariaDB ODBC on servers the CTest fixtures run): the same walks give the
// same members and codes as the dBase backend over the same rows; updates
// change exactly the current row's changed columns, keep full precision,
// convert GBK, commit at Close; the table-name rule, missing tables and
// columns, and a data source that cannot be connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/odbc_source.h"
#include "support/temp_dir.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::GeneratedTablesDir;
using testing_support::OdbcDriver;
using testing_support::OdbcSource;
using testing_support::TempDir;

std::string Members(MeterReadingSet* set) { return testing_support::MemberText(set); }

// Open, then MoveNext to the end and once more, then MoveFirst: each step's
// code and the members after it.
std::vector<std::string> Walk(MeterReadingSet* set) {
  std::vector<std::string> steps;
  auto step = [&](const char* what, const std::function<void()>& move) {
    std::string code = "ok";
    try {
      move();
    } catch (const DatabaseError& e) {
      code = std::to_string(e.returnCode());
    }
    steps.push_back(std::string(what) + " " + code + " eof=" + (set->IsEOF() ? "1 " : "0 ") +
                    (set->IsEOF() ? "" : Members(set)));
  };
  step("open", [&] { set->Open(); });
  if (!set->IsOpen()) return steps;
  for (int guard = 0; guard < 10 && !set->IsEOF(); ++guard) step("next", [&] { set->MoveNext(); });
  step("next", [&] { set->MoveNext(); });
  step("first", [&] { set->MoveFirst(); });
  step("edit", [&] { set->Edit(); });
  return steps;
}

std::vector<std::string> DbaseWalk(const std::string& table) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, table));
  return Walk(&set);
}

OdbcOptions Ordered() {
  OdbcOptions o;
  o.order_by = "DATA_ID";
  o.may_prompt = false;
  return o;
}

MeterReadingSet* Named(MeterReadingSet* set, const std::string& table_path) {
  set->SetTableName(table_path);
  set->SetDataSource("tesmer");
  OdbcOptions o = Ordered();
  set->SetOdbcOptions(o);
  return set;
}

class OdbcTest : public testing::TestWithParam<OdbcDriver> {
 protected:
  void SetUp() override {
    std::string why = OdbcSource::Unavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

std::string DriverLabel(const testing::TestParamInfo<OdbcDriver>& i) {
  return testing_support::DriverName(i.param);
}

// The fixture tables of the dBase tests, loaded into the data source, walk
// exactly as the dBase backend walks the files.
TEST_P(OdbcTest, WalksGiveTheDbaseMembersAndCodes) {
  for (const char* table : {"rows.dbf", "empty.dbf", "wide.dbf", "kinds.dbf", "v30.dbf"}) {
    OdbcSource source(GetParam());
    const std::string base = std::string(table).substr(0, std::string(table).size() - 4);
    source.Load(base, GeneratedTablesDir() + "/" + table);
    FakePlatform platform;
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "C:\\tables\\" + base + ".DBF");
    OdbcOptions o;  // SQLite's default order is the rows' order of insertion
    o.may_prompt = false;
    if (GetParam() != OdbcDriver::kSqlite) o.order_by = "T_FACTOR";  // 1, 2, 4 as in the files
    set.SetOdbcOptions(o);
    EXPECT_EQ(Walk(&set), DbaseWalk(table)) << table;
    set.Close();
  }
}

TEST_P(OdbcTest, TableNameRule) {
  OdbcSource source(GetParam());
  source.Load("cb0905", GeneratedTablesDir() + "/rows.dbf");
  source.Load("CB_0905", GeneratedTablesDir() + "/empty.dbf");  // '_' is no wildcard here
  struct Case {
    const char* path;
    bool opens;
    bool empty;
  };
  for (const Case& c : {Case{"cb0905", true, false}, Case{"C:\\data\\cb0905.dbf", true, false},
                        Case{"/srv/data/CB0905.Dbf", true, false}, Case{"CB_0905", true, true},
                        Case{"cbx0905", false, false}, Case{"cb0905.dbf.bak", false, false},
                        Case{"C:\\data\\", false, false}}) {
    FakePlatform platform;
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, c.path);
    try {
      EXPECT_TRUE(set.Open()) << c.path;
      EXPECT_TRUE(c.opens) << c.path;
      EXPECT_EQ(set.IsEOF(), c.empty) << c.path;
    } catch (const DatabaseError& e) {
      EXPECT_FALSE(c.opens) << c.path << ": " << e.errorText();
      EXPECT_EQ(e.returnCode(), kDriverError);
      EXPECT_NE(e.errorText().find(c.path), std::string::npos) << e.errorText();
    }
  }
}

TEST_P(OdbcTest, MissingColumnAndBrokenSourceAreDriverErrors) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("ALTER TABLE t DROP COLUMN \"AUTO_READ\";");
  FakePlatform platform;
  {
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "t");
    try {
      set.Open();
      ADD_FAILURE() << "opened without AUTO_READ";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.returnCode(), kDriverError);
      EXPECT_NE(e.errorText().find("AUTO_READ"), std::string::npos) << e.errorText();
    }
    EXPECT_FALSE(set.IsOpen());
  }
  source.Break();
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  try {
    set.Open();
    ADD_FAILURE() << "connected to a broken data source";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("SQLSTATE"), std::string::npos) << e.errorText();
  }
  EXPECT_FALSE(set.IsOpen());
}

// Two identical rows (a split run): only the current one changes, and only
// in the changed columns; NULLs elsewhere stay NULL.
TEST_P(OdbcTest, UpdateChangesOnlyTheCurrentRowsChangedColumns) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("INSERT INTO t SELECT * FROM t WHERE \"CONS_NO\"='0100000002';");
  // MariaDB has no row identity of its own: the copy is told apart by a key
  // (without one the update is refused, see odbc_identity_test.cpp).
  if (GetParam() == OdbcDriver::kMariaDb) {
    ASSERT_NE(source.Sql("ALTER TABLE t ADD COLUMN rid INT AUTO_INCREMENT PRIMARY KEY;"),
              "<failed>");
  }
  FakePlatform platform;
  {
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "t");
    ASSERT_TRUE(set.Open());
    set.MoveNext();  // by DATA_ID: 2, its copy, 4, 1234567890
    ASSERT_EQ(set.CONS_NO, "0100000002");
    set.Edit();
    set.MR_STATUS = "09";
    set.THIS_READ = 12345.67;
    set.CONS_NAME = "\xd5\xc5\xc8\xfd";  // 张三
    EXPECT_TRUE(set.Update());
    set.Close();
  }
  EXPECT_EQ(source.Sql("SELECT \"MR_STATUS\", \"CONS_NAME\", \"LAST_READ\" IS NULL, "
                       "\"THIS_READ\" IS NULL FROM t WHERE \"CONS_NO\"='0100000002' "
                       "ORDER BY \"MR_STATUS\";"),
            GetParam() == OdbcDriver::kPostgres ? "09|张三|t|f\nMR||t|t\n"
                                                : "09|张三|1|0\nMR||1|1\n");
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  set.Open();
  set.MoveNext();
  EXPECT_EQ(set.THIS_READ, 12345.67);
  EXPECT_EQ(set.CONS_NAME, "\xd5\xc5\xc8\xfd");
  EXPECT_EQ(set.LAST_READ, kNullNumber);
}

// Doubles that need 17 digits, and the extremes, read and write unchanged.
TEST_P(OdbcTest, NumbersKeepEveryDigit) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  if (GetParam() == OdbcDriver::kPostgres)
    source.Sql("ALTER TABLE t ALTER COLUMN \"T_OWE\" TYPE DOUBLE PRECISION, "
               "ALTER COLUMN \"AVG_PQ\" TYPE DOUBLE PRECISION;");
  if (GetParam() == OdbcDriver::kMariaDb)
    source.Sql("ALTER TABLE t MODIFY \"T_OWE\" DOUBLE PRECISION, "
               "MODIFY \"AVG_PQ\" DOUBLE PRECISION;");
  const double values[] = {0.1, 1.0 / 3, 123456789.12345678, -2.5e-300, 9007199254740993.0};
  FakePlatform platform;
  for (double v : values) {
    {
      MeterReadingSet set(&platform, TableAccess::kOdbc);
      Named(&set, "t");
      set.Open();
      set.Edit();
      set.T_OWE = v;
      set.AVG_PQ = -v;
      set.Update();
    }
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "t");
    set.Open();
    EXPECT_EQ(set.T_OWE, v);
    EXPECT_EQ(set.AVG_PQ, -v);
  }
}

// Characters GBK cannot hold read as '?'; GBK that is no valid text is
// refused without writing.
TEST_P(OdbcTest, TextConversion) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("UPDATE t SET \"CONTACT\"='a😀b€Ω', \"TEL\"='x' WHERE \"DATA_ID\"=2;");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  set.Open();  // DATA_ID 2 comes first
  EXPECT_EQ(set.CONTACT, "a?b\x80\xa6\xb8");
  set.Edit();
  set.TEL = "\xd5";  // a lead byte alone
  try {
    set.Update();
    ADD_FAILURE() << "wrote a broken text";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("TEL"), std::string::npos);
  }
  set.Close();
  EXPECT_EQ(source.Sql("SELECT \"TEL\" FROM t WHERE \"DATA_ID\"=2;"), "x\n");
}

// Updates are one transaction: committed by Close, gone when the process
// dies before it.
TEST_P(OdbcTest, UpdatesCommitAtCloseOnly) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  EXPECT_EXIT(
      {
        FakePlatform platform;
        MeterReadingSet set(&platform, TableAccess::kOdbc);
        Named(&set, "t");
        set.Open();
        set.Edit();
        set.MR_STATUS = "77";
        set.Update();
        std::_Exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(source.Sql("SELECT count(*) FROM t WHERE \"MR_STATUS\"='77';"), "0\n");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  set.Open();
  set.Edit();
  set.MR_STATUS = "77";
  set.Update();
  set.MoveNext();
  set.Close();
  EXPECT_EQ(source.Sql("SELECT count(*) FROM t WHERE \"MR_STATUS\"='77';"), "1\n");
}

// The members a walk that stores only `texts` and `numbers` sees: each
// step's code and those members.
std::vector<std::string> SubsetWalk(MeterReadingSet* set,
                                    const std::vector<const std::string*>& texts,
                                    const std::vector<const double*>& numbers) {
  std::vector<std::string> steps;
  auto record = [&](const char* what, const std::function<void()>& move) {
    std::string code = "ok";
    try {
      move();
    } catch (const DatabaseError& e) {
      code = std::to_string(e.returnCode());
    }
    std::string members;
    if (!set->IsEOF()) {
      for (const std::string* t : texts) members += *t + ";";
      for (const double* n : numbers) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g;", *n);
        members += buf;
      }
    }
    steps.push_back(std::string(what) + " " + code + " " + members);
  };
  record("open", [&] { set->Open(); });
  for (int guard = 0; guard < 10 && set->IsOpen() && !set->IsEOF(); ++guard)
    record("next", [&] { set->MoveNext(); });
  return steps;
}

// A pass that stores a few columns gives those members and raises every
// error of a walk over all columns, whatever the columns it leaves out
// hold; a MoveFirst after it with every column gives every member.
TEST_P(OdbcTest, PassesOverSomeColumnsSeeTheFullWalksMembersAndCodes) {
  const std::string wide_chinese = [] {
    std::string s;
    for (int i = 0; i < 130; ++i) s += "张";  // 130 characters, 260 GBK bytes
    return s;
  }();
  struct Case {
    const char* what;
    std::string sql;   // applied to rows.dbf's table (rows by DATA_ID: 2, 4, 1234567890)
    std::vector<OdbcDriver> drivers;  // where the value can be (written so); none: all
  };
  const std::vector<OdbcDriver> kAll, kSqliteOnly{OdbcDriver::kSqlite},
      kPostgresOnly{OdbcDriver::kPostgres}, kMariaDbOnly{OdbcDriver::kMariaDb};
  const Case cases[] = {
      {"plain rows", "", kAll},
      {"NULLs among the stored columns",
       "UPDATE t SET \"CONS_NAME\"=NULL, \"T_OWE\"=NULL, \"MADE_NO\"=NULL WHERE \"DATA_ID\"=4;",
       kAll},
      {"a text of 300 characters left out",
       "UPDATE t SET \"CONTACT\"='" + std::string(300, 'a') + "' WHERE \"DATA_ID\"=4;", kAll},
      {"a text of 130 characters and 260 GBK bytes left out",
       "UPDATE t SET \"ELEC_ADDR\"='" + wide_chinese + "' WHERE \"DATA_ID\"=4;", kAll},
      {"a text of 200 characters that fits, left out",
       "UPDATE t SET \"TEL\"='" + std::string(200, 'b') + "' WHERE \"DATA_ID\"=2;", kAll},
      {"a column of unbounded text left out",
       "ALTER TABLE t ALTER COLUMN \"CONTACT\" TYPE TEXT; UPDATE t SET \"CONTACT\"='" +
           std::string(256, 'c') + "' WHERE \"DATA_ID\"=1234567890;",
       kPostgresOnly},
      {"a column of unbounded text left out",
       "ALTER TABLE t MODIFY \"CONTACT\" LONGTEXT; UPDATE t SET \"CONTACT\"='" +
           std::string(256, 'c') + "' WHERE \"DATA_ID\"=1234567890;",
       kMariaDbOnly},
      {"a text where a number belongs, left out",
       "UPDATE t SET \"THIS_READ\"='12abc' WHERE \"DATA_ID\"=4;", kSqliteOnly},
      {"an infinite number left out", "UPDATE t SET \"AVG_PQ\"=1e999 WHERE \"DATA_ID\"=2;",
       kSqliteOnly},
      {"a BLOB left out", "UPDATE t SET \"CONTACT\"=zeroblob(200) WHERE \"DATA_ID\"=4;",
       kSqliteOnly},
      {"a BLOB that fits, left out", "UPDATE t SET \"TEL\"=zeroblob(20) WHERE \"DATA_ID\"=4;",
       kSqliteOnly},
      {"a BLOB of 126 bytes (255 characters of hex) left out",
       "UPDATE t SET \"TEL\"=zeroblob(126) WHERE \"DATA_ID\"=4;", kSqliteOnly},
      {"a BLOB of 127 bytes (257 characters of hex) left out",
       "UPDATE t SET \"TEL\"=zeroblob(127) WHERE \"DATA_ID\"=4;", kSqliteOnly},
      {"a text of 127 characters left out",
       "UPDATE t SET \"TEL\"='" + std::string(127, 'd') + "' WHERE \"DATA_ID\"=4;", kAll},
      {"numbers of many digits stored",
       "UPDATE t SET \"T_OWE\"=0.1+0.2, \"LAST_READ\"=123456789012.5 WHERE \"DATA_ID\"=2;",
       kAll},
  };
  for (const Case& c : cases) {
    if (!c.drivers.empty() &&
        std::find(c.drivers.begin(), c.drivers.end(), GetParam()) == c.drivers.end())
      continue;
    OdbcSource source(GetParam());
    source.Load("t", GeneratedTablesDir() + "/rows.dbf");
    if (!c.sql.empty()) source.Sql(c.sql);
    FakePlatform platform;
    MeterReadingSet full(&platform, TableAccess::kOdbc);
    Named(&full, "t");
    MeterReadingSet part(&platform, TableAccess::kOdbc);
    Named(&part, "t");
    // The same members of both sets, the full one reading every column.
    std::vector<const std::string*> part_texts{&part.CONS_NO, &part.CONS_NAME, &part.MADE_NO};
    std::vector<const double*> part_numbers{&part.T_OWE, &part.LAST_READ};
    std::vector<const std::string*> full_texts{&full.CONS_NO, &full.CONS_NAME, &full.MADE_NO};
    std::vector<const double*> full_numbers{&full.T_OWE, &full.LAST_READ};
    part.SetReadColumns(part_texts, part_numbers);
    EXPECT_EQ(SubsetWalk(&part, part_texts, part_numbers),
              SubsetWalk(&full, full_texts, full_numbers))
        << c.what;
    // Every column again, from the first row (a failed open left both closed).
    ASSERT_EQ(part.IsOpen(), full.IsOpen()) << c.what;
    if (!part.IsOpen()) continue;
    part.ReadAllColumns();
    full.ReadAllColumns();
    std::string part_code = "ok", full_code = "ok";
    try {
      part.MoveFirst();
    } catch (const DatabaseError& e) {
      part_code = std::to_string(e.returnCode());
    }
    try {
      full.MoveFirst();
    } catch (const DatabaseError& e) {
      full_code = std::to_string(e.returnCode());
    }
    EXPECT_EQ(part_code, full_code) << c.what;
    EXPECT_EQ(Members(&part), Members(&full)) << c.what;
    part.Close();
    full.Close();
  }
}

// Columns added in the middle of a walk are read for the rows that follow,
// before the next MoveFirst.
TEST_P(OdbcTest, ColumnsAddedDuringAWalkAreRead) {
  OdbcSource source(GetParam());
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  FakePlatform platform;
  MeterReadingSet full(&platform, TableAccess::kOdbc);
  Named(&full, "t");
  ASSERT_TRUE(full.Open());
  std::vector<std::string> rows;
  for (; !full.IsEOF(); full.MoveNext()) rows.push_back(Members(&full));
  ASSERT_EQ(rows.size(), 3u);
  MeterReadingSet part(&platform, TableAccess::kOdbc);
  Named(&part, "t");
  part.SetReadColumns({&part.CONS_NO}, {});
  ASSERT_TRUE(part.Open());
  part.MoveNext();
  part.ReadAllColumns();
  part.MoveNext();
  EXPECT_EQ(Members(&part), rows[2]);
  part.SetReadColumns({&part.CONS_NO}, {&part.T_OWE});
  part.MoveFirst();
  part.ReadAllColumns();
  part.MoveNext();
  EXPECT_EQ(Members(&part), rows[1]);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcTest,
                         testing::Values(OdbcDriver::kSqlite, OdbcDriver::kPostgres,
                                         OdbcDriver::kMariaDb),
                         DriverLabel);

class PostgresTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why = OdbcSource::Unavailable(OdbcDriver::kPostgres);
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(PostgresTest, OrderingColumnsAreRequired) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  set.SetTableName("t");
  set.SetDataSource("tesmer");
  try {
    set.Open();
    ADD_FAILURE() << "opened without an order";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("RAVELINK_ODBC_ORDER_BY"), std::string::npos);
  }
  OdbcOptions o;
  o.order_by = "data_id, NO_SUCH";
  set.SetOdbcOptions(o);
  EXPECT_THROW(set.Open(), DatabaseError);
  EXPECT_FALSE(set.IsOpen());
}

// An UPDATE of other rows moves them in PostgreSQL's heap; the order and
// each row's identity still hold.
TEST_F(PostgresTest, OrderAndIdentitySurviveUpdatesOfOtherRows) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  FakePlatform platform;
  auto order = [&] {
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "t");
    set.Open();
    std::string out;
    for (; !set.IsEOF(); set.MoveNext()) out += set.CONS_NO + " ";
    return out;
  };
  const std::string before = order();
  source.Sql("UPDATE t SET \"TEL\"='1' WHERE \"DATA_ID\"=2;");
  EXPECT_EQ(order(), before);
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  set.Open();
  source.Sql("UPDATE t SET \"TEL\"='2' WHERE \"DATA_ID\"=2;");  // the fetched ctid is stale now
  set.Edit();
  set.MR_STATUS = "05";
  try {
    set.Update();
    ADD_FAILURE() << "updated a row that moved";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kUpdateChangedNone);
  }
  set.MoveNext();
  set.Edit();
  set.MR_STATUS = "06";
  EXPECT_TRUE(set.Update());
  set.Close();
  EXPECT_EQ(source.Sql("SELECT \"MR_STATUS\" FROM t ORDER BY \"DATA_ID\";"), "MR\n06\nMR\n");
}

// An open reads the first block on its own and the rows after it with a
// second query; passes over other columns run other queries. Every one sees
// every row once, in one order, ties of the ordering column included.
TEST_F(PostgresTest, AllQueriesSeeTheRowsInOneOrder) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("INSERT INTO t SELECT t.* FROM t, generate_series(1, 300) WHERE \"DATA_ID\"=2; "
             "UPDATE t SET \"DATA_ID\"=ctid_n % 4, \"MR_SN\"=ctid_n FROM (SELECT ctid AS c, "
             "row_number() OVER () AS ctid_n FROM t) AS n WHERE t.ctid=n.c;");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  auto walk = [&](bool from_open) {
    std::vector<double> seen;
    if (from_open)
      set.Open();
    else
      set.MoveFirst();
    double last_key = -1;
    for (; !set.IsEOF(); set.MoveNext()) {
      EXPECT_GE(set.DATA_ID, last_key);
      last_key = set.DATA_ID;
      seen.push_back(set.MR_SN);
    }
    return seen;
  };
  const std::vector<double> first = walk(true);
  ASSERT_EQ(first.size(), 303u);
  std::vector<double> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<double>(i + 1));
  EXPECT_EQ(walk(false), first);
  set.SetReadColumns({}, {&set.MR_SN, &set.DATA_ID});
  EXPECT_EQ(walk(false), first);
  set.Close();
  EXPECT_EQ(walk(true), first);
}

// Updates during a walk from an open move their rows among ties: the walk
// still visits every row once.
TEST_F(PostgresTest, UpdatesDuringAWalkFromAnOpenLeaveItsRows) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("INSERT INTO t SELECT t.* FROM t, generate_series(1, 600) WHERE \"DATA_ID\"=2; "
             "UPDATE t SET \"DATA_ID\"=7, \"MR_SN\"=n FROM (SELECT ctid AS c, row_number() "
             "OVER () AS n FROM t) AS r WHERE t.ctid=r.c;");
  FakePlatform platform;
  {
    MeterReadingSet set(&platform, TableAccess::kOdbc);
    Named(&set, "t");
    ASSERT_TRUE(set.Open());
    std::vector<int> visits(604, 0);
    for (; !set.IsEOF(); set.MoveNext()) {
      ++visits.at(static_cast<size_t>(set.MR_SN));
      set.Edit();
      set.MR_STATUS = "U";
      ASSERT_TRUE(set.Update());
    }
    for (size_t i = 1; i < visits.size(); ++i) EXPECT_EQ(visits[i], 1) << "MR_SN " << i;
    set.Close();
  }
  EXPECT_EQ(source.Sql("SELECT count(*) FROM t WHERE \"MR_STATUS\"='U';"), "603\n");
}

// A value too large for its numeric column is the driver's 22003; the row
// stays as it was and the set in edit mode.
TEST_F(PostgresTest, ValueOutOfRangeIsADriverError) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  set.Open();
  set.Edit();
  set.THIS_PQ = 1e15;  // NUMERIC(12,2)
  set.MR_STATUS = "08";
  try {
    set.Update();
    ADD_FAILURE() << "wrote 1e15";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDriverError);
    EXPECT_NE(e.errorText().find("22003"), std::string::npos) << e.errorText();
  }
  set.THIS_PQ = 12.5;
  EXPECT_TRUE(set.Update());  // still in edit mode
  set.Close();
  EXPECT_EQ(source.Sql("SELECT \"MR_STATUS\", \"THIS_PQ\" FROM t ORDER BY \"DATA_ID\" LIMIT 1;"),
            "08|12.50\n");
}

}  // namespace
}  // namespace ravelink

namespace ravelink {
namespace {

// SQLite's rows come in pages by rowid: a walk over tables of exactly one
// page, and of more with gaps in the rowids, sees every row once, in order,
// and updates land on the rows they were made on.
TEST(SqlitePagesTest, WalksAndUpdatesAcrossPages) {
  std::string why = OdbcSource::Unavailable(OdbcDriver::kSqlite);
  if (!why.empty()) GTEST_SKIP() << why;
  OdbcSource source(OdbcDriver::kSqlite);
  for (int rows : {4096, 9000}) {
    source.Load("t", GeneratedTablesDir() + "/rows.dbf");
    source.Sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
               std::to_string(rows + 200) + ") INSERT INTO t SELECT t.* FROM t, c WHERE "
               "t.rowid = 1; DELETE FROM t WHERE rowid % 97 = 0 OR rowid > " +
               std::to_string(rows + 200) + ";");
    source.Sql("DELETE FROM t WHERE rowid IN (SELECT rowid FROM t ORDER BY rowid LIMIT -1 "
               "OFFSET " + std::to_string(rows) + "); UPDATE t SET \"DATA_ID\" = rowid;");
    FakePlatform platform;
    {
      MeterReadingSet set(&platform, TableAccess::kOdbc);
      set.SetTableName("t");
      set.SetDataSource("tesmer");
      ASSERT_TRUE(set.Open());
      int seen = 0;
      double last = 0;
      for (; !set.IsEOF(); set.MoveNext(), ++seen) {
        ASSERT_GT(set.DATA_ID, last) << "row " << seen;
        last = set.DATA_ID;
        if (seen % 1000 == 999) {
          set.Edit();
          set.MR_STATUS = "P" + std::to_string(seen / 1000);
          set.Update();
        }
      }
      EXPECT_EQ(seen, rows);
      set.MoveFirst();
      EXPECT_EQ(set.DATA_ID, 1.0);
      set.Close();
    }
    std::string expected;
    for (int k = 0; 1000 * k + 999 < rows; ++k) expected += "P" + std::to_string(k) + "\n";
    EXPECT_EQ(source.Sql("SELECT \"MR_STATUS\" FROM t WHERE \"MR_STATUS\" LIKE 'P%' "
                         "ORDER BY rowid;"), expected);
    EXPECT_EQ(source.Sql("SELECT count(*) FROM t WHERE \"MR_STATUS\" = 'P' || ((SELECT count(*) "
                         "FROM t AS u WHERE u.rowid <= t.rowid) / 1000 - 1) AND (SELECT count(*) "
                         "FROM t AS u WHERE u.rowid <= t.rowid) % 1000 = 0;"),
              std::to_string(rows / 1000) + "\n");
  }
}

}  // namespace
}  // namespace ravelink

namespace ravelink {
namespace {

// A walk over 40 rows in "records" of three, as the merge walks them: each
// row gets MR_STATUS and (but every fifth) THIS_PQ; a failed update ends its
// record (the rest of its rows are left alone) or, with `stop`, the walk.
// Kept (batches of 8 rows, failures taken at each record's end) or row by
// row: both must give the same failures, in the same order, and the same
// rows.
struct BatchCase {
  const char* name;
  std::vector<int> bad;    // rows whose THIS_PQ (NUMERIC(14,2)) overflows: 22003
  std::vector<int> stale;  // rows another session updates first: 1008
  bool stop = false;       // the first failure ends the walk (Abort)
  bool take_at_end = true; // false: the last batch is left to Close
  const char* alter = "";  // SQL run on the table first
};

struct BatchOutcome {
  std::string failures;  // "record:code " each, in order
  std::string rows;
  bool operator==(const BatchOutcome& o) const {
    return failures == o.failures && rows == o.rows;
  }
};

std::ostream& operator<<(std::ostream& out, const BatchOutcome& o) {
  return out << "failures: " << o.failures << "\nrows:\n" << o.rows;
}

constexpr int kBatchWalkRows = 40;

BatchOutcome BatchWalk(const BatchCase& c, bool kept) {
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("t", GeneratedTablesDir() + "/rows.dbf");
  source.Sql("INSERT INTO t SELECT (jsonb_populate_record(t, jsonb_build_object('DATA_ID', "
             "100 + g))).* FROM t, generate_series(0, " + std::to_string(kBatchWalkRows - 1) +
             ") AS g WHERE \"DATA_ID\" = 2; DELETE FROM t WHERE \"DATA_ID\" NOT BETWEEN 100 AND 999;" +
             c.alter);
  auto has = [](const std::vector<int>& list, int i) {
    for (int v : list)
      if (v == i) return true;
    return false;
  };
  BatchOutcome out;
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  Named(&set, "t");
  OdbcOptions o = Ordered();
  o.update_batch_rows = 8;
  set.SetOdbcOptions(o);
  set.Open();
  bool stopped = false;
  int failed_record = -1;
  auto take = [&](bool write_all) {
    UpdateFailure f;
    while (!stopped && set.TakeUpdateFailure(write_all, &f)) {
      out.failures += std::to_string(f.tag) + ":" + std::to_string(f.error.returnCode()) + " ";
      stopped = c.stop;
      set.DropUpdates(c.stop, f.tag);
    }
  };
  for (int i = 0; i < kBatchWalkRows && !stopped; ++i, set.MoveNext()) {
    const int record = i / 3;
    if (kept && i % 3 == 0) set.SetUpdateTag(static_cast<uint32_t>(record));
    if (failed_record == record) continue;
    if (has(c.stale, i))
      source.Sql("UPDATE t SET \"TEL\"='s' WHERE \"DATA_ID\"=" + std::to_string(100 + i) + ";");
    set.Edit();
    set.MR_STATUS = {static_cast<char>('a' + i / 10), static_cast<char>('0' + i % 10)};
    if (i % 5 != 0) set.THIS_PQ = has(c.bad, i) ? 1e15 : i + 0.25;
    try {
      set.Update();
    } catch (const DatabaseError& e) {
      out.failures += std::to_string(record) + ":" + std::to_string(e.returnCode()) + " ";
      stopped = c.stop;
      failed_record = record;
    }
    if (kept && i % 3 == 2 && c.take_at_end) take(false);
  }
  if (kept && c.take_at_end) take(true);
  try {
    set.Close();
  } catch (const DatabaseError& e) {
    out.failures += "close:" + std::to_string(e.returnCode()) + " ";
  }
  if (!kept && !c.take_at_end && !out.failures.empty()) {
    // Row by row the walk met the failure itself; Close reports it when
    // the batch is left to it.
    out.failures = "close:" + out.failures.substr(out.failures.find(':') + 1);
  }
  out.rows = source.Sql("SELECT \"DATA_ID\", \"MR_STATUS\", \"THIS_PQ\", \"TEL\" FROM t "
                        "ORDER BY \"DATA_ID\";");
  return out;
}

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class PostgresBatchTest : public testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    std::string why = OdbcSource::Unavailable(OdbcDriver::kPostgres);
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(PostgresBatchTest, KeptUpdatesFailAndLandAsRowByRow) {
  const BatchOutcome row_by_row = BatchWalk(GetParam(), false);
  const BatchOutcome kept = BatchWalk(GetParam(), true);
  EXPECT_EQ(kept, row_by_row);
  // The walk did write: the last row, or the rows before the first failure.
  EXPECT_NE(kept.rows.find("|a0|"), std::string::npos) << kept.rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresBatchTest,
    testing::Values(
        BatchCase{"Clean", {}, {}},
        BatchCase{"FailureInTheMiddleOfABatch", {13}, {}},
        BatchCase{"FailuresInOneBatchAndAStaleRow", {9, 10, 17}, {5, 22}},
        BatchCase{"FailureInTheLastPartBatch", {38}, {36}},
        BatchCase{"RunOfFailures", {20, 21, 23, 24, 26, 27, 29, 30, 31}, {}},
        BatchCase{"AbortKeepsTheRowsBefore", {17, 30}, {}, true},
        BatchCase{"StaleRowAborts", {}, {11}, true},
        BatchCase{"BatchCutByClose", {}, {}, true, false},
        BatchCase{"FailureInABatchCutByClose", {37}, {}, true, false},
        // An integer column takes no array of decimals as the single UPDATE
        // takes its value: its rows are written one by one.
        BatchCase{"IntegerColumn", {13}, {}, false, true,
                  "ALTER TABLE t ALTER COLUMN \"THIS_PQ\" TYPE INTEGER USING 0;"}),
    [](const testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ravelink
