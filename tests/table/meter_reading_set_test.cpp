// The recordset contract of MeterReadingSet over tables written by
// python3-dbf: construction, field exchange, moves, states and codes, and
// the values read from every supported header variant.
#include "table/meter_reading_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "table/table_fixtures.h"

namespace ravelink {
namespace {

using testing_support::CopyTable;
using testing_support::FakePlatform;
using testing_support::TempDir;

const char kName1Gbk[] = "\xd5\xc5\xc8\xfd\xb9\xa9\xb5\xe7\xcb\xf9";  // 张三供电所

class Recorder : public FieldExchange {
 public:
  void Text(const char* name, std::string*, size_t max_length) override {
    names.push_back(name);
    texts++;
    EXPECT_EQ(max_length, 255u) << name;
  }
  void Number(const char* name, double*) override {
    names.push_back(name);
    numbers++;
  }
  std::vector<std::string> names;
  int texts = 0;
  int numbers = 0;
};

TEST(MeterReadingSetTest, ConstructionAndFieldExchange) {
  FakePlatform platform;
  MeterReadingSet set(&platform);
  EXPECT_FALSE(set.IsOpen());
  EXPECT_TRUE(set.CONS_NO.empty());
  EXPECT_TRUE(set.COMM_PROT.empty());
  EXPECT_EQ(set.DATA_ID, 0.0);
  EXPECT_EQ(set.AUTO_READ, 0.0);
  set.SetTableName("/some/table.dbf");
  set.SetDataSource("tesmer");
  EXPECT_EQ(set.GetDefaultConnect(), "ODBC;DSN=tesmer");
  EXPECT_EQ(set.GetDefaultSQL(), "/some/table.dbf");

  Recorder r;
  set.DoFieldExchange(&r);
  ASSERT_EQ(r.names.size(), 46u);
  EXPECT_EQ(r.texts, 27);
  EXPECT_EQ(r.numbers, 19);
  EXPECT_EQ(r.names.front(), "[DATA_ID]");
  EXPECT_EQ(r.names[5], "[CONS_NO]");
  EXPECT_EQ(r.names[13], "[READ_TYPE]");
  EXPECT_EQ(r.names.back(), "[COMM_PROT]");
}

// One step of a contract case.
enum class Step { kOpen, kFirst, kNext, kEdit, kUpdate, kChange, kClose };

struct ContractCase {
  const char* name;
  const char* table;  // generated table, "" for none
  std::vector<Step> steps;
  int expected_code;  // of the last step; 0: it succeeds
  bool eof_after;     // IsEOF after the last step (when it succeeded)
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

class ContractTest : public testing::TestWithParam<ContractCase> {};

TEST_P(ContractTest, LastStepGivesCode) {
  const ContractCase& c = GetParam();
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(*c.table ? CopyTable(dir, c.table) : dir.File("none.dbf"));
  set.SetDataSource("tesmer");
  for (size_t i = 0; i < c.steps.size(); ++i) {
    bool last = i + 1 == c.steps.size();
    int code = 0;
    try {
      switch (c.steps[i]) {
        case Step::kOpen: EXPECT_TRUE(set.Open()); break;
        case Step::kFirst: set.MoveFirst(); break;
        case Step::kNext: set.MoveNext(); break;
        case Step::kEdit: set.Edit(); break;
        case Step::kUpdate: set.Update(); break;
        case Step::kChange: set.MR_STATUS = "09"; break;
        case Step::kClose: set.Close(); break;
      }
    } catch (const DatabaseError& e) {
      code = e.returnCode();
      if (code == kDriverError) { EXPECT_FALSE(e.errorText().empty()); }
      if (code > 1000) { EXPECT_TRUE(e.errorText().empty()); }
    }
    if (!last) {
      ASSERT_EQ(code, 0) << "step " << i;
      continue;
    }
    EXPECT_EQ(code, c.expected_code);
    if (code == 0) { EXPECT_EQ(set.IsEOF(), c.eof_after); }
  }
  set.Close();
  EXPECT_EQ(platform.open_files(), 0);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, ContractTest,
    testing::Values(
        ContractCase{"EmptyOpensAtEnd", "empty.dbf", {S::kOpen}, 0, true},
        ContractCase{"EmptyMoveFirst", "empty.dbf", {S::kOpen, S::kFirst}, 1016, true},
        ContractCase{"EmptyMoveNext", "empty.dbf", {S::kOpen, S::kNext}, 1016, true},
        ContractCase{"EmptyEdit", "empty.dbf", {S::kOpen, S::kEdit}, 1007, true},
        ContractCase{"AllDeletedIsEmpty", "deleted.dbf", {S::kOpen, S::kFirst}, 1016, true},
        ContractCase{"OpenIsOnFirstRow", "rows.dbf", {S::kOpen}, 0, false},
        ContractCase{"LastRowThenEnd", "rows.dbf", {S::kOpen, S::kNext, S::kNext, S::kNext}, 0, true},
        ContractCase{"NextAtEnd", "rows.dbf", {S::kOpen, S::kNext, S::kNext, S::kNext, S::kNext}, 1016, true},
        ContractCase{"FirstAfterEnd", "rows.dbf", {S::kOpen, S::kNext, S::kNext, S::kNext, S::kFirst}, 0, false},
        ContractCase{"EditAtEnd", "rows.dbf", {S::kOpen, S::kNext, S::kNext, S::kNext, S::kEdit}, 1007, true},
        ContractCase{"UpdateWithoutEdit", "rows.dbf", {S::kOpen, S::kUpdate}, 1005, false},
        ContractCase{"UpdateUnchangedStaysInEdit", "rows.dbf", {S::kOpen, S::kEdit, S::kUpdate, S::kChange, S::kUpdate}, 0, false},
        ContractCase{"UpdateAfterWriteNeedsEdit", "rows.dbf", {S::kOpen, S::kEdit, S::kChange, S::kUpdate, S::kUpdate}, 1005, false},
        ContractCase{"MoveDropsEdit", "rows.dbf", {S::kOpen, S::kEdit, S::kNext, S::kChange, S::kUpdate}, 1005, false},
        ContractCase{"ChangeBeforeEditNotAnEdit", "rows.dbf", {S::kOpen, S::kChange, S::kUpdate}, 1005, false},
        ContractCase{"ClosedMove", "rows.dbf", {S::kFirst}, -1, true},
        ContractCase{"ReopenOpenSet", "rows.dbf", {S::kOpen, S::kOpen}, -1, false},
        ContractCase{"CloseThenReopen", "rows.dbf", {S::kOpen, S::kNext, S::kClose, S::kOpen}, 0, false},
        ContractCase{"MissingFile", "", {S::kOpen}, -1, true},
        ContractCase{"Text255Fits", "wide.dbf", {S::kOpen}, 0, false},
        ContractCase{"Text256Truncated", "wide.dbf", {S::kOpen, S::kNext}, 1021, false}),
    [](const testing::TestParamInfo<ContractCase>& i) { return std::string(i.param.name); });

// No data source "tesmer" is set up for this test program.
TEST(MeterReadingSetTest, OdbcAccessWithoutDataSourceFailsAtOpen) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform, TableAccess::kOdbc);
  set.SetTableName(CopyTable(dir, "rows.dbf"));
  set.SetDataSource("tesmer");
  try {
    set.Open();
    FAIL() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), -1);
    EXPECT_NE(e.errorText().find("ODBC"), std::string::npos);
  }
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(platform.open_files(), 0);
}

