// The transfer to the handheld: the USB-only test, the version check, the
// work files and the table copy, the four verified downloads in order, and
// the PC work files each outcome leaves behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "download/download_transfer.h"
#include "download/download_world.h"
#include "handheld/handheld_files.h"
#include "messages/messages.h"
#include "table/meter_reading_set.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<std::string> kAllFour = {"DataBase.dbf", "index.dat", "kdata.dat",
                                           "tqdat.dat"};

// Two consumers in one section.
std::vector<DbfRow> TwoConsumers() {
  return {MeterRow("1001", "0101", "11", 12.5), MeterRow("1001", "0101", "13", 7),
          MeterRow("1002", "0101", "11", 3)};
}

struct TransferWorld : DownloadWorld {
  TransferWorld() { WriteTable(TwoConsumers()); }
  std::vector<std::string> DevCopies() const {
    std::vector<std::string> names;
    for (const HandheldCall& c : handheld.calls())
      if (c.op == HandheldOp::kPCFileCopyToDev) names.push_back(c.dev_name);
    return names;
  }
  // The PC file each copy to the handheld was made from, by handheld name.
  std::string SourceOf(const std::string& dev_name) const {
    for (const HandheldCall& c : handheld.calls())
      if (c.op == HandheldOp::kPCFileCopyToDev && c.dev_name == dev_name) return c.pc_path;
    return "<none>";
  }
  // Runs the job, then the transfer with the table file failing to open.
  int32_t RunWithUnreadableTable() {
    MeterReadingSet set(&platform, settings.table_access);
    set.SetTableName(table);
    DownloadWork work;
    if (!RunDownloadJob(&platform, &set, &work)) return -1;
    platform.FailNth(Op::kOpen, 1, "table.dbf");
    HandheldFiles files(&platform, settings.support_telephone);
    const int32_t result = TransferToHandheld(&platform, &files, 'V', table, work);
    platform.ClearFailures();
    return result;
  }
  // Runs the job, then the transfer as for a table that lives only in a data
  // source: no file at the table path, so the handheld's copy is written
  // from the rows of the job's set (here read from the table file).
  int32_t RunFromRows() {
    MeterReadingSet set(&platform, settings.table_access);
    set.SetTableName(table);
    DownloadWork work;
    if (!RunDownloadJob(&platform, &set, &work)) return -1;
    HandheldFiles files(&platform, settings.support_telephone);
    return TransferToHandheld(&platform, &files, 'V', dir.File("in_a_data_source.dbf"), work,
                              &set);
  }
  // Puts `text` right-aligned into number field `name` of record `index`,
  // as written (WriteDbf would normalise it to the field's decimals).
  void PatchNumber(size_t index, const std::string& name, const std::string& text) {
    const DbfLayout layout = LayoutOf(MeterColumns());
    const auto [offset, width] = layout.fields.at(name);
    std::string bytes = ReadFileBytes(table);
    bytes.replace(layout.header_length + index * layout.record_length + offset, width,
                  std::string(width - text.size(), ' ') + text);
    WriteFileBytes(table, bytes);
  }
};

TEST(TransferTest, SuccessPutsTheFourFilesOnTheHandheldInOrderAndLeavesNoWorkFile) {
  TransferWorld world;
  const ExpectedFiles expected = ReferenceFiles(world.table);
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(world.DevCopies(),
            (std::vector<std::string>{"kdata.dat", "index.dat", "tqdat.dat", "DataBase.dbf"}));
  EXPECT_EQ(world.Dev("kdata.dat").size(), 1238u);
  EXPECT_EQ(world.Dev("tqdat.dat").size(), 31u);
  EXPECT_EQ(Difference(world.Dev("kdata.dat"), expected.kdata), "");
  EXPECT_EQ(Difference(world.Dev("index.dat"), expected.index), "");
  EXPECT_EQ(Difference(world.Dev("tqdat.dat"), expected.tqdat), "");
  EXPECT_EQ(Difference(world.Dev("DataBase.dbf"), ReadFileBytes(world.table)), "");
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(TransferTest, TheTableGoesToTheHandheldStraightFromItsFile) {
  TransferWorld world;
  const std::string table_bytes = ReadFileBytes(world.table);
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.SourceOf("DataBase.dbf"), world.table);
  EXPECT_EQ(world.SourceOf("kdata.dat"), world.platform.WorkFilePath("c:\\kdata.dat"));
  // The table itself is neither changed nor removed.
  EXPECT_EQ(Difference(ReadFileBytes(world.table), table_bytes), "");
}

