// Numbers against the width of their fields in kdata.dat, through the
// download export: for each formatted number of the record, a value that
// just fits (the whole download byte for byte as the independent encoder
// builds it, and the field's own bytes) and one that does not. A value that
// does not fit is its row's database error: Abort ends the download with
// only the index header on disk and nothing on the handheld; Retry and
// Ignore go on with the row the set holds, which is the failing row again,
// so the pass handles no row after it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "download/download_world.h"
#include "formats/consumer_record.h"
#include "formats/section_index.h"
#include "messages/messages.h"

namespace ravelink {
namespace testing_support {
namespace {

namespace cr = consumer_record;
namespace si = section_index;

// The meter columns with number fields wide enough for every value here.
std::vector<DbfColumn> WideColumns() {
  std::vector<DbfColumn> columns = MeterColumns();
  for (DbfColumn& c : columns) {
    if (c.type == 'N') c.width = 24;
  }
  return columns;
}

// Consumer 1001 (row 0), consumer 1002 (rows 1 and 2), consumer 1003
// (row 3). The values under test go into consumer 1002, ordinal 1.
std::vector<DbfRow> BaseRows() {
  return {MeterRow("1001", "0101", "11", 10), MeterRow("1002", "0101", "11", 20),
          MeterRow("1002", "0101", "13", 30), MeterRow("1003", "0102", "11", 40)};
}
constexpr size_t kOrdinal = 1;

struct Cell {
  size_t row;
  const char* column;
  std::string value;
};

struct WideCase {
  const char* name;
  size_t row;              // the row holding the value under test
  const char* column;      // its column
  std::vector<Cell> also;  // other cells of the table for this case
  std::string fits;        // a value that just fits
  cr::Span field;          // where it lands in consumer 1002's record
  std::string stored;      // the field's bytes there, before NUL padding
  std::string wide;        // a value that does not fit
  std::string refused;     // the encoder's refusal: "row column[ total]"
  std::string message;     // the error's text
};
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

const char kTail[] = " characters of its field in kdata.dat; the row was not used.";

std::vector<WideCase> Cases() {
  const std::string first = "the row of CONS_NO 1002 (READ_TYPE 11) holds ";
  const std::vector<Cell> untyped = {{1, "READ_TYPE", "12"}, {2, "READ_TYPE", "12"}};
  return {
      {"MR_DIGIT",
       1,
       "MR_DIGIT",
       {},
       "9999.0",
       cr::kMR_DIGIT,
       "9999",
       "10000.0",
       "1 MR_DIGIT",
       "Column MR_DIGIT of " + first + "10000.0, wider than the 4" + kTail},
      {"T_FACTOR",
       1,
       "T_FACTOR",
       {},
       "9999999999",
       cr::kT_FACTOR,
       "9999999999",
       "10000000000",
       "1 T_FACTOR",
       "Column T_FACTOR of " + first + "10000000000, wider than the 10" + kTail},
      {"AVG_PQ",
       1,
       "AVG_PQ",
       {},
       "999999999999",
       cr::kAVG_PQ,
       "999999999999",
       "1000000000000",
       "1 AVG_PQ",
       "Column AVG_PQ of " + first + "1000000000000, wider than the 12" + kTail},
      // The sign takes one of the characters.
      {"LAST_PQ",
       1,
       "LAST_PQ",
       {},
       "-99999999999",
       cr::kLAST_PQ,
       "-99999999999",
       "-100000000000",
       "1 LAST_PQ",
       "Column LAST_PQ of " + first + "-100000000000, wider than the 12" + kTail},
      {"REMAIN_PQ",
       1,
       "REMAIN_PQ",
       {},
       "999999999999",
       cr::kREMAIN_PQ,
       "999999999999",
       "9999999999999",
       "1 REMAIN_PQ",
       "Column REMAIN_PQ of " + first + "9999999999999, wider than the 12" + kTail},
      {"ADJ_PQ",
       1,
       "ADJ_PQ",
       {},
       "-99999999999",
       cr::kADJ_PQ,
       "-99999999999",
       "-999999999999",
       "1 ADJ_PQ",
       "Column ADJ_PQ of " + first + "-999999999999, wider than the 12" + kTail},
      // The four decimals are cut off: the layout's fixed width.
      {"T_PRC",
       1,
       "T_PRC",
       {},
       "9999999999.9999",
       cr::kT_PRC,
       "9999999999",
       "10000000000.0000",
       "1 T_PRC",
       "Column T_PRC of " + first + "10000000000.0000, wider than the 10" + kTail},
      {"ALARM_FLU",
       1,
       "ALARM_FLU",
       {},
       "1234567890.12",
       cr::kALARM_FLU,
       "1234567890",
       "12345678901.00",
       "1 ALARM_FLU",
       "Column ALARM_FLU of " + first + "12345678901.00, wider than the 10" + kTail},
      // No row of the consumer has a reading type: T_OWE keeps the first
      // row's own value.
      {"T_OWE", 1, "T_OWE", untyped, "999999999999.99", cr::kT_OWE, "999999999999",
       "1000000000000000.00", "1 T_OWE",
       "Column T_OWE of the row of CONS_NO 1002 (READ_TYPE 12) holds 1000000000000000.00, "
       "wider than the 12" +
           std::string(kTail)},
      // The second row is of reading type 13.
      {"LAST_READ",
       2,
       "LAST_READ",
       {},
       "999999999.99",
       cr::kLAST_READ_13,
       "999999999",
       "123456789012345678.00",
       "2 LAST_READ",
       "Column LAST_READ of the row of CONS_NO 1002 (READ_TYPE 13) holds "
       "123456789012345680.00, wider than the 9" +
           std::string(kTail)},
      // Each row's T_OWE fits; their sum is what T_OWE holds.
      {"T_OWE_SUM",
       2,
       "T_OWE",
       {{1, "T_OWE", "600000000000.00"}},
       "399999999999.00",
       cr::kT_OWE,
       "999999999999",
       "400000000000.00",
       "2 T_OWE total",
       "The sum of column T_OWE over the consumer's rows up to the row of CONS_NO 1002 "
       "(READ_TYPE 13) is 1000000000000.00, wider than the 12" +
           std::string(kTail)},
  };
}

std::vector<DbfRow> Rows(const WideCase& c, const std::string& value) {
  std::vector<DbfRow> rows = BaseRows();
  for (const Cell& cell : c.also) rows[cell.row][cell.column] = cell.value;
  rows[c.row][c.column] = value;
  return rows;
}

// What the independent encoder makes of `table`: its refusal ("row
// column[ total]", empty when it has none), or the files of a building
// pass that handled the first `handled` rows (all rows when negative).
struct Encoded {
  std::string refused;
  ExpectedFiles files;
};
Encoded Encode(const std::string& table, int handled = -1) {
  TempDir out;
  std::string command = std::string(RAVELINK_PYTHON) + " " + RAVELINK_FIXTURES_DIR +
                        "/download/expected_work_files.py " + table + " " + out.path();
  if (handled >= 0) command += " " + std::to_string(handled);
  EXPECT_EQ(RunCommand(command), 0);
  std::string refused = ReadFileBytes(out.File("refused.txt"));
  if (!refused.empty() && refused.back() == '\n') refused.pop_back();
  return {refused,
          {ReadFileBytes(out.File("kdata.dat")), ReadFileBytes(out.File("index.dat")),
           ReadFileBytes(out.File("tqdat.dat"))}};
}

void ExpectHandheldHas(const DownloadWorld& world, const ExpectedFiles& expected) {
  ASSERT_FALSE(expected.kdata.empty());
  EXPECT_EQ(Difference(world.Dev("kdata.dat"), expected.kdata), "");
  EXPECT_EQ(Difference(world.Dev("index.dat"), expected.index), "");
  EXPECT_EQ(Difference(world.Dev("tqdat.dat"), expected.tqdat), "");
  EXPECT_EQ(Difference(world.Dev("DataBase.dbf"), ReadFileBytes(world.table)), "");
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

class WideNumberTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideNumberTest, AValueThatJustFitsIsDownloadedWhole) {
  const WideCase& c = GetParam();
  DownloadWorld world;
  WriteDbf(world.table, WideColumns(), Rows(c, c.fits));
  const Encoded encoded = Encode(world.table);
  ASSERT_EQ(encoded.refused, "");

  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  ExpectHandheldHas(world, encoded.files);
  const std::string kdata = world.Dev("kdata.dat");
  ASSERT_EQ(kdata.size(), 3 * cr::kRecordSize);
  const size_t at = kOrdinal * cr::kRecordSize + c.field.offset;
  std::string stored = c.stored;
  stored.resize(c.field.length, '\0');
  EXPECT_EQ(kdata.substr(at, c.field.length), stored);
  EXPECT_EQ(kdata[at + c.field.length], '\0');  // the zero byte after the field
}

TEST_P(WideNumberTest, AValueThatDoesNotFitIsItsRowsErrorAndAbortWritesNothing) {
  const WideCase& c = GetParam();
  DownloadWorld world;
  WriteDbf(world.table, WideColumns(), Rows(c, c.wide));
  EXPECT_EQ(Encode(world.table).refused, c.refused);
  world.platform.ScriptAnswers({Answer::kAbort});

  EXPECT_EQ(world.Run(), 0);
  ASSERT_EQ(world.platform.messages().size(), 1u);
  EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kAbortRetryIgnore);
  EXPECT_EQ(world.messages()[0], FormatText(kMsgDatabaseErrorReport, c.message.c_str(), -1));
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
  const auto header = si::BuildHeader(3);
  EXPECT_EQ(world.WorkFile("c:\\index.dat"), std::string(header.begin(), header.end()));
  EXPECT_TRUE(world.handheld.calls().empty());
}

TEST_P(WideNumberTest, RetryAndIgnoreAskAgainForTheSameRowUntilThePassEnds) {
  const WideCase& c = GetParam();
  const std::vector<DbfRow> rows = Rows(c, c.wide);
  // The pass makes one iteration per row; from the failing row on each one
  // handles that row again and asks again.
  const size_t asked = rows.size() - c.row;
  for (Answer answer : {Answer::kRetry, Answer::kIgnore}) {
    DownloadWorld world;
    WriteDbf(world.table, WideColumns(), rows);
    const Encoded handled = Encode(world.table, static_cast<int>(c.row));
    world.platform.ScriptAnswers(std::vector<Answer>(asked, answer));

    EXPECT_EQ(world.Run(), 1);
    ASSERT_EQ(world.platform.messages().size(), asked);
    for (const RecordedMessage& m : world.platform.messages()) {
      EXPECT_EQ(m.kind, MessageKind::kAbortRetryIgnore);
      EXPECT_EQ(m.text, FormatText(kMsgDatabaseErrorReport, c.message.c_str(), -1));
    }
    ExpectHandheldHas(world, handled.files);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, WideNumberTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A NULL goes in as the text of the pseudo-null cut to its field, and so
// does an owed-amount total that a NULL went into: neither is a value that
// loses digits.
TEST(WideNumberNullTest, NullsAndTotalsOfNullsGoInAsTheirTextCut) {
  std::vector<DbfRow> rows = BaseRows();
  for (const char* column : {"MR_DIGIT", "T_FACTOR", "AVG_PQ", "LAST_PQ", "REMAIN_PQ", "ADJ_PQ",
                             "T_PRC", "ALARM_FLU", "T_OWE"}) {
    rows[1].erase(column);
  }
  rows[2].erase("T_OWE");
  rows[2].erase("LAST_READ");
  DownloadWorld world;
  WriteDbf(world.table, WideColumns(), rows);
  const Encoded encoded = Encode(world.table);
  ASSERT_EQ(encoded.refused, "");

  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  ExpectHandheldHas(world, encoded.files);
  const std::string record =
      world.Dev("kdata.dat").substr(kOrdinal * cr::kRecordSize, cr::kRecordSize);
  auto field = [&](cr::Span span) { return record.substr(span.offset, span.length); };
  EXPECT_EQ(field(cr::kMR_DIGIT), "-912");
  EXPECT_EQ(field(cr::kT_PRC), "-912300000");
  EXPECT_EQ(field(cr::kLAST_READ_13), std::string("-91230000\0", 10));
  // Two NULLs: the total is twice the pseudo-null.
  EXPECT_EQ(field(cr::kT_OWE), "-18246000000");
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