TEST(MeterReadingSetTest, TruncatedTextHoldsFirst255Bytes) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, "wide.dbf"));
  set.Open();
  EXPECT_EQ(set.CONS_NAME, std::string(255, 'a'));
  EXPECT_THROW(set.MoveNext(), DatabaseError);
  EXPECT_EQ(set.CONS_NAME, std::string(255, 'b'));
  EXPECT_EQ(set.CONS_NO, "CON2");  // the rest of the row is read
  EXPECT_FALSE(set.IsEOF());
  try {
    set.MoveNext();
    FAIL() << "300 bytes read";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.returnCode(), kDataTruncated);
  }
  EXPECT_EQ(set.CONS_NAME, std::string(255, 'c'));
  set.MoveNext();
  EXPECT_EQ(set.CONS_NAME, "d");
  set.MoveNext();
  EXPECT_TRUE(set.IsEOF());
}

TEST(MeterReadingSetTest, ReadColumnsLeavesOtherMembersAlone) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, "rows.dbf"));
  set.CONS_NAME = "stale";
  set.READ_TYPE = "stale";
  set.SetReadColumns({&set.CONS_NO, &set.SECT_NO}, {&set.LAST_READ, &set.DATA_ID});  // holds across Open
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NO, "0100000001");
  EXPECT_EQ(set.SECT_NO, "S01");
  EXPECT_EQ(set.CONS_NAME, "stale");
  EXPECT_EQ(set.READ_TYPE, "stale");
  EXPECT_EQ(set.LAST_READ, 1234.56);
  EXPECT_EQ(set.T_OWE, 0.0);  // not listed
  set.MoveNext();
  EXPECT_EQ(set.CONS_NO, "0100000002");
  EXPECT_EQ(set.CONS_NAME, "stale");
  EXPECT_EQ(set.DATA_ID, 2.0);
  EXPECT_EQ(set.LAST_READ, kNullNumber);
  set.SetReadColumns({&set.CONS_NO}, {});
  set.MoveNext();  // record 3 is deleted
  EXPECT_EQ(set.CONS_NO, "0100000004");
  EXPECT_EQ(set.LAST_READ, kNullNumber);  // left from the row before
  EXPECT_EQ(set.DATA_ID, 2.0);
  set.ReadAllColumns();
  set.MoveFirst();
  EXPECT_EQ(set.CONS_NAME, kName1Gbk);
  EXPECT_EQ(set.READ_TYPE, "11");
  EXPECT_EQ(set.COMM_PROT, "COM1");
}

