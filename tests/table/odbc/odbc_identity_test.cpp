// Every dialect writes each row exactly once: the merge over SQLite (its
// own dialect and the generic one, with and without savepoints),
// PostgreSQL (plain, partitioned and inheriting tables) and MariaDB leaves
// the rows that the dBase backend's merge leaves, where the dialect can tell
// the rows apart; rows it cannot tell apart are refused (1006) and left
// as they were. Re-uploads, GBK names whose UTF-16 units end in D8..DB, a
// table with its own ROWID column, and a text in a number column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/odbc_source.h"
#include "table/odbc/odbc_merge_outcome.h"
#include "table/meter_reading_set.h"
#include "table/table_fixtures.h"
#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

// 李四 and 高桂英 in GBK: 四 is U+56DB, 高 U+9AD8.
const char kLiSi[] = "\xc0\xee\xcb\xc4";
const char kGaoGuiying[] = "\xb8\xdf\xb9\xf0\xd3\xa2";

// What the dBase backend's merge of `block` leaves in a table of `rows`.
std::string DbaseRows(const std::vector<DbfRow>& rows, const std::string& block) {
  UploadWorld world;
  world.WriteTable(rows);
  MeterReadingSet dbase(&world.platform);
  dbase.SetTableName(world.table);
  return Merge(&world.platform, &dbase, block, Answer::kIgnore).rows;
}

// One way of reaching the table.
struct Access {
  const char* label;
  OdbcDriver driver;
  bool generic;        // the generic dialect over this driver
  bool no_savepoints;  // ... written as for a driver without savepoints
  bool keyed;          // the table has a primary key (DATA_ID)
};

// Whether the access names a row by all its values.
bool ByValues(const Access& a) {
  return !a.keyed && (a.generic || a.driver == OdbcDriver::kMariaDb);
}

class OdbcIdentityTest : public testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    std::string why = OdbcSource::Unavailable(GetParam().driver);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Loads `rows` as table cb0905 (then runs `setup`, SQL) and merges
  // `block` over it, answering questions with `answer`, as many times as
  // `runs`; returns each run's outcome.
  std::vector<Outcome> MergeOver(const std::vector<DbfRow>& rows, const std::string& block,
                                 Answer answer, int runs = 1, const std::string& setup = "") {
    const Access& a = GetParam();
    UploadWorld world;
    world.WriteTable(rows);
    OdbcSource source(a.driver);
    source.Load("cb0905", world.table);
    std::string statements = setup;
    if (a.keyed) statements += "ALTER TABLE cb0905 ADD PRIMARY KEY (\"DATA_ID\");\n";
    if (!statements.empty()) {
      EXPECT_NE(source.Sql(statements), "<failed>") << statements;
    }
    std::vector<Outcome> outcomes;
    for (int run = 0; run < runs; ++run) {
      FakePlatform platform;
      MeterReadingSet odbc(&platform, TableAccess::kOdbc);
      OdbcOptions options;
      options.update_batch_rows = 5;
      options.generic_dialect = a.generic;
      options.no_savepoints = a.no_savepoints;
      if (a.driver == OdbcDriver::kPostgres) options.order_by = "DATA_ID";
      UseTesmer(&odbc, options);
      outcomes.push_back(Merge(&platform, &odbc, block, answer));
    }
    return outcomes;
  }
};

// Consumers 2001..2004 of two rows each (types 11 and 13), GBK names among
// them that Debian's MariaDB driver miscounted; DATA_ID numbers the rows.
std::vector<DbfRow> Consumers() {
  std::vector<DbfRow> rows;
  const char* names[] = {kLiSi, kGaoGuiying, "\xd5\xc5\xc8\xfd", kLiSi};  // 张三
  for (int k = 1; k <= 4; ++k) {
    const std::string key = std::to_string(2000 + k);
    for (const char* type : {"11", "13"}) {
      DbfRow row = With(MeterRow(key, "S", type, k), "CONS_NAME", names[k - 1]);
      rows.push_back(With(row, "DATA_ID", std::to_string(rows.size() + 1)));
    }
  }
  return rows;
}

