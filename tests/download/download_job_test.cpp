// Whole downloads of small tables, compared byte for byte with the work
// files of an independent encoder; the table's limits; database errors in
// both passes; the work-file and memory failures of the job.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "download/download_world.h"
#include "formats/section_index.h"
#include "messages/messages.h"

namespace ravelink {
namespace testing_support {
namespace {

namespace si = section_index;

const std::string kOther = "\xc6\xe4\xcb\xfc";  // 其它
const std::string kWang = "\xcd\xf5\xd0\xa1\xc3\xf7";  // 王小明

struct WholeCase {
  const char* name;
  std::vector<DbfRow> rows;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

std::vector<WholeCase> WholeCases() {
  const std::string long_a = std::string(30, 'A') + "X1234";
  const std::string long_b = std::string(30, 'A') + "Y1234";
  return {
      {"OneRow", {MeterRow("1001", "0101", "11", 1234.5)}},
      {"OneConsumerOverSeveralRows",
       // Fixed fields come from the first row, slots from every row; a
       // second row of type 11 overwrites the slot and adds to T_OWE.
       {MeterRow("1001", "0101", "11", 1234.5),
        With(MeterRow("1001", "0999", "13", 200), "CONS_NAME", "other name"),
        MeterRow("1001", "0101", "31", 15.75), MeterRow("1001", "0101", "12", 7),
        With(MeterRow("1001", "0101", "11", 1300), "T_OWE", "1.50")}},
      {"SplitRunsOfOneConsumer",
       {MeterRow("1001", "0101", "11", 1), MeterRow("1001", "0101", "13", 2),
        MeterRow("1002", "0101", "11", 3), MeterRow("1001", "0101", "14", 4)}},
      {"EmptyAndLiteralOtherSections",
       {MeterRow("1001", "", "11", 1), MeterRow("1002", kOther, "11", 2),
        MeterRow("1003", "   ", "11", 3), MeterRow("1004", "0101", "11", 4),
        MeterRow("1005", "", "21", 5)}},
      {"LongSectionsSharingTheirFirst30Bytes",
       {MeterRow("1001", long_a, "11", 1), MeterRow("1002", long_b, "11", 2),
        MeterRow("1003", long_a, "11", 3)}},
      {"NamesTakenBeforeTrimmingAndAnEmptyFirstConsNo",
       {With(MeterRow("", "0102", "11", 1), "CONS_NAME", "  " + kWang),
        With(MeterRow("1002", "0101", "11", 88), "CONS_NAME", ""),
        With(MeterRow("1003", "0101", "11", 9), "CONS_NAME", std::string(24, 'N'))}},
      {"MadeNoRulesAndSpacedReadTypes",
       {With(MeterRow("1001", "0101", " 14 ", 9999.99), "MADE_NO", "A12B34"),
        With(MeterRow(" 1002 ", "0102", "21", 5), "MADE_NO", "12\xa3\xad" "345"),
        With(MeterRow("1003", " 0101", "xx", 5), "MADE_NO", "\xa3\xad" "123")}},
  };
}

class WholeDownloadTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeDownloadTest, HandheldReceivesTheEncodersFiles) {
  DownloadWorld world;
  world.WriteTable(GetParam().rows);
  const ExpectedFiles expected = ReferenceFiles(world.table);
  ASSERT_FALSE(expected.kdata.empty());

  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(Difference(world.Dev("kdata.dat"), expected.kdata), "");
  EXPECT_EQ(Difference(world.Dev("index.dat"), expected.index), "");
  EXPECT_EQ(Difference(world.Dev("tqdat.dat"), expected.tqdat), "");
  EXPECT_EQ(Difference(world.Dev("DataBase.dbf"), ReadFileBytes(world.table)), "");
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Tables, WholeDownloadTest, ::testing::ValuesIn(WholeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// n consumers of one row each, `per_section` consumers to a section.
std::vector<DbfRow> Consumers(int n, int per_section) {
  std::vector<DbfRow> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i)
    rows.push_back(MeterRow(std::to_string(100000 + i), "S" + std::to_string(i / per_section),
                            "11", i));
  return rows;
}

TEST(DownloadLimitsTest, NineThousandNineHundredNinetyNineConsumersAreDownloaded) {
  DownloadWorld world;
  world.WriteTable(Consumers(9999, 3000));
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  const std::string kdata = world.Dev("kdata.dat");
  EXPECT_EQ(kdata.size(), 9999u * 619);
  EXPECT_EQ(kdata.substr(9998 * 619, 7), std::string("109998\0", 7));
  const std::string index = world.Dev("index.dat");
  EXPECT_EQ(index.substr(3, 2), "\x0f\x27");
  si::ParsedIndex parsed;
  ASSERT_EQ(si::ParseIndex(reinterpret_cast<const uint8_t*>(index.data()), index.size(), &parsed),
            si::IndexError::kNone);
  ASSERT_EQ(parsed.sections.size(), 4u);
  EXPECT_EQ(parsed.sections[0].size, 3000u);
  EXPECT_EQ(parsed.sections[3].size, 999u);
  EXPECT_EQ(parsed.sections[3].ordinals.back(), 9998);
  EXPECT_EQ(world.Dev("tqdat.dat").size(), 4u * 31);
}

TEST(DownloadLimitsTest, TenThousandConsumersAreRefusedBeforeTheIndexExists) {
  DownloadWorld world;
  world.WriteTable(Consumers(10000, 3000));
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgTooManyConsumers});
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  EXPECT_TRUE(world.handheld.calls().empty());
}

TEST(DownloadLimitsTest, ThreeThousandConsumersInOneSectionAreAccepted) {
  DownloadWorld world;
  std::vector<DbfRow> rows = Consumers(3000, 3000);
  rows.insert(rows.begin() + 1500, MeterRow("999", "OTHER", "11", 1));
  world.WriteTable(rows);
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  const std::string index = world.Dev("index.dat");
  si::ParsedIndex parsed;
  ASSERT_EQ(si::ParseIndex(reinterpret_cast<const uint8_t*>(index.data()), index.size(), &parsed),
            si::IndexError::kNone);
  ASSERT_EQ(parsed.sections.size(), 2u);
  EXPECT_EQ(parsed.sections[0].size, 3000u);
  EXPECT_EQ(parsed.sections[1].ordinals, std::vector<uint16_t>{1500});
}

TEST(DownloadLimitsTest, The3001stConsumerOfASectionStopsTheJobWithTheIndexHeaderOnly) {
  DownloadWorld world;
  std::vector<DbfRow> rows = Consumers(3001, 3001);
  rows.insert(rows.begin(), MeterRow("999", "OTHER", "11", 1));
  world.WriteTable(rows);
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgSectionTooLarge});
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
  const std::string index = world.WorkFile("c:\\index.dat");
  const auto header = si::BuildHeader(3002);
  EXPECT_EQ(index, std::string(header.begin(), header.end()));
  EXPECT_TRUE(world.handheld.calls().empty());
}

