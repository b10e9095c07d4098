// Every upload of a .dbf table writes the results into a copy made ready
// beside the table and then puts that copy in place, over USB and over the
// serial link, with a .cpg file beside the table or without: a call that
// dies halfway leaves the table as it was and its backup alone. Over USB
// the copy is the handheld's while the table is still what was downloaded,
// and the table's own when it was edited since (the edits stay). A copy
// that cannot be made or put in place says why, naming the table.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

enum class Link { kUsb, kSerial };

// Consumer 1002's forty rows (no results) lie between the other two, so
// the merge writes the copy three times: the header's date, 1001's rows,
// and 1003's row at the close.
std::vector<DbfRow> SpreadRows() {
  std::vector<DbfRow> rows = {MeterRow("1001", "S", "11", 1), MeterRow("1001", "S", "13", 1)};
  for (int i = 0; i < 40; ++i) rows.push_back(MeterRow("1002", "S", "11", 2));
  rows.push_back(MeterRow("1003", "S", "31", 3));
  return rows;
}

std::vector<Results> SpreadRecords() {
  std::vector<Results> records = {ResultsFor("1001", 1), ResultsFor("1002", 2),
                                  ResultsFor("1003", 3)};
  records[1].read_flag = 0;
  return records;
}

// The entries a replacement leaves beside the table while it is pending.
std::vector<std::string> Temporaries(const std::string& dir) {
  const std::string prefix = ".table.dbf.ravelink-";
  std::vector<std::string> found;
  for (const std::string& name : ListDir(dir))
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) found.push_back(name);
  return found;
}

// A host table and what the handheld brings back for it: over USB the
// handheld's copy of `downloaded` and the records; over serial the records.
struct CopyWorld : UploadWorld {
  CopyWorld(Link l, const std::vector<DbfRow>& downloaded, const std::vector<DbfRow>& host,
            const std::vector<Results>& records, const char* cpg = nullptr)
      : link(l) {
    if (cpg != nullptr) WriteFileBytes(dir.File("table.cpg"), cpg);
    if (link == Link::kUsb) PutOnHandheld(downloaded, Blocks(records));
    copy_before = before;
    WriteTable(host);
    host_before = ReadFileBytes(table);
    serial_block = Blocks(records);
  }
  int32_t Run(CallSummary* summary = nullptr) {
    return GetDataToDbf(&platform, settings, link == Link::kUsb ? 'V' : 2, table.c_str(), Serial(),
                        summary);
  }
  std::string Backup() const {
    return PathExists(table + kTableBackupSuffix) ? ReadFileBytes(table + kTableBackupSuffix)
                                                  : "<none>";
  }
  Link link;
  std::string copy_before;  // the handheld's copy (USB)
  std::string host_before;  // the host's table before the upload
};

// The result columns of `rows` (SpreadRows, maybe edited) after the merge
// of SpreadRecords.
std::vector<std::string> SpreadMerged(const std::vector<DbfRow>& rows = SpreadRows()) {
  const std::vector<Results> records = SpreadRecords();
  std::vector<std::string> lines;
  for (const DbfRow& row : rows) {
    const std::string key = row.at("CONS_NO");
    lines.push_back(key == "1001"   ? UpdatedLine(row, records[0])
                    : key == "1003" ? UpdatedLine(row, records[2])
                                    : UnchangedLine(row));
  }
  return lines;
}

struct Path {
  const char* name;
  Link link;
  const char* cpg;
};
void PrintTo(const Path& c, std::ostream* os) { *os << c.name; }

class DiesHalfwayTest : public ::testing::TestWithParam<Path> {};

