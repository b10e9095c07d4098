// The USB upload through a handheld library that exports only
// DevFileCopyToPC (copy_only_h7720.cpp), loaded by the platform from beside
// this program the way it loads ours: the upload needs nothing else of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "h7720_api.h"
#include "messages/messages.h"
#include "upload/upload_world.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<DbfRow> kRows = {MeterRow("1001", "S", "11", 1), MeterRow("1001", "S", "13", 1),
                                   MeterRow("1002", "S", "31", 1)};
const std::vector<Results> kRecords = {ResultsFor("1001", 1), ResultsFor("1002", 2)};

class CopyOnlyLibraryTest : public ::testing::Test {
 protected:
  CopyOnlyLibraryTest() {
    ::setenv("H7720_DEVICE_DIR", device_.path().c_str(), 1);
    WriteFileBytes(device_.File("banben.dat"), std::string("K1.760\0", 7));
    WriteFileBytes(device_.File("kdata.dat"), Blocks(kRecords));
    WriteDbf(device_.File("DataBase.dbf"), MeterColumns(), kRows);
    WriteDbf(table_, MeterColumns(), kRows);  // the table as it was downloaded
    host_before_ = ReadFileBytes(table_);
  }
  ~CopyOnlyLibraryTest() override {
    ::unsetenv("H7720_DEVICE_DIR");
    EXPECT_EQ(platform_.library_loads(), platform_.library_frees());
    EXPECT_EQ(platform_.open_files(), 0);
    EXPECT_EQ(platform_.live_regions(), 0);
  }

  int32_t RunUsb() {
    SerialReceive no_serial = [](int32_t, int32_t, unsigned char**, uint32_t*, int32_t) {
      return 0;
    };
    return GetDataToDbf(&platform_, Settings(), 'V', table_.c_str(), no_serial);
  }

  TempDir device_;
  TempDir dir_;
  const std::string table_ = dir_.File("table.dbf");
  std::string host_before_;
  FakePlatform platform_;
};

TEST_F(CopyOnlyLibraryTest, ThePlatformLoadsALibraryWithOnlyDevFileCopyToPC) {
  std::unique_ptr<Library> library = platform_.LoadLibrary(kHandheldLibraryName);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->Find(kDevFileCopyToPCName), nullptr);
  for (const char* missing :
       {kGetFileNumName, kGetFileInfoName, kPCFileCopyToDevName, kDelDevFileName})
    EXPECT_EQ(library->Find(missing), nullptr) << missing;
}

TEST_F(CopyOnlyLibraryTest, UploadsAndMergesTheReadings) {
  EXPECT_EQ(RunUsb(), 1);
  EXPECT_EQ(platform_.message_texts(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(table_), (std::vector<std::string>{UpdatedLine(kRows[0], kRecords[0]),
                                                        UpdatedLine(kRows[1], kRecords[0]),
                                                        UpdatedLine(kRows[2], kRecords[1])}));
  EXPECT_EQ(ReadFileBytes(table_ + kTableBackupSuffix), host_before_);
  EXPECT_EQ(ListDir(platform_.work_dir()), std::vector<std::string>{});
  EXPECT_GT(platform_.library_loads(), 0);
}

TEST_F(CopyOnlyLibraryTest, ARecordsFileTooLongIsRefusedOnceCopiedAndRemoved) {
  const std::string kdata = Blocks(kRecords) + std::string(kMaxRecordsFileSize, '\0');
  WriteFileBytes(device_.File("kdata.dat"), kdata);
  EXPECT_EQ(RunUsb(), 0);
  EXPECT_EQ(platform_.message_texts(),
            std::vector<std::string>{
                FormatText(kMsgRecordsFileTooLargeFormat, std::to_string(kdata.size()).c_str())});
  EXPECT_EQ(ReadFileBytes(table_), host_before_);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"table.dbf"});
  EXPECT_EQ(ListDir(platform_.work_dir()), std::vector<std::string>{"DataBase.dbf"});
  EXPECT_EQ(ReadFileBytes(device_.File("kdata.dat")), kdata);  // the handheld keeps it
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