TEST(DownloadJobTest, EmptyTablesAreRefused) {
  for (bool all_deleted : {false, true}) {
    DownloadWorld world;
    if (all_deleted)
      world.WriteTable({MeterRow("1", "S", "11", 1), MeterRow("2", "S", "11", 1)}, {0, 1});
    else
      world.WriteTable({});
    EXPECT_EQ(world.Run(), 0);
    EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgNoRecords});
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  }
}

TEST(DownloadJobTest, ATableThatCannotBeOpenedShowsTheErrorsOwnMessage) {
  DownloadWorld world;  // no table written
  EXPECT_EQ(world.Run(), 0);
  ASSERT_EQ(world.messages().size(), 1u);
  EXPECT_NE(world.messages()[0].find(world.table), std::string::npos) << world.messages()[0];
  EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kWarning);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(DownloadJobTest, ANullTablePathIsRefused) {
  DownloadWorld world;
  EXPECT_EQ(SendDataFromDbf(&world.platform, world.settings, 'V', nullptr), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgNoTablePath});
}

// A damaged number in row `row`: the first fetch (at Open) or the counting
// pass raises; nothing is written.
TEST(DownloadJobTest, ADamagedRowIsReportedBeforeAnythingIsWritten) {
  for (size_t damaged : {size_t{0}, size_t{2}}) {
    DownloadWorld world;
    std::vector<DbfRow> rows = {MeterRow("1", "S", "11", 1), MeterRow("2", "S", "11", 2),
                                MeterRow("3", "S", "11", 3)};
    world.WriteTable(rows);
    std::string bytes = ReadFileBytes(world.table);
    const DbfLayout layout = LayoutOf(MeterColumns());
    const auto [offset, width] = layout.fields.at("LAST_READ");
    bytes.replace(layout.header_length + damaged * layout.record_length + offset, width,
                  std::string(width - 4, ' ') + "1x.5");
    WriteFileBytes(world.table, bytes);

    EXPECT_EQ(world.Run(), 0);
    ASSERT_EQ(world.messages().size(), 1u);
    const std::string text = world.messages()[0];
    EXPECT_NE(text.find("1x.5"), std::string::npos) << text;
    if (damaged > 0) {  // the counting pass: the read-failure report with the code
      EXPECT_EQ(text.rfind(std::string(kMsgDatabaseReadFailed).substr(0, 20), 0), 0u) << text;
      EXPECT_NE(text.find("-1."), std::string::npos) << text;
    }
    EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kWarning);
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
    EXPECT_TRUE(world.handheld.calls().empty());
  }
}