TEST(TransferTest, OldFilesOnTheHandheldAreReplaced) {
  TransferWorld world;
  for (const char* name : {"KDATA.DAT", " index.dat", "tqdat.dat", "DataBase.dbf"})
    world.handheld.AddFile(name, "old");
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDelDevFile), 4);
  EXPECT_EQ(world.platform.sleeps(), (std::vector<uint32_t>{500, 500, 500, 500}));
  EXPECT_EQ(world.Dev("kdata.dat").size(), 1238u);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(TransferTest, TheTableCopyIsAcceptedWhateverLengthTheHandheldReports) {
  TransferWorld world;
  world.handheld.ReportLengthFor("DataBase.dbf", 1);
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
}

TEST(TransferTest, AnyModeWhoseLowByteIsVTakesTheUsbLink) {
  for (int32_t mode : {86, 342, 0x7F000056}) {
    TransferWorld world;
    EXPECT_EQ(world.Run(mode), 1) << mode;
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  }
}

TEST(TransferTest, OtherModesAreRefusedAfterTheIndexIsBuiltWithoutContactingTheHandheld) {
  for (int32_t mode : {118, 2, 0, 0x5600}) {
    TransferWorld world;
    EXPECT_EQ(world.Run(mode), 0) << mode;
    EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgUseUsb});
    EXPECT_EQ(world.platform.library_loads(), 0);
    EXPECT_TRUE(world.handheld.calls().empty());
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
  }
}

struct VersionCase {
  const char* name;
  std::string banben;  // empty: the handheld has none
  std::vector<std::string> messages;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionFailureTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionFailureTest, EndsTheDownloadWithTheIndexLeft) {
  TransferWorld world;
  world.handheld.files().clear();
  if (!GetParam().banben.empty()) world.handheld.AddFile("banben.dat", GetParam().banben);
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(), GetParam().messages);
  EXPECT_EQ(world.CopiesToDev(), 0);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionFailureTest,
    ::testing::Values(
        VersionCase{"WrongVersion", std::string("K1.761\0", 7), {kMsgVersionWrong}},
        VersionCase{"TooShort", "K1.760", {kMsgVersionFileLengthWrong}},
        VersionCase{"Missing",
                    "",
                    {std::string(kMsgNoVersionFilePrefix) + "0571-87654321" +
                     kMsgNoVersionFileSuffix}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferTest, ALibraryThatCannotBeLoadedEndsTheDownload) {
  TransferWorld world;
  world.platform.FailAlways(Op::kLoad);
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgLoadH7720Failed});
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"});
}

TEST(TransferTest, AWorkFileThatCannotBeWrittenIsReportedAndRemoved) {
  for (const char* name : {"kdata.dat", "tqdat.dat"}) {
    for (Op op : {Op::kCreate, Op::kWrite, Op::kClose}) {
      TransferWorld world;
      world.platform.FailNth(op, 1, name);
      EXPECT_EQ(world.Run(), 0) << name;
      const std::string path = world.platform.WorkFilePath(std::string("c:\\") + name);
      EXPECT_EQ(world.messages(), std::vector<std::string>{
                                      FormatText(kMsgWriteWorkFileFailedFormat, path.c_str())})
          << name;
      EXPECT_EQ(world.CopiesToDev(), 0);
      EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"index.dat"}) << name;
    }
  }
}

