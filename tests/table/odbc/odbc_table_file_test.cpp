// A table reached through ODBC whose path also names a .dbf file (the file
// a site's dBase driver reads, or a copy lying there): a USB upload checks
// the file as it checks a dBase table. While the file is still the
// handheld's copy byte for byte, the copy replaces it and the old one is
// kept as the backup; edited since the download, it is left as it is, its
// edits kept. The results reach the data source's rows either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/odbc_source.h"
#include "upload/upload_world.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace testing_support {
namespace {

TEST(OdbcTableFileTest, AFileAtTheTablePathKeepsItsEditsAndItsBackup) {
  const std::string why = OdbcSource::Unavailable(OdbcDriver::kSqlite);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<DbfRow> downloaded = {MeterRow("1001", "S", "11", 1),
                                          MeterRow("1002", "S", "31", 2)};
  for (bool edited : {false, true}) {
    UploadWorld world;
    world.table = world.dir.File("cb0905.dbf");
    world.settings.table_access = TableAccess::kOdbc;
    world.PutOnHandheld(downloaded, Blocks({ResultsFor("1001", 1), ResultsFor("1002", 2)}));
    const std::string copy = world.before;
    std::vector<DbfRow> host = downloaded;
    if (edited) host[1]["CONS_NAME"] = "\xcd\xf5\xd0\xa1\xc3\xf7";  // 王小明
    world.WriteTable(host);
    const std::string host_before = ReadFileBytes(world.table);
    OdbcSource source(OdbcDriver::kSqlite);
    source.Load("cb0905", world.table);

    CallSummary summary;
    EXPECT_EQ(GetDataToDbf(&world.platform, world.settings, 'V', world.table.c_str(),
                           world.Serial(), &summary),
              1);
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
    EXPECT_EQ(summary.table_edits_kept, edited);
    EXPECT_EQ(summary.rows_written, 2u);
    if (edited) {
      EXPECT_EQ(ReadFileBytes(world.table), host_before);
      EXPECT_FALSE(PathExists(world.table + kTableBackupSuffix));
    } else {
      EXPECT_EQ(ReadFileBytes(world.table), copy);
      EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), host_before);
    }
    EXPECT_EQ(source.Sql("SELECT \"CONS_NO\", \"MR_STATUS\" FROM cb0905 ORDER BY rowid;"),
              "1001|02\n1002|02\n");
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