std::vector<Results> RecordsOf(int count) {
  std::vector<Results> records;
  for (int k = 1; k <= count; ++k) records.push_back(ResultsFor(std::to_string(2000 + k), k));
  return records;
}

// Every access merges a table whose rows it can tell apart exactly as the
// dBase backend does, and a second upload of the same readings (a row
// that already holds them) succeeds the same way.
TEST_P(OdbcIdentityTest, MergeAndReuploadLeaveTheDbaseRows) {
  const std::vector<DbfRow> rows = Consumers();
  const std::string block = Blocks(RecordsOf(4));
  const std::vector<Outcome> runs = MergeOver(rows, block, Answer::kAbort, 2);
  const std::string expected = DbaseRows(rows, block);
  for (size_t run = 0; run < runs.size(); ++run) {
    EXPECT_EQ(runs[run].result, 1) << "run " << run << "\n" << runs[run].messages;
    EXPECT_EQ(runs[run].questions, 0) << "run " << run << "\n" << runs[run].messages;
    EXPECT_EQ(runs[run].rows, expected) << "run " << run;
  }
}

// A walk whose first update comes in a later block of rows (the first 130
// consumers have no readings): where rows are named by their values, the
// query runs again for every column and comes back to the same row.
TEST_P(OdbcIdentityTest, AFirstUpdateInALaterBlockWritesItsRow) {
  std::vector<DbfRow> rows;
  std::vector<Results> records;
  for (int k = 1; k <= 150; ++k) {
    const std::string key = std::to_string(3000 + k);
    for (const char* type : {"11", "13"})
      rows.push_back(With(MeterRow(key, "S", type, k), "DATA_ID", std::to_string(rows.size() + 1)));
    records.push_back(ResultsFor(key, k));
    if (k <= 130) records.back().read_flag = 0;
  }
  const std::string block = Blocks(records);
  const Outcome got = MergeOver(rows, block, Answer::kAbort)[0];
  EXPECT_EQ(got.result, 1) << got.messages;
  EXPECT_EQ(got.rows, DbaseRows(rows, block));
}

// Two rows that only a row identity tells apart: identical in every column
// (a split run; DATA_ID equal too), or, in a case-insensitive collation,
// equal but for the case of a name. Where the access names rows by their
// values, the record of that consumer is refused with 1006 and both rows
// keep what they held (Ignore and Retry: the other records are merged;
// Abort: the records before it stay); elsewhere each row is written once, as dBase does.
TEST_P(OdbcIdentityTest, RowsOnlyAnIdentityTellsApartAreNeverWrittenTwice) {
  const Access& a = GetParam();
  struct Case {
    const char* what;
    std::string first_name, second_name;
    bool same_by_values;  // the access's WHERE matches both rows
  };
  const bool case_blind = a.driver == OdbcDriver::kMariaDb;
  const Case cases[] = {
      {"identical rows", "abc", "abc", true},
      {"rows equal but for case", "abc", "ABC", case_blind},
  };
  for (const Case& c : cases) {
    if (a.keyed) continue;  // DATA_ID is equal: no key can be added
    SCOPED_TRACE(c.what);
    std::vector<DbfRow> rows = Consumers();
    // Consumer 2002's second row becomes a copy of its first one.
    rows[2] = With(rows[2], "CONS_NAME", c.first_name);
    rows[3] = With(With(rows[2], "CONS_NAME", c.second_name), "DATA_ID", rows[2]["DATA_ID"]);
    for (Answer answer : {Answer::kIgnore, Answer::kRetry, Answer::kAbort}) {
      std::vector<Results> records = RecordsOf(4);
      const Outcome got = MergeOver(rows, Blocks(records), answer)[0];
      if (!(ByValues(a) && c.same_by_values)) {
        EXPECT_EQ(got.result, 1) << got.messages;
        EXPECT_EQ(got.rows, DbaseRows(rows, Blocks(records)));
        continue;
      }
      EXPECT_EQ(got.questions, 1) << got.messages;
      EXPECT_NE(got.messages.find("1006"), std::string::npos) << got.messages;
      if (answer != Answer::kAbort) {  // Retry, as Ignore, goes on with the next record
        EXPECT_EQ(got.result, 1);
        records[1].read_flag = 0;  // 2002's rows stay as they were
      } else {
        EXPECT_EQ(got.result, 0);
        records.resize(1);  // only 2001's rows were written
      }
      EXPECT_EQ(got.rows, DbaseRows(rows, Blocks(records)));
    }
  }
}

