// The USB upload and the handheld's file list: the list only serves to
// refuse a records file too long before it is copied; a list that cannot be
// had (more files than it holds, a library without its operations, a failed
// fetch) stops no upload, and a records file too long is then refused once
// it is copied, leaving nothing of it.
#include <gtest/gtest.h>

#include <cstdio>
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

const std::vector<DbfRow> kRows = {MeterRow("1001", "S", "11", 1), MeterRow("1001", "S", "13", 1),
                                   MeterRow("1002", "S", "31", 1)};
const std::vector<Results> kRecords = {ResultsFor("1001", 1), ResultsFor("1002", 2)};

// The handheld's files after the version file: `extra` other files first,
// so that with more files than the list holds kdata.dat lies beyond it.
struct ListWorld : UploadWorld {
  explicit ListWorld(int extra = 0) {
    for (int i = 0; i < extra; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo%04d.jpg", i);
      handheld.AddFile(name, "jpg");
    }
    WriteTable(kRows);  // a round trip: the table as it was downloaded
    host_before = ReadFileBytes(table);
    PutOnHandheld(kRows, Blocks(kRecords));
  }
  FakeDevFile* Dev(const std::string& name) {
    for (FakeDevFile& f : handheld.files())
      if (f.name == name) return &f;
    return nullptr;
  }
  std::vector<std::string> Merged() const {
    return {UpdatedLine(kRows[0], kRecords[0]), UpdatedLine(kRows[1], kRecords[0]),
            UpdatedLine(kRows[2], kRecords[1])};
  }
  std::string host_before;
};

struct ListCase {
  const char* name;
  int extra_files;
  std::function<void(ListWorld*)> arrange;
  bool refused_before_copy;  // a records file too long, known from the list
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

std::vector<ListCase> ListCases() {
  auto nothing = [](ListWorld*) {};
  return {
      {"ListAnswers", 0, nothing, true},
      // 1030 files: 1027 + banben.dat, kdata.dat and DataBase.dbf.
      {"MoreFilesThanTheListHolds", 1027, nothing, false},
      {"NoGetFileNum", 0, [](ListWorld* w) { w->handheld.Miss(HandheldOp::kGetFileNum); }, false},
      {"NoGetFileInfo", 0, [](ListWorld* w) { w->handheld.Miss(HandheldOp::kGetFileInfo); }, false},
      {"NoListAtAll", 0,
       [](ListWorld* w) {
         w->handheld.Miss(HandheldOp::kGetFileNum);
         w->handheld.Miss(HandheldOp::kGetFileInfo);
       },
       false},
      {"GetFileNumFails", 0, [](ListWorld* w) { w->handheld.FailAlways(HandheldOp::kGetFileNum); },
       false},
      {"GetFileInfoFails", 0,
       [](ListWorld* w) { w->handheld.FailAlways(HandheldOp::kGetFileInfo); }, false},
      // Lists kdata.dat shorter than it is: the copy is checked all the same.
      {"ListsTheRecordsFileShorter", 0,
       [](ListWorld* w) { w->handheld.ReportLengthFor("kdata.dat", 619); }, false},
  };
}

class UsbFileListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(UsbFileListTest, TheUploadGoesOnWithoutAnyMessage) {
  ListWorld world(GetParam().extra_files);
  GetParam().arrange(&world);
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST_P(UsbFileListTest, ARecordsFileTooLongIsRefusedAndNothingOfItStays) {
  ListWorld world(GetParam().extra_files);
  world.Dev("kdata.dat")->bytes = Blocks(kRecords) + std::string(kMaxRecordsFileSize, 'x');
  const uint64_t length = world.Dev("kdata.dat")->bytes.size();
  GetParam().arrange(&world);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{FormatText(kMsgRecordsFileTooLargeFormat,
                                                                  std::to_string(length).c_str())});
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(ListDir(world.dir.path()),
            (std::vector<std::string>{"handheld_copy.dbf", "table.dbf"}));
  if (GetParam().refused_before_copy) {
    EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 1);  // the version only
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 3);
    EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{"DataBase.dbf"});
  }
}

INSTANTIATE_TEST_SUITE_P(Handhelds, UsbFileListTest, ::testing::ValuesIn(ListCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
