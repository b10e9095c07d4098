// The upload's fetch: the USB path with its own version check, its copies,
// the records read whole and the table replaced; every failure with the
// files it leaves; the serial path with its one call of the link.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "upload/upload_world.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<DbfRow> kHandheldRows = {MeterRow("1001", "S", "11", 1),
                                           MeterRow("1001", "S", "13", 1),
                                           MeterRow("1002", "S", "31", 1)};
const std::vector<Results> kRecords = {ResultsFor("1001", 1), ResultsFor("1002", 2)};

// The host's table, changed since the download: the handheld's consumers,
// in the same order, with other values (the results go into it as it is).
const std::vector<DbfRow> kHostRows = {MeterRow("1001", "S", "11", 5),
                                       MeterRow("1001", "S", "13", 5),
                                       MeterRow("1002", "S", "31", 5)};

struct UsbWorld : UploadWorld {
  UsbWorld() {
    WriteTable(kHostRows);
    host_before = ReadFileBytes(table);
    PutOnHandheld(kHandheldRows, Blocks(kRecords));
  }
  std::vector<std::string> MergedLines() const {
    return {UpdatedLine(kHandheldRows[0], kRecords[0]), UpdatedLine(kHandheldRows[1], kRecords[0]),
            UpdatedLine(kHandheldRows[2], kRecords[1])};
  }
  std::string host_before;
};

TEST(UsbFetchTest, ReplacesTheTableWithTheHandheldsCopyAndMergesIntoIt) {
  for (int32_t mode : {86, 342}) {
    UsbWorld world;
    // A real round trip: the table is still the copy that was downloaded.
    world.WriteTable(kHandheldRows);
    world.host_before = ReadFileBytes(world.table);
    EXPECT_EQ(world.RunUsb(mode), 1);
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
    EXPECT_EQ(ReadBack(world.table), world.MergedLines());
    EXPECT_EQ(OtherBytesChanged(world.before, ReadFileBytes(world.table), {true, true, true}), "");
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
    EXPECT_EQ(ListDir(world.dir.path()),
              (std::vector<std::string>{"handheld_copy.dbf", "table.dbf",
                                        "table.dbf.ravelink-backup"}));
    EXPECT_EQ(ReadFileBytes(world.table + ".ravelink-backup"), world.host_before);
    EXPECT_TRUE(world.serial_calls.empty());

    std::vector<HandheldCall> copies;
    for (const HandheldCall& c : world.handheld.calls())
      if (c.op == HandheldOp::kDevFileCopyToPC) copies.push_back(c);
    ASSERT_EQ(copies.size(), 3u);
    const std::string names[] = {"banben.dat", "kdata.dat", "DataBase.dbf"};
    const std::string locals[] = {"C:\\Version.dat", "C:\\kdata.dat", "C:\\DataBase.dbf"};
    const int32_t options[] = {0, 1, 1};
    const std::string progress[] = {kMsgPreparingProgress, kMsgPreparingProgress,
                                    kMsgTableUploadProgress};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(copies[i].dev_name, names[i]);
      EXPECT_EQ(copies[i].pc_path, world.platform.WorkFilePath(locals[i]));
      EXPECT_EQ(copies[i].option, options[i]);
      EXPECT_EQ(copies[i].progress, progress[i]);
    }
  }
}

TEST(UsbFetchTest, AnEmptyRecordsFileMergesNothingAndSucceeds) {
  UsbWorld world;
  world.handheld.files()[1].bytes.clear();  // kdata.dat
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

struct VersionBytes {
  const char* name;
  std::string bytes;
  bool accepted;
};
void PrintTo(const VersionBytes& c, std::ostream* os) { *os << c.name; }

class UploadVersionTest : public ::testing::TestWithParam<VersionBytes> {};

TEST_P(UploadVersionTest, ComparesTheTextUpToItsNulWithinTheBytesRead) {
  UsbWorld world;
  world.handheld.files()[0].bytes = GetParam().bytes;
  EXPECT_EQ(world.RunUsb(), GetParam().accepted ? 1 : 0);
  if (GetParam().accepted) {
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgUploadVersionWrong});
    EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
    EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 1);
  }
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});  // Version.dat gone either way
}