struct FileFailure {
  const char* name;
  Op op;
  int nth;
  bool sticky;
};
void PrintTo(const FileFailure& c, std::ostream* os) { *os << c.name; }

class IndexFailureTest : public ::testing::TestWithParam<FileFailure> {};

TEST_P(IndexFailureTest, IsReportedAndNothingReachesTheHandheld) {
  DownloadWorld world;
  world.WriteTable({MeterRow("1001", "S1", "11", 1), MeterRow("1002", "S2", "11", 2)});
  world.platform.FailNth(GetParam().op, GetParam().nth, "index.dat", GetParam().sticky);
  EXPECT_EQ(world.Run(), 0);
  const std::string path = world.platform.WorkFilePath("c:\\index.dat");
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgWriteWorkFileFailedFormat, path.c_str())});
  EXPECT_TRUE(world.handheld.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, IndexFailureTest,
    ::testing::Values(FileFailure{"Create", Op::kCreate, 1, false},
                      FileFailure{"Header", Op::kWrite, 1, false},
                      FileFailure{"ColumnArea", Op::kWrite, 2, false},
                      FileFailure{"SectionRegion", Op::kWrite, 3, true},
                      FileFailure{"Close", Op::kClose, 1, false},
                      FileFailure{"Measure", Op::kLength, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadJobTest, BuffersThatCannotBeHadAreReported) {
  for (int nth : {1, 2}) {
    DownloadWorld world;
    world.WriteTable({MeterRow("1001", "S1", "11", 1)});
    world.platform.FailNth(Op::kAllocate, nth);
    EXPECT_EQ(world.Run(), 0);
    EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgOutOfMemory});
    EXPECT_TRUE(world.handheld.calls().empty());
  }
}

// --- database errors while the building pass reads the table --------------

// Enough rows that each pass reads the table in several pieces, so a read
// of the building pass can be made to fail on its own.
std::vector<DbfRow> ManyRows() {
  std::vector<DbfRow> rows;
  for (int i = 0; i < 1200; ++i) {
    // Consumers of three rows; the types cycle so that slots and T_OWE add up.
    static const char* kTypes[] = {"11", "13", "31"};
    rows.push_back(MeterRow(std::to_string(5000 + i / 3), "S" + std::to_string(i / 600),
                            kTypes[i % 3], 100 + i));
  }
  return rows;
}

enum class Outcome { kOpenFails, kCountingFails, kMoveFirstFails, kRowReport, kNone };

// Runs the download with the nth read of the table failing once, and tells
// which report it gave.
Outcome ProbeRead(int nth, int* row_of_error = nullptr) {
  DownloadWorld world;
  world.WriteTable(ManyRows());
  world.platform.FailNth(Op::kRead, nth, "table.dbf");
  world.platform.ScriptAnswers({Answer::kAbort});
  int32_t result = world.Run();
  if (result == 1) return Outcome::kNone;
  EXPECT_EQ(world.messages().size(), 1u);
  if (world.platform.messages().empty()) return Outcome::kNone;
  const RecordedMessage& m = world.platform.messages()[0];
  if (m.kind == MessageKind::kAbortRetryIgnore) {
    if (row_of_error) {
      // "Cannot read record N of the table file."
      size_t at = m.text.find("record ");
      *row_of_error = at == std::string::npos ? -1 : std::stoi(m.text.substr(at + 7)) - 1;
    }
    return Outcome::kRowReport;
  }
  const bool index_there = PathExists(world.platform.WorkFilePath("c:\\index.dat"));
  if (m.text.rfind(std::string(kMsgDatabaseReadFailed).substr(0, 20), 0) != 0)
    return Outcome::kOpenFails;
  return index_there ? Outcome::kMoveFirstFails : Outcome::kCountingFails;
}

struct Probe {
  int nth;
  Outcome outcome;
  int row;  // for kRowReport: the row whose fetch failed
};