// With some columns read, Edit and Update look at those only: a member left
// out is never written, even when assigned, and a listed one is.
TEST(MeterReadingSetTest, UpdateWritesOnlyReadColumns) {
  FakePlatform platform;
  TempDir dir;
  const std::string path = CopyTable(dir, "rows.dbf");
  const std::string before = testing_support::ReadFileBytes(path);
  MeterReadingSet set(&platform);
  set.SetTableName(path);
  set.SetReadColumns({&set.CONS_NO, &set.MR_STATUS}, {&set.THIS_READ});
  ASSERT_TRUE(set.Open());
  set.Edit();
  set.CONS_NAME = "X";  // left out
  set.T_OWE = 12;       // left out
  EXPECT_FALSE(set.Update());
  set.MR_STATUS = "02";
  set.THIS_READ = 4.5;
  EXPECT_TRUE(set.Update());
  set.Close();
  std::string after = testing_support::ReadFileBytes(path);
  set.ReadAllColumns();
  ASSERT_TRUE(set.Open());
  EXPECT_EQ(set.CONS_NAME, kName1Gbk);
  EXPECT_NE(set.T_OWE, 12.0);
  EXPECT_EQ(set.MR_STATUS, "02");
  EXPECT_EQ(set.THIS_READ, 4.5);
  set.Close();
  EXPECT_EQ(after.size(), before.size());
}

// The bytes of rows.dbf, copied into `dir` as *path, with junk numbers in
// LAST_READ of row 2 and MR_SN of row 4, for the caller to patch further
// and write back.
std::string JunkNumbers(const TempDir& dir, std::string* path) {
  *path = CopyTable(dir, "rows.dbf");
  std::string bytes = testing_support::ReadFileBytes(*path);
  const size_t width = testing_support::FindField(bytes, "LAST_READ").width;
  testing_support::PatchField(&bytes, 1, "LAST_READ", std::string(width - 3, ' ') + "1x2");
  const size_t sn_width = testing_support::FindField(bytes, "MR_SN").width;
  testing_support::PatchField(&bytes, 3, "MR_SN", std::string(sn_width - 2, ' ') + "--");
  return bytes;
}

// Leaving columns out never hides an error: a walk raises the same codes
// and texts on the same rows, over a too-long text in a column left out and
// junk numbers in columns read and left out.
TEST(MeterReadingSetTest, ReadColumnsRaisesTheSameErrors) {
  TempDir dir;
  std::string junk;
  std::string bytes = JunkNumbers(dir, &junk);
  // Row 4 has two: MR_SN, left out, comes first in binding order.
  const size_t width = testing_support::FindField(bytes, "LAST_READ").width;
  testing_support::PatchField(&bytes, 3, "LAST_READ", std::string(width - 1, ' ') + "?");
  testing_support::WriteFileBytes(junk, bytes);
  auto walk = [&](const std::string& path, bool few_columns) {
    FakePlatform platform;
    MeterReadingSet set(&platform);
    set.SetTableName(path);
    if (few_columns) set.SetReadColumns({&set.CONS_NO}, {&set.DATA_ID, &set.LAST_READ});
    std::vector<std::string> steps;
    auto step = [&](const std::function<void()>& move) {
      try {
        move();
        steps.push_back("ok " + set.CONS_NO);
      } catch (const DatabaseError& e) {
        steps.push_back(std::to_string(e.returnCode()) + " " + e.errorText() + " " + set.CONS_NO);
      }
    };
    step([&] { set.Open(); });
    while (set.IsOpen() && !set.IsEOF()) step([&] { set.MoveNext(); });
    return steps;
  };
  for (const std::string& path : {CopyTable(dir, "wide.dbf"), junk}) {
    std::vector<std::string> every = walk(path, false);
    EXPECT_EQ(walk(path, true), every) << path;
    bool any_error = false;
    for (const std::string& s : every) any_error |= s.compare(0, 3, "ok ") != 0;
    EXPECT_TRUE(any_error) << path << ": the fixture raises no error";
  }
}