INSTANTIATE_TEST_SUITE_P(
    Files, UploadVersionTest,
    ::testing::Values(
        VersionBytes{"WithNul", std::string("K1.760\0", 7), true},
        VersionBytes{"WithNulAndMore", std::string("K1.760\0garbage after it", 23), true},
        VersionBytes{"SixBytesNoNul", "K1.760", false},
        VersionBytes{"LastDigitDiffers", std::string("K1.761\0", 7), false},
        VersionBytes{"LowerCaseK", std::string("k1.760\0", 7), false},
        VersionBytes{"SpaceBeforeNul", std::string("K1.760 \0", 8), false},
        VersionBytes{"LongerWithoutNul", "K1.760K1.760K1.760K1.760", false},
        VersionBytes{"TwentyBytesThenNul", std::string("K1.760") + std::string(14, 'x') + '\0',
                     false},
        VersionBytes{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadVersionMatchesTest, NeverReadsPastTheBytesGiven) {
  // Exactly "K1.760" with nothing after it, in a buffer of its own size: no
  // NUL among the bytes read, so no match (and no read past them).
  const uint8_t six[6] = {'K', '1', '.', '7', '6', '0'};
  EXPECT_FALSE(UploadVersionMatches(six, 6));
  EXPECT_FALSE(UploadVersionMatches(six, 5));
  EXPECT_FALSE(UploadVersionMatches(six, 0));
  const uint8_t seven[7] = {'K', '1', '.', '7', '6', '0', '\0'};
  EXPECT_TRUE(UploadVersionMatches(seven, 7));
  EXPECT_FALSE(UploadVersionMatches(seven, 6));
}

struct FetchFailure {
  const char* name;
  std::function<void(UsbWorld*)> arrange;
  std::function<std::string(UsbWorld*)> message;
  std::vector<std::string> work_files;  // left in the work directory
};
void PrintTo(const FetchFailure& c, std::ostream* os) { *os << c.name; }

std::string Fixed(const char* text) { return text; }

std::vector<FetchFailure> FetchFailures() {
  auto read_failed = [](UsbWorld* w) {
    return FormatText(kMsgReadWorkFileFailedFormat,
                      w->platform.WorkFilePath("C:\\kdata.dat").c_str());
  };
  const std::vector<std::string> both = {"DataBase.dbf", "kdata.dat"};
  return {
      {"LibraryNotLoaded", [](UsbWorld* w) { w->platform.FailAlways(Op::kLoad); },
       [](UsbWorld*) { return Fixed(kMsgLoadH7720Failed); }, {}},
      {"NoDevFileCopyToPC", [](UsbWorld* w) { w->handheld.Miss(HandheldOp::kDevFileCopyToPC); },
       [](UsbWorld*) { return Fixed(kMsgLoadDevFileCopyToPcFailed); }, {}},
      {"VersionCopyFails", [](UsbWorld* w) { w->handheld.Fail(HandheldOp::kDevFileCopyToPC, 1); },
       [](UsbWorld*) { return Fixed(kMsgVerifyErrorReplug); }, {}},
      {"VersionFileCannotBeOpened",
       [](UsbWorld* w) { w->platform.FailNth(Op::kOpen, 1, "Version.dat"); },
       [](UsbWorld*) { return Fixed(kMsgReadVersionFileFailed); }, {}},
      {"VersionFileCannotBeRead",
       [](UsbWorld* w) { w->platform.FailNth(Op::kRead, 1, "Version.dat"); },
       [](UsbWorld*) { return Fixed(kMsgReadVersionFileFailed); }, {}},
      {"RecordsCopyFails", [](UsbWorld* w) { w->handheld.Fail(HandheldOp::kDevFileCopyToPC, 2); },
       [](UsbWorld*) { return Fixed(kMsgUploadCopyFailed); }, {"DataBase.dbf"}},
      {"TableCopyFails", [](UsbWorld* w) { w->handheld.Fail(HandheldOp::kDevFileCopyToPC, 3); },
       [](UsbWorld*) { return Fixed(kMsgUploadCopyFailed); }, {"kdata.dat"}},
      {"RecordsFileCannotBeOpened",
       [](UsbWorld* w) { w->platform.FailNth(Op::kOpen, 1, "kdata.dat"); }, read_failed, both},
      {"RecordsFileCannotBeMeasured",
       [](UsbWorld* w) { w->platform.FailNth(Op::kLength, 1, "kdata.dat"); }, read_failed, both},
      {"RecordsFileCannotBeRead",
       [](UsbWorld* w) { w->platform.FailNth(Op::kRead, 1, "kdata.dat"); }, read_failed, both},
      {"NoRegionForTheRecords", [](UsbWorld* w) { w->platform.FailNth(Op::kAllocate, 1); },
       [](UsbWorld*) { return Fixed(kMsgOutOfMemory); }, both},
      {"TableCannotBeReplaced", [](UsbWorld* w) { w->platform.FailNth(Op::kReplace, 1); },
       [](UsbWorld*) { return Fixed(kMsgCopyFileFailed); }, both},
  };
}

class UsbFetchFailureTest : public ::testing::TestWithParam<FetchFailure> {};

TEST_P(UsbFetchFailureTest, IsShownOnceAndLeavesTheTableAsItWas) {
  UsbWorld world;
  GetParam().arrange(&world);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{GetParam().message(&world)});
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(ListDir(world.dir.path()), (std::vector<std::string>{"handheld_copy.dbf", "table.dbf"}))
      << "a temporary file was left beside the table";
  EXPECT_EQ(world.WorkFiles(), GetParam().work_files);
}

INSTANTIATE_TEST_SUITE_P(Steps, UsbFetchFailureTest, ::testing::ValuesIn(FetchFailures()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbFetchTest, BothCopiesAreMadeWhenTheFirstFails) {
  UsbWorld world;
  world.handheld.Fail(HandheldOp::kDevFileCopyToPC, 2);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 3);
  EXPECT_EQ(world.platform.library_loads(), world.platform.library_frees());
}

// --- the serial path ---------------------------------------------------------

struct SerialWorld : UploadWorld {
  SerialWorld() {
    WriteTable(kHandheldRows);
    for (const char* f : {"C:\\kdata.dat", "C:\\DataBase.dbf", "C:\\DataBase.zip"})
      PutWorkFile(f, "left by an earlier upload");
  }
  const std::vector<std::string> left = {"DataBase.dbf", "DataBase.zip", "kdata.dat"};
};

TEST(SerialFetchTest, OneCallWithTheWholeModeAsPortMergesIntoTheTableAsItIs) {
  for (int32_t port : {1, 2, 118, 0x12345601}) {
    SerialWorld world;
    world.serial_block = Blocks(kRecords);
    EXPECT_EQ(world.RunSerial(port), 1);
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
    ASSERT_EQ(world.serial_calls.size(), 1u);
    const SerialCall& c = world.serial_calls[0];
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.speed, 115200);
    EXPECT_EQ(c.option, 2);
    EXPECT_TRUE(c.block_was_null);
    EXPECT_TRUE(c.length_was_zero);
    EXPECT_EQ(ReadBack(world.table),
              (std::vector<std::string>{UpdatedLine(kHandheldRows[0], kRecords[0]),
                                        UpdatedLine(kHandheldRows[1], kRecords[0]),
                                        UpdatedLine(kHandheldRows[2], kRecords[1])}));
    EXPECT_EQ(world.platform.library_loads(), 0);
    EXPECT_EQ(world.WorkFiles(), world.left);
  }
}

TEST(SerialFetchTest, AFailedTransferReturns0WithoutAMessage) {
  SerialWorld world;
  world.serial_result = 0;
  EXPECT_EQ(world.RunSerial(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(world.table), world.before);
  EXPECT_EQ(world.WorkFiles(), world.left);
}

TEST(SerialFetchTest, BlocksWithoutAWholeRecordChangeNothing) {
  for (size_t length : {size_t{0}, size_t{618}}) {
    SerialWorld world;
    world.serial_block = Blocks({kRecords[0]}).substr(0, length);
    EXPECT_EQ(world.RunSerial(), 1);
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(world.table), world.before);
    EXPECT_EQ(world.WorkFiles(), world.left);
  }
}

TEST(UploadTest, ANullTablePathIsRefused) {
  UploadWorld world;
  EXPECT_EQ(GetDataToDbf(&world.platform, world.settings, 'V', nullptr, world.Serial()), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgNoTablePath});
  EXPECT_EQ(world.platform.library_loads(), 0);
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