// Killed after the results of 1001 reached the file the merge writes and
// before those of 1003 did: that file is the copy, so the table is whole.
// The next upload, as anyone would run it, merges everything and keeps the
// table of before as the backup.
TEST_P(DiesHalfwayTest, LeavesTheTableAndItsBackupAsTheyWere) {
  CopyWorld world(GetParam().link, SpreadRows(), SpreadRows(), SpreadRecords(), GetParam().cpg);
  WriteFileBytes(world.table + kTableBackupSuffix, "an older backup");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    world.platform.DieAt(Op::kWrite, 3, "table.dbf");
    world.Run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), FakePlatform::kDiedExitCode) << "the merge made under 3 writes";
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before) << "the table was written";
  EXPECT_EQ(world.Backup(), "an older backup");

  EXPECT_EQ(world.Run(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(world.table), SpreadMerged());
  EXPECT_EQ(world.Backup(), world.host_before);
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Uploads, DiesHalfwayTest,
                         ::testing::Values(Path{"Usb", Link::kUsb, nullptr},
                                           Path{"UsbWithCpg", Link::kUsb, "936"},
                                           Path{"Serial", Link::kSerial, nullptr},
                                           Path{"SerialWithCpg", Link::kSerial, "936"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy stands for the table: its texts are read and written in the
// code page the table's .cpg file names (UTF-8 here), not in the GBK of a
// file without one.
TEST(MergeIntoCopyTest, TheCopyIsWrittenInTheTablesCodePage) {
  for (Link link : {Link::kUsb, Link::kSerial}) {
    std::vector<Results> records = SpreadRecords();
    records[0].act_mode = "\xd7\xd4\xb6\xaf";  // 自动 in GBK
    CopyWorld world(link, SpreadRows(), SpreadRows(), records, "UTF-8");
    EXPECT_EQ(world.Run(), 1);
    EXPECT_EQ(world.messages(), std::vector<std::string>{});
    const std::string bytes = ReadFileBytes(world.table);
    const DbfLayout layout = LayoutOf(MeterColumns());
    const auto [offset, width] = layout.fields.at("ACT_MODE");
    EXPECT_EQ(bytes.substr(layout.header_length + offset, width), "\xe8\x87\xaa\xe5\x8a\xa8  ");
    EXPECT_EQ(world.Backup(), world.host_before);
    EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
  }
}

struct HostEdit {
  const char* name;
  std::function<void(std::vector<DbfRow>*)> edit;  // none: the table as downloaded
  const char* cpg;
};
void PrintTo(const HostEdit& c, std::ostream* os) { *os << c.name; }

class HostEditTest : public ::testing::TestWithParam<HostEdit> {};

// The table as downloaded takes the handheld's copy with the results; a
// table corrected on the host since keeps its corrections and gets the
// results all the same, and the tool hears that the changes were kept.
TEST_P(HostEditTest, TheResultsGoIntoTheTableAsItIsNow) {
  std::vector<DbfRow> host = SpreadRows();
  const bool edited = static_cast<bool>(GetParam().edit);
  if (edited) GetParam().edit(&host);
  CopyWorld world(Link::kUsb, SpreadRows(), host, SpreadRecords(), GetParam().cpg);
  ASSERT_EQ(edited, world.host_before != world.copy_before);
  CallSummary summary;
  EXPECT_EQ(world.Run(&summary), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(summary.table_edits_kept, edited);
  EXPECT_EQ(summary.records_merged, 2u);
  EXPECT_EQ(summary.rows_written, 3u);
  std::vector<bool> updated;
  for (const DbfRow& row : SpreadRows()) updated.push_back(row.at("CONS_NO") != "1002");
  EXPECT_EQ(OtherBytesChanged(world.host_before, ReadFileBytes(world.table), updated), "");
  EXPECT_EQ(ReadBack(world.table), SpreadMerged(host));
  EXPECT_EQ(world.Backup(), world.host_before);
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HostEditTest,
    ::testing::Values(
        HostEdit{"AsDownloaded", nullptr, nullptr},
        HostEdit{"NameCorrected",
                 [](std::vector<DbfRow>* rows) {
                   (*rows)[0]["CONS_NAME"] = "\xcd\xf5\xd0\xa1\xc3\xf7";  // 王小明
                   (*rows)[1]["CONS_NAME"] = "\xcd\xf5\xd0\xa1\xc3\xf7";
                 },
                 nullptr},
        HostEdit{"DebtCorrected", [](std::vector<DbfRow>* rows) { (*rows)[42]["T_OWE"] = "0.00"; },
                 nullptr},
        HostEdit{"ResultOfAnEarlierUploadKept",
                 [](std::vector<DbfRow>* rows) { (*rows)[5]["MR_STATUS"] = "07"; }, nullptr},
        HostEdit{"NameCorrectedInATableWithACpg",
                 [](std::vector<DbfRow>* rows) { (*rows)[42]["CONS_NAME"] = "Li Lei"; }, "936"}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory the temporary copies of the table go to, links resolved.
std::string RealDir(const std::string& dir) {
  char buf[PATH_MAX];
  return ::realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
}

struct ReplaceFailure {
  const char* name;
  Link link;
  std::function<void(CopyWorld*)> arrange;
  std::function<std::string(CopyWorld*)> message;
};
void PrintTo(const ReplaceFailure& c, std::ostream* os) { *os << c.name; }

std::vector<ReplaceFailure> ReplaceFailures() {
  // The account a full disk leaves when the copy is made.
  const auto disk_full = [](CopyWorld* w) {
    return "cannot copy to " + w->dir.path() +
           "/.table.dbf.ravelink-Xy12Ab: " + "No space left on device";
  };
  const auto fill_disk = [disk_full](CopyWorld* w) {
    w->platform.FailNthWithCause(Op::kReplace, 1, "table.dbf", disk_full(w));
  };
  const auto named = [](CopyWorld* w, const std::string& cause) {
    return FormatText(kMsgTableReplaceFailedFormat, w->table.c_str(), cause.c_str());
  };
  const auto backup_dir = [](CopyWorld* w) {
    ASSERT_EQ(::mkdir((w->table + kTableBackupSuffix).c_str(), 0700), 0);
  };
  const auto backup_dir_message = [named](CopyWorld* w) {
    return named(w, "cannot rename to " + RealDir(w->dir.path()) + "/table.dbf" +
                        kTableBackupSuffix + ": Is a directory");
  };
  const auto flush_fails = [](CopyWorld* w) {
    w->platform.FailNthWithCause(
        Op::kCommit, 1, "table.dbf",
        "cannot flush " + w->dir.path() + "/.table.dbf.ravelink-Xy12Ab: " + "Input/output error");
  };
  const auto flush_message = [named](CopyWorld* w) {
    return named(w, "cannot flush " + w->dir.path() +
                        "/.table.dbf.ravelink-Xy12Ab: " + "Input/output error");
  };
  const auto hard_link = [](CopyWorld* w) {
    ASSERT_EQ(::link(w->table.c_str(), w->dir.File("second-name.dbf").c_str()), 0);
  };
  const auto hard_link_message = [](CopyWorld* w) {
    return FormatText(kMsgTableHardLinkedFormat, w->table.c_str());
  };
  return {
      {"UsbDiskFull", Link::kUsb, fill_disk,
       [named, disk_full](CopyWorld* w) { return named(w, disk_full(w)); }},
      {"SerialDiskFull", Link::kSerial, fill_disk,
       [named, disk_full](CopyWorld* w) { return named(w, disk_full(w)); }},
      {"UsbBackupNameIsADirectory", Link::kUsb, backup_dir, backup_dir_message},
      {"SerialBackupNameIsADirectory", Link::kSerial, backup_dir, backup_dir_message},
      {"UsbCopyCannotBeFlushed", Link::kUsb, flush_fails, flush_message},
      {"SerialCopyCannotBeFlushed", Link::kSerial, flush_fails, flush_message},
      {"SerialHardLinkedTable", Link::kSerial, hard_link, hard_link_message},
  };
}

class ReplaceFailureTest : public ::testing::TestWithParam<ReplaceFailure> {};

TEST_P(ReplaceFailureTest, NamesTheTableAndTheCauseAndChangesNothing) {
  CopyWorld world(GetParam().link, SpreadRows(), SpreadRows(), SpreadRecords());
  GetParam().arrange(&world);
  EXPECT_EQ(world.Run(), 0);
  EXPECT_EQ(world.messages(), std::vector<std::string>{GetParam().message(&world)});
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
  EXPECT_EQ(world.platform.pending_replacements(), 0);
  if (GetParam().link == Link::kUsb) {
    EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"DataBase.dbf", "kdata.dat"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, ReplaceFailureTest, ::testing::ValuesIn(ReplaceFailures()),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial upload without a table at the path makes no copy: the merge's
// open says the table is missing, and nothing is created there.
TEST(MergeIntoCopyTest, ASerialUploadWithoutATableCreatesNone) {
  UploadWorld world;
  world.serial_block = Blocks(SpreadRecords());
  EXPECT_EQ(world.RunSerial(), 0);
  ASSERT_EQ(world.messages().size(), 1u);
  EXPECT_NE(world.messages()[0].find(world.table), std::string::npos) << world.messages()[0];
  EXPECT_EQ(ListDir(world.dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