// The outcome of failing each read of the table from the last read of
// opening it until the building pass's first row read (computed once: the
// reads of opening are found by a binary search, since the phases come in
// order).
const std::vector<Probe>& ReadPhases() {
  static const std::vector<Probe> phases = [] {
    int lo = 1, hi = 1;
    while (ProbeRead(hi) == Outcome::kOpenFails) {
      lo = hi;
      hi *= 2;
      if (hi > 4096) return std::vector<Probe>{};
    }
    while (hi - lo > 1) {  // ProbeRead(lo) opens-fails, ProbeRead(hi) does not
      int mid = (lo + hi) / 2;
      (ProbeRead(mid) == Outcome::kOpenFails ? lo : hi) = mid;
    }
    std::vector<Probe> out{{lo, Outcome::kOpenFails, -1}};
    for (int nth = hi; nth < hi + 16; ++nth) {
      Probe p{nth, Outcome::kNone, -1};
      p.outcome = ProbeRead(nth, &p.row);
      out.push_back(p);
      if (p.outcome == Outcome::kRowReport || p.outcome == Outcome::kNone) break;
    }
    return out;
  }();
  return phases;
}

TEST(BuildingPassErrorTest, EveryFailingReadOfTheTableIsReportedInItsPlace) {
  // The reads come in order: opening, the counting pass, the building
  // pass's MoveFirst, then its rows; each failure gets its own report.
  std::vector<Outcome> seen;
  for (const Probe& p : ReadPhases())
    if (seen.empty() || seen.back() != p.outcome) seen.push_back(p.outcome);
  EXPECT_EQ(seen, (std::vector<Outcome>{Outcome::kOpenFails, Outcome::kCountingFails,
                                        Outcome::kMoveFirstFails, Outcome::kRowReport}));
}

// The first read of the building pass's rows that fails, and the row it
// failed on.
int FirstRowRead(int* row) {
  for (const Probe& p : ReadPhases()) {
    if (p.outcome == Outcome::kRowReport) {
      *row = p.row;
      return p.nth;
    }
  }
  return -1;
}

TEST(BuildingPassErrorTest, AbortEndsTheJobWithTheIndexHeaderOnly) {
  int row = 0;
  const int nth = FirstRowRead(&row);
  ASSERT_GT(nth, 0);
  DownloadWorld world;
  world.WriteTable(ManyRows());
  world.platform.FailNth(Op::kRead, nth, "table.dbf");
  world.platform.ScriptAnswers({Answer::kAbort});
  EXPECT_EQ(world.Run(), 0);
  ASSERT_EQ(world.platform.messages().size(), 1u);
  EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kAbortRetryIgnore);
  EXPECT_EQ(world.messages()[0].rfind(std::string(kMsgDatabaseErrorReport).substr(0, 30), 0),
            0u);
  EXPECT_NE(world.messages()[0].find("-1."), std::string::npos) << world.messages()[0];
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
  EXPECT_EQ(world.WorkFile("c:\\index.dat").size(), si::kHeaderSize);
  EXPECT_TRUE(world.handheld.calls().empty());
}

TEST(BuildingPassErrorTest, RetryAndIgnoreGoOnWithTheRowTheSetHolds) {
  int row = 0;
  const int nth = FirstRowRead(&row);
  ASSERT_GT(nth, 0);
  ASSERT_GT(row, 0);
  // The fetch of row `row` failed and the set stayed on the row before it,
  // with that row's values. The next iteration works on those values again
  // without moving, then the walk goes on with row `row`; the pass still
  // makes exactly as many iterations as the table has rows, so the last row
  // is not reached. The files are those of a table so arranged.
  std::vector<DbfRow> seen = ManyRows();
  seen.insert(seen.begin() + row, seen[row - 1]);
  seen.pop_back();
  DownloadWorld reference;
  reference.WriteTable(seen);
  const ExpectedFiles expected = ReferenceFiles(reference.table);

  for (Answer answer : {Answer::kRetry, Answer::kIgnore}) {
    DownloadWorld world;
    world.WriteTable(ManyRows());
    world.platform.FailNth(Op::kRead, nth, "table.dbf");
    world.platform.ScriptAnswers({answer});
    EXPECT_EQ(world.Run(), 1);
    ASSERT_EQ(world.platform.messages().size(), 1u);
    EXPECT_EQ(world.platform.messages()[0].kind, MessageKind::kAbortRetryIgnore);
    EXPECT_EQ(Difference(world.Dev("kdata.dat"), expected.kdata), "");
    EXPECT_EQ(Difference(world.Dev("index.dat"), expected.index), "");
    EXPECT_EQ(Difference(world.Dev("tqdat.dat"), expected.tqdat), "");
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