const Access kAccesses[] = {
    {"SQLite", OdbcDriver::kSqlite, false, false, false},
    {"GenericOverSQLite", OdbcDriver::kSqlite, true, false, false},
    {"GenericOverSQLiteWithoutSavepoints", OdbcDriver::kSqlite, true, true, false},
    {"PostgreSQL", OdbcDriver::kPostgres, false, false, false},
    {"MariaDB", OdbcDriver::kMariaDb, false, false, false},
    {"MariaDBWithKey", OdbcDriver::kMariaDb, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Accesses, OdbcIdentityTest, testing::ValuesIn(kAccesses),
                         [](const testing::TestParamInfo<Access>& i) { return i.param.label; });

// The SQL that turns the loaded cb0905 into a table whose rows live in two
// physical tables, where ctids repeat.
struct Layout {
  const char* what;
  const char* sql;
};
const Layout kSplitTables[] = {
    {"partitioned",
     "CREATE TABLE p (LIKE cb0905) PARTITION BY RANGE (\"DATA_ID\");\n"
     "CREATE TABLE p1 PARTITION OF p FOR VALUES FROM (MINVALUE) TO (5);\n"
     "CREATE TABLE p2 PARTITION OF p FOR VALUES FROM (5) TO (MAXVALUE);\n"
     "INSERT INTO p SELECT * FROM cb0905 ORDER BY \"DATA_ID\";\n"
     "DROP TABLE cb0905; ALTER TABLE p RENAME TO cb0905;\n"},
    {"inheriting",
     "CREATE TABLE child () INHERITS (cb0905);\n"
     "INSERT INTO child SELECT * FROM ONLY cb0905 WHERE \"DATA_ID\" >= 5;\n"
     "DELETE FROM ONLY cb0905 WHERE \"DATA_ID\" >= 5;\n"},
};

TEST(OdbcIdentityPostgresTest, TablesOfSeveralPhysicalTablesMergeLikeDbase) {
  std::string why = OdbcSource::Unavailable(OdbcDriver::kPostgres);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<DbfRow> rows = Consumers();
  const std::string block = Blocks(RecordsOf(4));
  const std::string expected = DbaseRows(rows, block);
  for (const Layout& layout : kSplitTables) {
    SCOPED_TRACE(layout.what);
    UploadWorld world;
    world.WriteTable(rows);
    OdbcSource source(OdbcDriver::kPostgres);
    source.Load("cb0905", world.table);
    ASSERT_NE(source.Sql(layout.sql), "<failed>");
    // The two tables' ctids repeat: the first row of each is (0,1).
    ASSERT_EQ(source.Sql("SELECT count(*) FROM cb0905 WHERE ctid='(0,1)';"), "2\n");
    for (size_t batch : {size_t{0}, size_t{3}}) {  // one batch; batches across the tables
      FakePlatform platform;
      MeterReadingSet odbc(&platform, TableAccess::kOdbc);
      OdbcOptions options;
      options.order_by = "DATA_ID";
      options.update_batch_rows = batch;
      UseTesmer(&odbc, options);
      const Outcome got = Merge(&platform, &odbc, block, Answer::kAbort);
      EXPECT_EQ(got.result, 1) << got.messages;
      EXPECT_EQ(got.rows, expected);
    }
  }
}

// A text in a column that the set reads as a number is refused as SQLite
// and dBase refuse it, not read as 0.
TEST(OdbcIdentityPostgresTest, TextInANumberColumnIsRefused) {
  std::string why = OdbcSource::Unavailable(OdbcDriver::kPostgres);
  if (!why.empty()) GTEST_SKIP() << why;
  UploadWorld world;
  world.WriteTable(Consumers());
  OdbcSource source(OdbcDriver::kPostgres);
  source.Load("cb0905", world.table);
  ASSERT_NE(source.Sql("ALTER TABLE cb0905 ALTER COLUMN \"LAST_READ\" TYPE text;\n"
                       "UPDATE cb0905 SET \"LAST_READ\"='abc' WHERE \"DATA_ID\"=3;\n"),
            "<failed>");
  FakePlatform platform;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  OdbcOptions options;
  options.order_by = "DATA_ID";
  UseTesmer(&set, options);
  set.Open();
  std::vector<std::string> seen;
  while (!set.IsEOF()) {
    try {
      set.MoveNext();
      seen.push_back("ok");
    } catch (const DatabaseError& e) {
      seen.push_back(e.errorText());
    }
  }
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[1], "Invalid numeric value in column LAST_READ.");
  EXPECT_EQ(seen[0], "ok");
  EXPECT_EQ(seen[2], "ok");
}

