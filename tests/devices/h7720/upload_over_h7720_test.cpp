// The USB upload over the real libh7720.so and the system's own platform,
// as the command-line tool runs it: a work directory that cannot take the
// records file gets the copy's message and a second line with the system's
// cause. The file size limit stands for a full disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "frame/export_calls.h"
#include "platform/system_platform.h"
#include "support/dbf_writer.h"
#include "support/temp_dir.h"
#include "upload/upload_world.h"

namespace ravelink {
namespace testing_support {
namespace {

TEST(UploadOverH7720Test, AWorkDirectoryWithoutRoomNamesItsCauseOnTheSecondLine) {
  TempDir device, dir;
  ::setenv("H7720_DEVICE_DIR", device.path().c_str(), 1);
  ::setenv("LANG", "C.UTF-8", 1);
  const std::vector<DbfRow> rows = {MeterRow("1001", "S", "11", 1)};
  WriteFileBytes(device.File("banben.dat"), std::string("K1.760\0", 7));
  WriteFileBytes(device.File("kdata.dat"),
                 Blocks({ResultsFor("1001", 1)}) + std::string(200 * 1024, '\0'));
  WriteDbf(device.File("DataBase.dbf"), MeterColumns(), rows);
  const std::string table = dir.File("table.dbf");
  WriteDbf(table, MeterColumns(), rows);
  const std::string before = ReadFileBytes(table);

  SystemPlatformOptions options;
  options.work_dir = dir.File("work");
  options.unattended = Answer::kAbort;
  options.show_causes = true;
  std::unique_ptr<Platform> platform = NewSystemPlatform(options);
  const SerialReceive no_serial = [](int32_t, int32_t, unsigned char**, uint32_t*, int32_t) {
    return 0;
  };
  int32_t result = -1;
  ::testing::internal::CaptureStderr();
  WithFileSizeLimit(64 * 1024, [&] {
    result = GetDataToDbf(platform.get(), Settings(), 'V', table.c_str(), no_serial);
  });
  const std::string shown = ::testing::internal::GetCapturedStderr();
  ::unsetenv("H7720_DEVICE_DIR");

  EXPECT_EQ(result, 0);
  EXPECT_EQ(shown,
            "Ravelink: 下载失败,可尝试取下电池，重新插入USB线\n"
            "Ravelink: cannot write " +
                dir.File("work") + "/.ravelink-kdata.dat: File too large\n");
  EXPECT_EQ(ReadFileBytes(table), before);
  EXPECT_EQ(ListDir(dir.File("work")), std::vector<std::string>{"DataBase.dbf"});
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
