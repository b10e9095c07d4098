// A work directory that cannot take what the handheld's library copies into
// it during a USB upload: the copy's fixed message comes with the system's
// cause naming the work directory, for the second line the tool prints. The
// file size limit stands for a full disk (the write stops part-way).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "messages/messages.h"
#include "upload/upload_world.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace testing_support {
namespace {

const std::vector<DbfRow> kRows = {MeterRow("1001", "S", "11", 1), MeterRow("1002", "S", "31", 1)};

struct FullDiskWorld : UploadWorld {
  FullDiskWorld() {
    WriteTable(kRows);
    host_before = ReadFileBytes(table);
    PutOnHandheld(kRows, Blocks({ResultsFor("1001", 1), ResultsFor("1002", 2)}));
  }
  FakeDevFile* Dev(const std::string& name) {
    for (FakeDevFile& f : handheld.files())
      if (f.name == name) return &f;
    return nullptr;
  }
  std::string Cause(const char* scratch, int err) {
    return "cannot write " + platform.WorkFilePath(scratch) + ": " +
           std::error_code(err, std::generic_category()).message();
  }
  std::string host_before;
};

struct FullDiskCase {
  const char* name;
  std::function<void(FullDiskWorld*)> arrange;
  std::function<std::string(FullDiskWorld*)> cause;  // "" for none
  std::vector<std::string> work_files;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

std::vector<FullDiskCase> FullDiskCases() {
  const std::string big(200 * 1024, 'x');  // more than the 64 KiB of room
  return {
      {"RecordsFileDoesNotFit",
       [big](FullDiskWorld* w) {
         w->Dev("kdata.dat")->bytes = Blocks({ResultsFor("1001", 1)}) + big;
       },
       [](FullDiskWorld* w) { return w->Cause("C:\\.ravelink-kdata.dat", EFBIG); },
       {"DataBase.dbf"}},
      {"TableCopyDoesNotFit",
       [big](FullDiskWorld* w) { w->Dev("DataBase.dbf")->bytes += big; },
       [](FullDiskWorld* w) { return w->Cause("C:\\.ravelink-DataBase.dbf", EFBIG); },
       {"kdata.dat"}},
      {"NeitherFits",
       [big](FullDiskWorld* w) {
         w->Dev("kdata.dat")->bytes += big;
         w->Dev("DataBase.dbf")->bytes += big;
       },
       [](FullDiskWorld* w) { return w->Cause("C:\\.ravelink-kdata.dat", EFBIG); },
       {}},
      // The files fit: a copy that failed on the handheld's side has no
      // cause on the PC.
      {"HandheldSideFailure",
       [](FullDiskWorld* w) { w->handheld.Fail(HandheldOp::kDevFileCopyToPC, 2); },
       [](FullDiskWorld*) { return std::string(); },
       {"DataBase.dbf"}},
  };
}

class UsbFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(UsbFullDiskTest, TheCopyMessageComesWithTheSystemsCause) {
  FullDiskWorld world;
  GetParam().arrange(&world);
  int32_t result = -1;
  WithFileSizeLimit(64 * 1024, [&] { result = world.RunUsb(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgUploadCopyFailed});
  EXPECT_EQ(world.platform.TakeFailureCause(), GetParam().cause(&world));
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(world.WorkFiles(), GetParam().work_files);  // no scratch file stays
}

INSTANTIATE_TEST_SUITE_P(Copies, UsbFullDiskTest, ::testing::ValuesIn(FullDiskCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbFullDiskTest, AVersionFileThatCannotBeWrittenComesWithTheCause) {
  FullDiskWorld world;
  int32_t result = -1;
  WithFileSizeLimit(0, [&] { result = world.RunUsb(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgVerifyErrorReplug});
  EXPECT_EQ(world.platform.TakeFailureCause(), world.Cause("C:\\.ravelink-Version.dat", EFBIG));
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(UsbFullDiskTest, AnEarlierFailuresCauseIsNotShownWithTheCopyMessage) {
  FullDiskWorld world;
  world.handheld.Fail(HandheldOp::kDevFileCopyToPC, 2);
  // A failure of the platform before the copies leaves a cause behind.
  world.handheld.on_call = [&world](const HandheldCall& call) {
    if (call.op == HandheldOp::kGetFileNum)
      world.platform.OpenFile(world.dir.File("missing/x"), OpenMode::kRead);
  };
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{kMsgUploadCopyFailed});
  EXPECT_EQ(world.platform.TakeFailureCause(), "");
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