// Columns fetched late (FetchLate, after a move that left them out) hold
// what a move reading them stores, and moves raise the same errors: over
// junk numbers in late columns, a text too wide to be late (wide.dbf) and a
// table whose texts are converted, which keeps its texts out of the late
// columns but not its numbers.
TEST(MeterReadingSetTest, LateColumnsHoldWhatAReadOfThemHolds) {
  TempDir dir;
  std::string junk;
  testing_support::WriteFileBytes(junk, JunkNumbers(dir, &junk));
  TempDir utf8_dir;
  const std::string utf8 = CopyTable(utf8_dir, "rows.dbf");
  testing_support::WriteFileBytes(utf8_dir.File("rows.cpg"), "UTF-8");

  struct Case {
    std::string path;
    bool texts_late;  // CONS_NAME, MEAS_BOX
  };
  const Case cases[] = {
      {CopyTable(dir, "wide.dbf"), false},  // MEAS_BOX is late, CONS_NAME not
      {junk, true},
      {utf8, false},
  };
  for (const Case& c : cases) {
    auto walk = [&](bool late) {
      FakePlatform platform;
      MeterReadingSet set(&platform);
      set.SetTableName(c.path);
      std::vector<std::string> steps;
      ColumnMask late_columns = 0;
      auto step = [&](const std::function<void()>& move) {
        std::string s;
        try {
          move();
          s = "ok";
        } catch (const DatabaseError& e) {
          s = std::to_string(e.returnCode()) + " " + e.errorText();
        }
        if (!set.IsOpen() || set.IsEOF()) return steps.push_back(s + " end");
        if (late_columns != 0) set.FetchLate(late_columns);
        steps.push_back(s + " " + set.CONS_NO + "|" + set.CONS_NAME + "|" + set.MEAS_BOX +
                        "|" + std::to_string(set.LAST_READ) + "|" +
                        std::to_string(set.MR_SN) + "|" + std::to_string(set.LAST_PQ));
      };
      step([&] { set.Open(); });
      if (late && set.IsOpen()) {
        const ColumnMask wanted = set.Columns({&set.CONS_NAME, &set.MEAS_BOX},
                                              {&set.LAST_READ, &set.MR_SN, &set.LAST_PQ});
        late_columns = set.LateColumns(wanted);
        const ColumnMask texts = set.Columns({&set.CONS_NAME, &set.MEAS_BOX}, {});
        const ColumnMask box = set.Columns({&set.MEAS_BOX}, {});
        EXPECT_EQ(late_columns & ~texts, wanted & ~texts) << c.path;  // numbers: always
        EXPECT_EQ(late_columns & texts,
                  c.texts_late ? texts : (c.path == utf8 ? ColumnMask{0} : box))
            << c.path;
        set.SetReadColumns(set.Columns({&set.CONS_NO}, {}) | (wanted & ~late_columns));
        step([&] { set.MoveFirst(); });
      } else {
        step([&] { set.MoveFirst(); });
      }
      while (set.IsOpen() && !set.IsEOF()) step([&] { set.MoveNext(); });
      return steps;
    };
    EXPECT_EQ(walk(true), walk(false)) << c.path;
  }
}

