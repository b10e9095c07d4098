// What keeps the host's table safe in an upload: the check of the
// handheld's copy before it replaces the table, the backup of the table it
// replaces, tables at work-file paths, tables reached through links, the
// bound on the records file, and the work directory's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "platform/system_platform.h"
#include "upload/upload_world.h"
#include "upload/usb_fetch.h"

namespace ravelink {
namespace testing_support {
namespace {

// Runs the USB upload from end to end and checks by bytes what became of the host's table, its
// backup, the temporaries beside it and the work files. RoundTrip sets up a host table and a
// handheld copy with the same consumers; a test then alters one side, makes an operation fail or
// takes a lock, and starts the upload. Refused uploads must leave the table as it was, and several
// tests repeat the upload once the obstacle is gone to show that nothing was lost. Two tests run
// the download against the same guards.
const std::vector<DbfRow> kCopyRows = {MeterRow("1001", "S", "11", 1),
                                       MeterRow("1001", "S", "13", 1),
                                       MeterRow("1002", "S", "31", 1)};
// Two records serve three rows: the first goes to both rows of 1001, the second to the row of
// 1002.
const std::vector<Results> kRecords = {ResultsFor("1001", 1), ResultsFor("1002", 2)};

// A round trip: the host's table is what was downloaded (same consumers),
// and the handheld brings its copy back.
struct RoundTrip : UploadWorld {
  // The host rows are built with 5 where the copy's have 1. Keys and types agree, so the copy is
  // accepted, while the contents differ, so a test can tell which of the two tables it finds.
  explicit RoundTrip(const std::vector<DbfRow>& host = {MeterRow("1001", "S", "11", 5),
                                                        MeterRow("1001", "S", "13", 5),
                                                        MeterRow("1002", "S", "31", 5)}) {
    // An empty list means that no host table exists at all, not a table without rows.
    if (!host.empty()) WriteTable(host);
    // Must be read before PutOnHandheld, which points rows and before at the handheld's copy.
    // Comparisons with the host's table therefore need this field and not before.
    host_before = ReadFileBytes(table);
    PutOnHandheld(kCopyRows, Blocks(kRecords));
  }
  // Built on the copy's rows, not the host's: after a good upload the table is the handheld's copy
  // with the results written in.
  std::vector<std::string> Merged() const {
    return {UpdatedLine(kCopyRows[0], kRecords[0]), UpdatedLine(kCopyRows[1], kRecords[0]),
            UpdatedLine(kCopyRows[2], kRecords[1])};
  }
  // Gives a pointer into the fake handheld, so a test can change a file in place before the
  // upload. It is null for an unknown name; callers use it unchecked for the two names the
  // constructor has put there.
  FakeDevFile* Dev(const std::string& name) {
    for (FakeDevFile& f : handheld.files())
      if (f.name == name) return &f;
    return nullptr;
  }
  std::string host_before;
};

// One reason to refuse the upload. arrange changes a finished RoundTrip before the run, and must
// refresh host_before when it rewrites the host's table; message gives the start of the expected
// text, which may go on with details.
struct Refusal {
  const char* name;
  std::function<void(RoundTrip*)> arrange;
  std::function<std::string(RoundTrip*)> message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

std::vector<Refusal> Refusals() {
  return {
      {"DamagedCopy",
       [](RoundTrip* w) {
         std::string& bytes = w->Dev("DataBase.dbf")->bytes;
         // Half of the bytes are gone while the header still announces the full number of rows.
         bytes.resize(bytes.size() / 2);
       },
       [](RoundTrip*) {
         return std::string(kMsgHandheldTableDamagedFormat).substr(0, 22);  // up to "("
       }},
      {"CopyWithoutTheBoundColumns",
       [](RoundTrip* w) {
         const std::string other = w->dir.File("other.dbf");
         // A well-formed table, but with the key column alone, so the refusal must come from the
         // missing columns and not from broken bytes.
         WriteDbf(other, {DbfColumn{"CONS_NO", 'C', 16, 0}}, {{{"CONS_NO", "1001"}}});
         w->Dev("DataBase.dbf")->bytes = ReadFileBytes(other);
       },
       [](RoundTrip*) { return std::string(kMsgHandheldTableDamagedFormat).substr(0, 22); }},
      {"AnotherRoutesHandheld",
       [](RoundTrip* w) {
         const std::string other = w->dir.File("route2.dbf");
         // The columns are right but neither key occurs in the host's table, which sets this case
         // apart from a table that has merely changed.
         WriteDbf(other, MeterColumns(),
                  {MeterRow("3001", "T", "11", 1), MeterRow("3002", "T", "11", 1)});
         w->Dev("DataBase.dbf")->bytes = ReadFileBytes(other);
       },
       [](RoundTrip*) { return std::string(kMsgHandheldTableForeign); }},
      {"ConsumerAddedSinceTheDownload",
       [](RoundTrip* w) {
         std::vector<DbfRow> host = kCopyRows;
         host.push_back(MeterRow("1003", "S", "11", 9));
         w->WriteTable(host);
         // WriteTable refreshes before but not host_before; without this line the test would
         // compare with the table it has just overwritten.
         w->host_before = ReadFileBytes(w->table);
       },
       [](RoundTrip*) { return std::string(kMsgTableChangedSinceDownload); }},
      {"ConsumersReorderedSinceTheDownload",
       [](RoundTrip* w) {
         // The same three rows in the order 1002, 1001, 1001. Comparing the set of consumers would
         // find no difference; the order has to be compared as well.
         w->WriteTable({kCopyRows[2], kCopyRows[0], kCopyRows[1]});
         w->host_before = ReadFileBytes(w->table);
       },
       [](RoundTrip*) { return std::string(kMsgTableChangedSinceDownload); }},
      {"RecordsFileLongerThanAFullHandheld",
       [](RoundTrip* w) {
         // One byte past the bound is the smallest length to be refused.
         w->Dev("kdata.dat")->bytes.assign(kMaxRecordsFileSize + 1, '\0');
       },
       [](RoundTrip*) {
         return FormatText(kMsgRecordsFileTooLargeFormat,
                           std::to_string(kMaxRecordsFileSize + 1).c_str());
       }},
  };
}

class TableRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(TableRefusalTest, LeavesTheTableAsItWasAndSaysWhy) {
  RoundTrip world;
  GetParam().arrange(&world);
  EXPECT_EQ(world.RunUsb(), 0);
  ASSERT_EQ(world.messages().size(), 1u);
  // Compares as many characters as the expected text has, because the message for a damaged copy
  // continues with details the case does not spell out.
  EXPECT_EQ(world.messages()[0].substr(0, GetParam().message(&world).size()),
            GetParam().message(&world));
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  // A backup belongs to a replacement, so a refused upload must not leave one.
  EXPECT_FALSE(PathExists(world.table + kTableBackupSuffix));
}

INSTANTIATE_TEST_SUITE_P(Copies, TableRefusalTest, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableSafetyTest, ARecordsFileTooLongIsRefusedBeforeItIsCopied) {
  RoundTrip world;
  world.Dev("kdata.dat")->bytes.assign(kMaxRecordsFileSize + 1, '\0');
  EXPECT_EQ(world.RunUsb(), 0);
  // A count of 2 would mean that the records file was fetched first and measured afterwards.
  EXPECT_EQ(world.handheld.CallCount(HandheldOp::kDevFileCopyToPC), 1);  // the version only
  EXPECT_EQ(world.WorkFiles(), std::vector<std::string>{});
}

TEST(TableSafetyTest, ARecordsFileOfAFullHandheldWithItsRemainderIsTaken) {
  RoundTrip world;
  std::string kdata = Blocks(kRecords);
  // Grows the file to exactly the bound, which is still accepted. The real records come first, and
  // the zero bytes after them must not disturb the merge.
  kdata.resize(kMaxRecordsFileSize, '\0');
  world.Dev("kdata.dat")->bytes = kdata;
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(ReadBack(world.table), world.Merged());
}

TEST(TableSafetyTest, ARealRoundTripIsTakenAndTheReplacedTableKept) {
  RoundTrip world;
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  // The backup holds the host's table as it was before the upload, not the handheld's copy without
  // results.
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
}

// The entries beside the table that replacements leave while they are
// pending (the copy the merge writes into): the prefix and six letters.
std::vector<std::string> Temporaries(const std::string& dir) {
  const std::string prefix = ".table.dbf.ravelink-";
  std::vector<std::string> found;
  // rfind with position 0 tests for a leading prefix. The exact length, 20 + 6 = 26 characters,
  // keeps other names with the same beginning out of the list.
  for (const std::string& name : ListDir(dir))
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) found.push_back(name);
  return found;
}

// Has no expected text, unlike Refusal: the test asks that some message appears and looks at the
// files for the rest.
struct MergeFailure {
  const char* name;
  std::function<void(RoundTrip*)> arrange;
};
void PrintTo(const MergeFailure& c, std::ostream* os) { *os << c.name; }

class MergeIntoCopyFailureTest : public ::testing::TestWithParam<MergeFailure> {};

// The merge writes into the handheld's copy made ready beside the table;
// when it cannot finish there, the table is the host's, whole, with no
// backup and no temporary beside it, and the work files stay for another
// upload.
TEST_P(MergeIntoCopyFailureTest, LeavesTheTableWholeAndNoTemporary) {
  RoundTrip world;
  GetParam().arrange(&world);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_FALSE(world.messages().empty());
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_FALSE(PathExists(world.table + kTableBackupSuffix));
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
  // The fake's own count of replacements begun but neither put in place nor dropped; it would show
  // a leak even if the directory looked tidy.
  EXPECT_EQ(world.platform.pending_replacements(), 0);
  EXPECT_EQ(world.WorkFiles(), (std::vector<std::string>{"DataBase.dbf", "kdata.dat"}));
  // Nothing is lost: the next upload merges everything.
  world.platform.ClearFailures();
  // The injected failures must be cleared first, since FailAlways would stop the second upload
  // too.
  world.platform.ClearMessages();
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  // The backup equals the host's original table, so the failed first attempt did not slip a
  // half-merged table in between.
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
}

// The three cases stop the work at successive points: opening the copy, flushing its writes and
// putting it in place. The path fragment limits the first two to the temporary, so that opening or
// syncing the table itself does not set them off.
INSTANTIATE_TEST_SUITE_P(
    Failures, MergeIntoCopyFailureTest,
    ::testing::Values(
        MergeFailure{"CopyCannotBeOpened",
                     [](RoundTrip* w) { w->platform.FailAlways(Op::kOpen, ".table.dbf.ravelink-"); }},
        MergeFailure{"WritesCannotBeFlushed",
                     [](RoundTrip* w) { w->platform.FailNth(Op::kSync, 1, ".table.dbf.ravelink-"); }},
        MergeFailure{"ReplacementCannotBePutInPlace",
                     [](RoundTrip* w) { w->platform.FailNth(Op::kCommit, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A call that dies while it writes the results into the copy (killed, or
// the power cut) leaves the host's table whole, as it was; its copy goes
// with the next upload, which merges everything.
TEST(TableSafetyTest, AnUploadThatDiesHalfwayThroughTheMergeLeavesTheTableWhole) {
  RoundTrip world;
  // The upload runs in a child process because it has to end without unwinding, as a killed call
  // would; the parent then inspects the files left behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so it affects the child's platform and not the parent's, which can run
    // the next upload normally.
    world.platform.DieAt(Op::kWrite, 1, ".table.dbf.ravelink-");
    // Should the upload return after all, the child leaves with 0, which fails the exit code check
    // below. _exit skips destructors, so the child does not tear down the world the parent still
    // uses.
    world.RunUsb();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), FakePlatform::kDiedExitCode);
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_FALSE(PathExists(world.table + kTableBackupSuffix));
  EXPECT_EQ(Temporaries(world.dir.path()).size(), 1u) << "the dead call's copy";

  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
  // The second upload has removed the dead call's copy as well as its own.
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
}

TEST(TableSafetyTest, AnAbortedMergeStillPutsTheCopyInPlaceWithWhatWasWritten) {
  RoundTrip world;
  std::vector<Results> records = kRecords;
  // Index 1 is the record of consumer 1002, so the two rows of 1001 are written before the
  // question comes up.
  records[1].this_amt = "9999999999999";  // does not fit THIS_AMT
  world.Dev("kdata.dat")->bytes = Blocks(records);
  world.platform.ScriptAnswers({Answer::kAbort});
  // The result is 0 although the table has been replaced: 0 tells the caller that the merge is
  // incomplete, not that the table is untouched.
  EXPECT_EQ(world.RunUsb(), 0);
  ASSERT_EQ(world.messages().size(), 2u);
  EXPECT_EQ(world.messages()[1], FormatText(kMsgMergeAbortedFormat, 1u));
  // The third row shows the values of the handheld's copy, not the host's, because the copy is in
  // place with that row unwritten.
  EXPECT_EQ(ReadBack(world.table),
            (std::vector<std::string>{UpdatedLine(kCopyRows[0], records[0]),
                                      UpdatedLine(kCopyRows[1], records[0]),
                                      UnchangedLine(kCopyRows[2])}));
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
}

// A table whose code page a .cpg file beside it declares is merged into
// its copy beside it like any other (the copy is read in the table's code
// page), and the copy then takes its place.
TEST(TableSafetyTest, ATableWithACodePageFileIsMergedIntoItsCopy) {
  RoundTrip world;
  WriteFileBytes(world.dir.File("table.cpg"), "936");
  world.platform.FailAlways(Op::kWrite, "/table.dbf");  // the table itself is never written
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  EXPECT_EQ(ReadFileBytes(world.table + kTableBackupSuffix), world.host_before);
  EXPECT_EQ(Temporaries(world.dir.path()), std::vector<std::string>{});
}

TEST(TableSafetyTest, WithoutAHostTableTheCopyIsPutInPlace) {
  RoundTrip world(std::vector<DbfRow>{});
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBack(world.table), world.Merged());
  // There was nothing to replace, so there is nothing to back up.
  EXPECT_FALSE(PathExists(world.table + kTableBackupSuffix));
}

TEST(TableSafetyTest, ATableReachedThroughALinkIsReplacedWhereItLies) {
  RoundTrip world;
  TempDir elsewhere;
  const std::string real = elsewhere.File("real.dbf");
  // The table now lies in another directory, and its old path becomes a link to it.
  ASSERT_EQ(::rename(world.table.c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), world.table.c_str()), 0);
  EXPECT_EQ(world.RunUsb(), 1);
  EXPECT_EQ(world.messages(), std::vector<std::string>{});
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not show that a regular file
  // had taken its place.
  ASSERT_EQ(::lstat(world.table.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBack(real), world.Merged());
  // The backup is made beside the real file and carries its name, not the link's.
  EXPECT_EQ(ReadFileBytes(real + kTableBackupSuffix), world.host_before);
}

TEST(TableSafetyTest, AHardLinkedTableIsRefusedWhole) {
  RoundTrip world;
  const std::string second = world.dir.File("second-name.dbf");
  // Both names now lead to one file. Putting a new file at one name would leave the other on the
  // old contents, so the two would silently part.
  ASSERT_EQ(::link(world.table.c_str(), second.c_str()), 0);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgTableHardLinkedFormat, world.table.c_str())});
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  EXPECT_EQ(ReadFileBytes(second), world.host_before);
}

TEST(TableSafetyTest, AnotherUsersTableKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the table away";
  RoundTrip world;
  // User and group differ from each other and from root's, so a swapped pair or a file left with
  // the caller's ids would show.
  ASSERT_EQ(::chown(world.table.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(world.table.c_str(), 0664), 0);
  EXPECT_EQ(world.RunUsb(), 1);
  struct stat st;
  ASSERT_EQ(::stat(world.table.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  // The mask drops the file type bits that st_mode carries along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(ReadBack(world.table), world.Merged());
}

// A table kept at a work-file path would be overwritten or deleted by the
// call's own work files: it is refused before anything is touched, also
// when a link leads there.
TEST(TableSafetyTest, ATableAtAWorkFilePathIsRefusedBeforeAnythingIsDeleted) {
  // The paths vary in the case of the drive letter, and WorkFilePath turns them into places in the
  // work directory.
  for (const char* fixed : {"C:\\DataBase.dbf", "C:\\kdata.dat", "c:\\index.dat"}) {
    for (bool through_link : {false, true}) {
      RoundTrip world;
      const std::string at_work = world.platform.WorkFilePath(fixed);
      ASSERT_EQ(::rename(world.table.c_str(), at_work.c_str()), 0);
      std::string path = at_work;
      if (through_link) {
        path = world.dir.File("link.dbf");
        ASSERT_EQ(::symlink(at_work.c_str(), path.c_str()), 0);
      }
      // Calls the export directly, because RunUsb passes world.table, a path that no longer exists
      // after the rename.
      EXPECT_EQ(GetDataToDbf(&world.platform, world.settings, 'V', path.c_str(), world.Serial()), 0);
      // The message names the path the caller gave, so in the link case the link and not its
      // target.
      EXPECT_EQ(world.messages(),
                std::vector<std::string>{FormatText(kMsgTableIsWorkFileFormat, path.c_str())});
      EXPECT_EQ(ReadFileBytes(at_work), world.host_before) << fixed;
      // No library was loaded, which places the refusal before any contact with the handheld.
      EXPECT_EQ(world.platform.library_loads(), 0);
    }
  }
}

TEST(TableSafetyTest, ADownloadOfATableAtAWorkFilePathIsRefusedBeforeAnythingIsDeleted) {
  for (const char* fixed : {"C:\\DataBase.dbf", "c:\\kdata.dat"}) {
    DownloadWorld down;
    down.WriteTable(kCopyRows);
    const std::string before = ReadFileBytes(down.table);
    const std::string at_work = down.platform.WorkFilePath(fixed);
    ASSERT_EQ(::rename(down.table.c_str(), at_work.c_str()), 0);
    // Passes the path directly, since down.table has been moved away.
    EXPECT_EQ(SendDataFromDbf(&down.platform, down.settings, 'V', at_work.c_str()), 0);
    EXPECT_EQ(down.messages(),
              std::vector<std::string>{FormatText(kMsgTableIsWorkFileFormat, at_work.c_str())});
    EXPECT_EQ(ReadFileBytes(at_work), before) << fixed;
    EXPECT_EQ(down.platform.library_loads(), 0);
  }
}

TEST(WorkDirLockTest, ACallThatFindsTheWorkDirectoryTakenWaitsThenTouchesNothing) {
  RoundTrip world;
  // Keeps the wait short, as both calls below have to sit it out.
  world.settings.lock_wait_ms = 50;
  std::unique_ptr<WorkDirLock> held;
  // Taken through the real platform with a wait of 0, so the test holds the lock at once or stops
  // here.
  ASSERT_EQ(world.platform.real().LockWorkDir(0, &held), LockStatus::kLocked);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.RunSerial(), 0);
  EXPECT_EQ(world.messages(), (std::vector<std::string>{kMsgWorkDirBusy, kMsgWorkDirBusy}));
  EXPECT_EQ(world.platform.library_loads(), 0);
  // The serial call gives up before it opens its link, so no data is received and then thrown
  // away.
  EXPECT_TRUE(world.serial_calls.empty());
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  // Giving up the lock is the one change before the last run, so its success shows that the lock
  // was what stopped the others.
  held.reset();
  world.platform.ClearMessages();
  EXPECT_EQ(world.RunUsb(), 1);
}

TEST(WorkDirLockTest, ADownloadThatFindsTheWorkDirectoryTakenTouchesNothing) {
  DownloadWorld down;
  down.WriteTable(kCopyRows);
  down.settings.lock_wait_ms = 50;
  std::unique_ptr<WorkDirLock> held;
  ASSERT_EQ(down.platform.real().LockWorkDir(0, &held), LockStatus::kLocked);
  EXPECT_EQ(down.Run(), 0);
  EXPECT_EQ(down.messages(), std::vector<std::string>{kMsgWorkDirBusy});
  // The single entry comes from the lock the test itself holds; the refused download has added
  // nothing.
  EXPECT_EQ(down.WorkFiles(), std::vector<std::string>{"ravelink.lock"});
  EXPECT_EQ(down.platform.library_loads(), 0);
}

// Calls on one table take turns also when their work directories differ.
TEST(WorkDirLockTest, ACallOnATableAnotherCallHoldsWaitsThenTouchesNothing) {
  RoundTrip world;
  world.settings.lock_wait_ms = 50;
  TempDir other_work;
  SystemPlatformOptions options;
  // A separate work directory leaves the work-directory lock free, so the table's own lock must be
  // what stops the call.
  options.work_dir = other_work.File("work");
  std::unique_ptr<Platform> other = NewSystemPlatform(options);
  std::unique_ptr<WorkDirLock> held;
  ASSERT_EQ(other->LockTable(world.table, 0, &held), LockStatus::kLocked);
  EXPECT_EQ(world.RunUsb(), 0);
  // The text names the table, which distinguishes this wait from one for a busy work directory.
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgTableBusyFormat, world.table.c_str())});
  EXPECT_EQ(world.platform.library_loads(), 0);
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
  held.reset();
  world.platform.ClearMessages();
  EXPECT_EQ(world.RunUsb(), 1);
}

TEST(WorkDirLockTest, AWorkDirectoryOthersMayWriteIsRefused) {
  RoundTrip world;
  // Uses chmod because its mode, unlike that of mkdir, is not reduced by the umask.
  ASSERT_EQ(::chmod(world.platform.work_dir().c_str(), 0777), 0);
  EXPECT_EQ(world.RunUsb(), 0);
  EXPECT_EQ(world.messages(),
            std::vector<std::string>{FormatText(kMsgWorkDirUnusableFormat,
                                                world.platform.WorkFilePath("C:\\").c_str())});
  EXPECT_EQ(world.platform.library_loads(), 0);
  EXPECT_EQ(ReadFileBytes(world.table), world.host_before);
}

}  // namespace
}  // namespace testing_support
}  // namespace ravelink