TEST(TransferTest, AnUnreadableTableFileLeavesTheThreeWorkFilesAndSendsNothing) {
  TransferWorld world;
  WriteFileBytes(world.platform.WorkFilePath("C:\\DataBase.dbf"), "stale copy");
  EXPECT_EQ(world.RunWithUnreadableTable(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgCopyFileFailed});
  // The version check has run; nothing has been sent.
  EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 1);
  EXPECT_EQ(world.CopiesToDev(), 0);
  EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"index.dat", "kdata.dat", "tqdat.dat"}));
}

TEST(TransferTest, ACopyWrittenFromTheRowsRoundsANumberToTheDecimalsItsFieldHolds) {
  TransferWorld world;
  world.PatchNumber(2, "SETTLE_PQ", "1.2345678E-9");  // 16 decimals
  EXPECT_EQ(world.RunFromRows(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  const std::string copy = world.dir.File("copy.dbf");
  WriteFileBytes(copy, world.Dev("DataBase.dbf"));
  MeterReadingSet set(&world.platform);
  set.SetTableName(copy);
  std::vector<double> settled;
  set.Open();
  for (; !set.IsEOF(); set.MoveNext()) settled.push_back(set.SETTLE_PQ);
  set.Close();
  EXPECT_EQ(settled, (std::vector<double>{kNullNumber, kNullNumber, 0.000000001234568}));
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(TransferTest, ANumberNoDbaseFieldHoldsIsReportedByColumnRowAndValue) {
  TransferWorld world;
  world.PatchNumber(2, "SETTLE_PQ", "1E+25");
  EXPECT_EQ(world.RunFromRows(), 0);
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(
                kMsgDatabaseReadFailed,
                "Column SETTLE_PQ of row 3 (CONS_NO 1002) holds 1e+25, which no dBase number "
                "field holds.",
                -1)});
  EXPECT_EQ(world.CopiesToDev(), 0);
  EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"index.dat", "kdata.dat", "tqdat.dat"}));
}

TEST(TransferTest, ACopyFromTheRowsThatCannotBeWrittenIsReportedWithItsPath) {
  TransferWorld world;
  world.platform.FailNth(Op::kCreate, 2, "DataBase.dbf");  // the spool beside it is made first
  EXPECT_EQ(world.RunFromRows(), 0);
  const std::string path = world.platform.WorkFilePath("C:\\DataBase.dbf");
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgWriteWorkFileFailedFormat, path.c_str())});
  EXPECT_EQ(world.CopiesToDev(), 0);
  EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"index.dat", "kdata.dat", "tqdat.dat"}));
}

TEST(TransferTest, AWrongLengthForTheIndexRemovesAllFourWorkFiles) {
  TransferWorld world;
  const ExpectedFiles expected = ReferenceFiles(world.table);
  world.handheld.ReportLengthFor("index.dat", static_cast<uint32_t>(expected.index.size() + 1));
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgLengthCheckFailedFormat, "index.dat")});
  EXPECT_EQ(Difference(world.Dev("kdata.dat"), expected.kdata), "");
  EXPECT_EQ(world.Dev("tqdat.dat"), "<missing>");
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(TransferTest, AFailedDownloadKeepsTheEarlierOnesAndRemovesEveryWorkFile) {
  const char* order[] = {"kdata.dat", "index.dat", "tqdat.dat", "DataBase.dbf"};
  for (int k = 1; k <= 4; ++k) {
    TransferWorld world;
    world.handheld.Fail(HandheldOp::kPCFileCopyToDev, k);
    EXPECT_EQ(world.Run(), 0) << k;
    EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgDownloadToDevFailed}) << k;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(world.Dev(order[i]) != "<missing>", i < k - 1) << k << " " << order[i];
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{}) << k;
  }
}

TEST(TransferTest, ALaterDownloadReplacesWhatAFailedOneLeftBehind) {
  TransferWorld world;
  EXPECT_EQ(world.RunWithUnreadableTable(), 0);
  world.platform.ClearMessages();
  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