// A text value ends at its first NUL byte, and its trailing pad (spaces or
// NULs) is not part of it; leading blanks are. Both backends hand the
// program the same member.
TEST(MeterReadingSetTest, TextEndsAtItsFirstNulWithoutItsPad) {
  struct Case {
    std::string field;  // MEAS_BOX, C(16): padded with spaces
    std::string value;
  };
  const Case cases[] = {
      {" 010", " 010"},
      {std::string("123\0XY", 6), "123"},
      {std::string("12 \0XY", 6), "12"},
      {std::string("  B\0X", 5) + std::string(11, '\0'), "  B"},
      {std::string("\0ABC", 4), ""},
      {std::string(16, '\0'), ""},
      {"", ""},
      {"\xd5\xc5 \xce\xb0", "\xd5\xc5 \xce\xb0"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    TempDir dir;
    std::string path = CopyTable(dir, "rows.dbf");
    std::string bytes = testing_support::ReadFileBytes(path);
    testing_support::PatchField(&bytes, 0, "MEAS_BOX", c.field + std::string(16 - c.field.size(), ' '));
    testing_support::WriteFileBytes(path, bytes);
    MeterReadingSet set(&platform);
    set.SetTableName(path);
    set.Open();
    EXPECT_EQ(set.MEAS_BOX, c.value) << testing::PrintToString(c.field);
  }
}

// The rows of rows.dbf as every header variant holds them.
class VariantTest : public testing::TestWithParam<const char*> {};

TEST_P(VariantTest, ReadsRowsInTableOrder) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, GetParam()));
  set.SetDataSource("tesmer");
  ASSERT_TRUE(set.Open());
  ASSERT_FALSE(set.IsEOF());
  EXPECT_EQ(set.CONS_NO, "0100000001");
  EXPECT_EQ(set.CONS_NAME, kName1Gbk);
  EXPECT_EQ(set.SECT_NO, "S01");
  EXPECT_EQ(set.READ_TYPE, "11");
  EXPECT_EQ(set.DATA_ID, 1234567890.0);
  EXPECT_EQ(set.LAST_READ, 1234.56);
  EXPECT_EQ(set.THIS_READ, -0.5);
  EXPECT_EQ(set.T_PRC, 0.4883);
  EXPECT_EQ(set.T_OWE, 98765432.1);
  EXPECT_EQ(set.MR_DIGIT, 6.5);
  EXPECT_EQ(set.AUTO_READ, 1.0);
  EXPECT_EQ(set.COMM_PROT, "COM1");

  set.MoveNext();
  EXPECT_EQ(set.CONS_NO, "0100000002");
  EXPECT_EQ(set.CONS_NAME, "");
  EXPECT_EQ(set.READ_TYPE, "");
  EXPECT_EQ(set.LAST_READ, kNullNumber);
  EXPECT_EQ(set.THIS_READ, kNullNumber);
  EXPECT_EQ(set.T_OWE, kNullNumber);
  EXPECT_EQ(set.DATA_ID, 2.0);

  set.MoveNext();  // record 3 is deleted
  EXPECT_EQ(set.CONS_NO, "0100000004");
  EXPECT_EQ(set.LAST_READ, 0.01);
  EXPECT_EQ(set.THIS_READ, 99999999.99);
  set.MoveNext();
  EXPECT_TRUE(set.IsEOF());
  set.MoveFirst();
  EXPECT_EQ(set.CONS_NO, "0100000001");
  set.Close();
  EXPECT_EQ(platform.open_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, VariantTest,
                         testing::Values("rows.dbf", "v83.dbf", "v8b.dbf",
                                         "vf5.dbf", "v30.dbf", "v31.dbf"));

TEST(MeterReadingSetTest, FoxProKindsReadAsTheirValues) {
  FakePlatform platform;
  TempDir dir;
  MeterReadingSet set(&platform);
  set.SetTableName(CopyTable(dir, "kinds.dbf"));
  set.Open();
  EXPECT_EQ(set.DATA_ID, -7.0);          // I
  EXPECT_EQ(set.MR_SN, 12.75);           // Y
  EXPECT_EQ(set.LAST_READ, 0.1);         // B
  EXPECT_EQ(set.THIS_READ, 2.5);         // F
  EXPECT_EQ(set.THIS_YMD, "20240309");   // D as text
  EXPECT_EQ(set.AMR_FLAG, "T");          // L as text
  EXPECT_EQ(set.READ_TYPE, "13");        // N as text
  set.MoveNext();
  EXPECT_EQ(set.DATA_ID, 123456789.0);
  EXPECT_EQ(set.MR_SN, -1.5);
  EXPECT_EQ(set.LAST_READ, 1e300);
  EXPECT_EQ(set.THIS_READ, kNullNumber);
  EXPECT_EQ(set.THIS_YMD, "");
  EXPECT_EQ(set.AMR_FLAG, "F");
  EXPECT_EQ(set.READ_TYPE, "");
}

TEST(MeterReadingSetTest, DestructorClosesOpenSet) {
  FakePlatform platform;
  TempDir dir;
  {
    MeterReadingSet set(&platform);
    set.SetTableName(CopyTable(dir, "rows.dbf"));
    set.Open();
    set.Edit();
    EXPECT_EQ(platform.open_files(), 1);
  }
  EXPECT_EQ(platform.open_files(), 0);
}

}  // namespace
}  // namespace ravelink