// SQLite: a table with its own column named ROWID (or _ROWID_) is read and
// written through the name of the row id that it leaves free; one that
// uses all three names is refused at open.
TEST(OdbcIdentitySqliteTest, OwnRowidColumnsDoNotHideTheRowId) {
  std::string why = OdbcSource::Unavailable(OdbcDriver::kSqlite);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<DbfRow> rows = Consumers();
  const std::string block = Blocks(RecordsOf(4));
  const std::string expected = DbaseRows(rows, block);
  const char* columns[] = {"ROWID", "ROWID\" INTEGER; ALTER TABLE cb0905 ADD COLUMN \"_ROWID_"};
  for (const char* column : columns) {
    SCOPED_TRACE(column);
    UploadWorld world;
    world.WriteTable(rows);
    OdbcSource source(OdbcDriver::kSqlite);
    source.Load("cb0905", world.table);
    ASSERT_NE(source.Sql(std::string("ALTER TABLE cb0905 ADD COLUMN \"") + column +
                         "\" INTEGER;\nUPDATE cb0905 SET \"ROWID\"=1;\n"),
              "<failed>");
    FakePlatform platform;
    MeterReadingSet odbc(&platform, TableAccess::kOdbc);
    OdbcOptions options;
    UseTesmer(&odbc, options);
    const Outcome got = Merge(&platform, &odbc, block, Answer::kAbort);
    EXPECT_EQ(got.result, 1) << got.messages;
    EXPECT_EQ(got.rows, expected);
    // Ordered too: ties of the ordering column in row id order.
    options.order_by = "CONS_NO";
    UseTesmer(&odbc, options);
    EXPECT_EQ(AllRows(&odbc), expected);
  }
  OdbcSource source(OdbcDriver::kSqlite);
  UploadWorld world;
  world.WriteTable(rows);
  source.Load("cb0905", world.table);
  ASSERT_NE(source.Sql("ALTER TABLE cb0905 ADD COLUMN rowid INTEGER;\n"
                       "ALTER TABLE cb0905 ADD COLUMN _rowid_ INTEGER;\n"
                       "ALTER TABLE cb0905 ADD COLUMN oid INTEGER;\n"),
            "<failed>");
  FakePlatform platform;
  MeterReadingSet odbc(&platform, TableAccess::kOdbc);
  UseTesmer(&odbc, OdbcOptions());
  try {
    odbc.Open();
    ADD_FAILURE() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_NE(e.errorText().find("rowid, _rowid_ and oid"), std::string::npos) << e.errorText();
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
