// The POSIX platform's safety rules: the work directory's lock and the
// checks made before it is used, work files and temporaries that never
// follow a planted link, the replacement of a table through links with a
// backup (from a copy, or from the table itself), read-only tables, files
// that must be regular, file identity, and the system's cause of a
// failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "platform/system_platform.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::ListDir;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Each call makes a separate platform, so two of them on one directory stand for two independent
// callers competing for its lock.
std::unique_ptr<Platform> PlatformOn(const std::string& work_dir, bool show_causes = false) {
  SystemPlatformOptions options;
  options.work_dir = work_dir;
  options.unattended = Answer::kAbort;
  options.show_causes = show_causes;
  return NewSystemPlatform(options);
}

// The names in `dir`, sorted, hidden ones included.
// Runs `body` in a child process, which ends with _exit (no destructor
// runs, as when a process is killed): status 0 when `body` gave true. With
// kAsNobody a root test runs it as the nobody user, since root may write
// any file.
constexpr bool kAsNobody = true;
int StatusOfChild(const std::function<bool()>& body, bool as_nobody = false) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return -1;
  return status;
}

class FileSafetyTest : public ::testing::Test {
 protected:
  // The initializers rely on the order in which the members are declared: work_ is built from
  // dir_, and platform_ from work_. Destruction runs the other way, so the platform is gone before
  // the temporary directory.
  FileSafetyTest() : work_(dir_.File("work")), platform_(PlatformOn(work_)) {
    platform_->WorkFilePath("C:\\kdata.dat");  // creates the work directory
  }
  TempDir dir_;
  std::string work_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(FileSafetyTest, ASecondLockWaitsItsTimeThenIsBusyAndTheFileGoesWithTheLastHolder) {
  std::unique_ptr<WorkDirLock> first, second;
  ASSERT_EQ(platform_->LockWorkDir(0, &first), LockStatus::kLocked);
  EXPECT_TRUE(PathExists(work_ + "/ravelink.lock"));
  std::unique_ptr<Platform> other = PlatformOn(work_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other->LockWorkDir(300, &second), LockStatus::kBusy);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(other->TakeFailureCause().find("in use by another call"), std::string::npos);
  first.reset();
  EXPECT_FALSE(PathExists(work_ + "/ravelink.lock"));
  EXPECT_EQ(other->LockWorkDir(0, &second), LockStatus::kLocked);
  second.reset();
  EXPECT_EQ(ListDir(work_), std::vector<std::string>{});
}

TEST_F(FileSafetyTest, TheLockLetsOneHolderInAtATime) {
  // Threads of one process, each with its own platform, as two exports
  // called at once would be.
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::unique_ptr<Platform> p = PlatformOn(work_);
      for (int round = 0; round < 20; ++round) {
        // Declared inside the round so that it is released at the end of each one. It outlives the
        // decrement of the counter below, so a thread has left the count before the next can
        // enter.
        std::unique_ptr<WorkDirLock> lock;
        // A thread that times out skips the round without counting it, so the total at the end
        // would fall short and show it.
        if (p->LockWorkDir(10000, &lock) != LockStatus::kLocked) continue;
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum without losing a larger value from another thread. A failed exchange
        // reloads seen, and the loop ends once the stored maximum is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Stays inside for a while so that a second holder, if the lock let one in, would very
        // likely overlap and push the maximum to 2.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
        ++done;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  // 8 threads times 20 rounds is 160, so every round got the lock within its 10 seconds.
  EXPECT_EQ(done.load(), 160);
}

TEST_F(FileSafetyTest, TakingTheLockClearsTemporariesOfDeadCallsAndNothingElse) {
  for (const char* name : {".ravelink-a1B2c3", ".h7720-XyZ123", "kdata.dat", "keep.ravelink-x"})
    WriteFileBytes(work_ + "/" + name, "left");
  std::unique_ptr<WorkDirLock> lock;
  ASSERT_EQ(platform_->LockWorkDir(0, &lock), LockStatus::kLocked);
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"kdata.dat", "keep.ravelink-x", "ravelink.lock"}));
}

TEST_F(FileSafetyTest, AnUnsafeWorkDirectoryIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // (uid_t)-1: this user
    const char* reason;
  };
  const Case cases[] = {
      {"WorldWritable", 0777, static_cast<uid_t>(-1), "writable by others (mode 0777)"},
      {"GroupWritable", 0770, static_cast<uid_t>(-1), "writable by its group (mode 0770)"},
      {"SomeoneElses", 0700, 12345, "owned by uid 12345"},
  };
  for (const Case& c : cases) {
    if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) continue;  // needs chown
    const std::string dir = dir_.File(c.name);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown(dir.c_str(), c.owner, 0), 0);
    }
    std::unique_ptr<Platform> p = PlatformOn(dir);
    std::unique_ptr<WorkDirLock> lock;
    EXPECT_EQ(p->LockWorkDir(0, &lock), LockStatus::kUnusable) << c.name;
    EXPECT_NE(p->TakeFailureCause().find(c.reason), std::string::npos) << c.name;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(FileSafetyTest, WorkFilesAndCopiesReplaceAPlantedLinkAndNeverWriteThroughIt) {
  const std::string outside = dir_.File("outside.txt");
  WriteFileBytes(outside, "precious");
  const std::string src = dir_.File("src.dbf");
  WriteFileBytes(src, "table bytes");
  for (const char* name : {"kdata.dat", "DataBase.dbf"}) {
    const std::string path = work_ + "/" + name;
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
  }
  {
    std::unique_ptr<File> f = platform_->OpenFile(work_ + "/kdata.dat", OpenMode::kCreate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("records", 7));
  }
  ASSERT_TRUE(platform_->CopyFile(src, work_ + "/DataBase.dbf"));
  EXPECT_EQ(ReadFileBytes(outside), "precious");
  for (const char* name : {"kdata.dat", "DataBase.dbf"}) {
    struct stat st;
    ASSERT_EQ(::lstat((work_ + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ(ReadFileBytes(work_ + "/kdata.dat"), "records");
  EXPECT_EQ(ReadFileBytes(work_ + "/DataBase.dbf"), "table bytes");
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"DataBase.dbf", "kdata.dat"}));
}

// Keeps the tables in a directory of their own, so that listing it shows exactly what a
// replacement left beside them. The sources and links of the tests lie outside it.
struct TableDir {
  explicit TableDir(const TempDir& dir) : path(dir.File("tables")) {
    ::mkdir(path.c_str(), 0755);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

TEST_F(FileSafetyTest, ReplaceWithBackupReplacesTheFileThePathResolvesTo) {
  TableDir tables(dir_);
  const std::string src = dir_.File("copy.dbf");
  WriteFileBytes(src, "new table");
  const std::string real = tables.File("real.dbf");
  WriteFileBytes(real, "old table");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
  }
  // Leftovers of a replacement that died: its copy, and the second link to
  // the table it made for the backup (which must not count as a hard link).
  WriteFileBytes(tables.File(".real.dbf.ravelink-Ab12Cd"), "dead call's copy");
  ASSERT_EQ(::link(real.c_str(), tables.File(".real.dbf.ravelink-Xy34Zw").c_str()), 0);
  const std::string link = dir_.File("link.dbf");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  ASSERT_EQ(platform_->ReplaceWithBackup(src, link, ".ravelink-backup"), ReplaceStatus::kReplaced);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays a link";
  EXPECT_EQ(ReadFileBytes(real), "new table");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(ReadFileBytes(real + ".ravelink-backup"), "old table");
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"real.dbf", "real.dbf.ravelink-backup"}));

  // The next replacement keeps one generation only.
  WriteFileBytes(src, "newer table");
  ASSERT_EQ(platform_->ReplaceWithBackup(src, link, ".ravelink-backup"), ReplaceStatus::kReplaced);
  EXPECT_EQ(ReadFileBytes(real), "newer table");
  EXPECT_EQ(ReadFileBytes(real + ".ravelink-backup"), "new table");

  // A call that died right after keeping its backup left the backup as a
  // second name of the table: not a hard link of the user's, and already
  // the backup.
  ASSERT_EQ(::unlink((real + ".ravelink-backup").c_str()), 0);
  ASSERT_EQ(::link(real.c_str(), (real + ".ravelink-backup").c_str()), 0);
  WriteFileBytes(src, "newest table");
  ASSERT_EQ(platform_->ReplaceWithBackup(src, link, ".ravelink-backup"), ReplaceStatus::kReplaced);
  EXPECT_EQ(ReadFileBytes(real), "newest table");
  EXPECT_EQ(ReadFileBytes(real + ".ravelink-backup"), "newer table");
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"real.dbf", "real.dbf.ravelink-backup"}));
}

TEST_F(FileSafetyTest, ReplaceWithBackupRefusesWhatItCannotReplaceWhole) {
  TableDir tables(dir_);
  const std::string src = dir_.File("copy.dbf");
  WriteFileBytes(src, "new table");

  // A table with a second hard link: a rename would split the two names.
  const std::string table = tables.File("t.dbf"), other = dir_.File("other-name.dbf");
  WriteFileBytes(table, "old table");
  ASSERT_EQ(::link(table.c_str(), other.c_str()), 0);
  EXPECT_EQ(platform_->ReplaceWithBackup(src, table, ".ravelink-backup"),
            ReplaceStatus::kHardLinked);
  EXPECT_EQ(ReadFileBytes(table), "old table");
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});
  ASSERT_EQ(::unlink(other.c_str()), 0);

  // No table yet: the copy is put in place, with no backup.
  const std::string fresh = tables.File("fresh.dbf");
  EXPECT_EQ(platform_->ReplaceWithBackup(src, fresh, ".ravelink-backup"), ReplaceStatus::kReplaced);
  EXPECT_EQ(ReadFileBytes(fresh), "new table");
  EXPECT_FALSE(PathExists(fresh + ".ravelink-backup"));

  // A missing source changes nothing and leaves nothing behind.
  EXPECT_EQ(platform_->ReplaceWithBackup(dir_.File("none"), table, ".ravelink-backup"),
            ReplaceStatus::kFailed);
  EXPECT_EQ(ReadFileBytes(table), "old table");
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"fresh.dbf", "t.dbf"}));
}

TEST_F(FileSafetyTest, APreparedReplacementTouchesNothingUntilItIsCommitted) {
  TableDir tables(dir_);
  const std::string src = dir_.File("copy.dbf");
  WriteFileBytes(src, "new table");
  const std::string table = tables.File("t.dbf");
  WriteFileBytes(table, "old table");
  const std::string backup = table + ".ravelink-backup";

  // Dropped: the copy goes, the table and its directory are as they were.
  {
    std::unique_ptr<PendingReplacement> pending;
    ASSERT_EQ(platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending),
              ReplaceStatus::kReplaced);
    EXPECT_EQ(ReadFileBytes(pending->path()), "new table");
    EXPECT_EQ(pending->path().rfind(tables.File(".t.dbf.ravelink-"), 0), 0u) << pending->path();
    WriteFileBytes(pending->path(), "new table, merged");
    EXPECT_EQ(ReadFileBytes(table), "old table");
  }
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});

  // Committed: what was written into the copy is the table, the old one
  // its backup; a second commit does nothing more.
  std::unique_ptr<PendingReplacement> pending;
  ASSERT_EQ(platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending),
            ReplaceStatus::kReplaced);
  WriteFileBytes(pending->path(), "new table, merged");
  ASSERT_TRUE(pending->Commit());
  EXPECT_TRUE(pending->Commit());
  pending.reset();
  EXPECT_EQ(ReadFileBytes(table), "new table, merged");
  EXPECT_EQ(ReadFileBytes(backup), "old table");
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"t.dbf", "t.dbf.ravelink-backup"}));

  // Written through the platform in parts, here and there (the parts'
  // writes to the disk start early; the commit is what makes them last).
  ASSERT_EQ(platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending),
            ReplaceStatus::kReplaced);
  std::string expected(6 << 20, 'a');
  {
    std::unique_ptr<File> file = platform_->OpenFile(pending->path(), OpenMode::kReadWrite);
    ASSERT_NE(file, nullptr);
    for (size_t at = 0; at < expected.size(); at += 1 << 20)
      ASSERT_TRUE(file->Seek(at) && file->Write(expected.data() + at, 1 << 20));
    const std::string patch = "patched";
    ASSERT_TRUE(file->Seek(1000) && file->Write(patch.data(), patch.size()));
    expected.replace(1000, patch.size(), patch);
    ASSERT_TRUE(file->Close());
  }
  ASSERT_TRUE(pending->Commit());
  pending.reset();
  EXPECT_EQ(ReadFileBytes(table) == expected, true);
  EXPECT_EQ(ReadFileBytes(backup), "new table, merged");
  WriteFileBytes(table, "new table, merged");
  WriteFileBytes(backup, "old table");

  // A call that dies before its commit leaves the table and the backup as
  // they were; its copy goes with the next replacement there.
  const int status = StatusOfChild([&] {
    // The child ends without running a destructor, as when it is killed.
    std::unique_ptr<PendingReplacement> dying;
    if (platform_->PrepareReplacement(src, table, ".ravelink-backup", &dying) !=
        ReplaceStatus::kReplaced)
      return false;
    WriteFileBytes(dying->path(), "half merged");
    (void)dying.release();  // its destructor would drop the copy
    return true;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListDir(tables.path).size(), 3u) << "the dead call's copy is left";
  EXPECT_EQ(ReadFileBytes(table), "new table, merged");
  EXPECT_EQ(ReadFileBytes(backup), "old table");
  ASSERT_EQ(platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending),
            ReplaceStatus::kReplaced);
  pending.reset();
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"t.dbf", "t.dbf.ravelink-backup"}));

  // What ReplaceWithBackup refuses, PrepareReplacement refuses alike.
  const std::string other = dir_.File("other-name.dbf");
  ASSERT_EQ(::link(table.c_str(), other.c_str()), 0);
  EXPECT_EQ(platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending),
            ReplaceStatus::kHardLinked);
  EXPECT_EQ(pending, nullptr);
  ASSERT_EQ(::unlink(other.c_str()), 0);
  EXPECT_EQ(platform_->PrepareReplacement(dir_.File("none"), table, ".ravelink-backup", &pending),
            ReplaceStatus::kFailed);
  EXPECT_EQ(pending, nullptr);
  EXPECT_EQ(ListDir(tables.path), (std::vector<std::string>{"t.dbf", "t.dbf.ravelink-backup"}));
}

// A writable table in a directory that takes no new file. Root may write
// any directory, so the check runs in a child that is "nobody" then.
TEST_F(FileSafetyTest, AWritableTableInADirectoryThatTakesNoNewFileIsSaidSo) {
  TableDir tables(dir_);
  const std::string table = tables.File("t.dbf"), src = dir_.File("copy.dbf");
  WriteFileBytes(table, "old table");
  WriteFileBytes(src, "new table");
  ASSERT_EQ(::chmod(table.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(src.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tables.path.c_str(), 0555), 0);
  const int status = StatusOfChild(
      [&] {
        SystemPlatformOptions options;
        std::unique_ptr<Platform> p = NewSystemPlatform(options);
        return p->ReplaceWithBackup(src, table, ".ravelink-backup") ==
               ReplaceStatus::kDirNotWritable;
      },
      kAsNobody);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::chmod(tables.path.c_str(), 0755);
  EXPECT_EQ(ReadFileBytes(table), "old table");
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});
}

// A copy that runs out of room beside the table (here the file size limit
// of the process, as a full disk would) is dropped, and the cause names the
// temporary copy and the system's reason.
TEST_F(FileSafetyTest, ACopyThatRunsOutOfRoomSaysWhereAndWhy) {
  TableDir tables(dir_);
  const std::string table = tables.File("t.dbf"), src = dir_.File("copy.dbf");
  WriteFileBytes(table, "old table");
  WriteFileBytes(src, std::string(256 * 1024, 'n'));
  const int status = StatusOfChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    std::unique_ptr<PendingReplacement> pending;
    const ReplaceStatus replaced =
        platform_->PrepareReplacement(src, table, ".ravelink-backup", &pending);
    const std::string cause = platform_->TakeFailureCause();
    const std::string want = "cannot copy to " + tables.path + "/.t.dbf.ravelink-";
    return replaced == ReplaceStatus::kFailed && pending == nullptr &&
           cause.compare(0, want.size(), want) == 0 && cause.size() > want.size() + 6 &&
           cause.substr(want.size() + 6) == ": File too large";
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFileBytes(table), "old table");
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});
}

// A table this process may not write is not replaced behind its owner's
// back, although the directory would let a rename do it; the cause says so.
TEST_F(FileSafetyTest, AReadOnlyTableIsRefusedWithItsCause) {
  TableDir tables(dir_);
  const std::string table = tables.File("t.dbf"), src = dir_.File("copy.dbf");
  WriteFileBytes(table, "old table");
  WriteFileBytes(src, "new table");
  ASSERT_EQ(::chmod(table.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(src.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tables.path.c_str(), 0777), 0);
  const int status = StatusOfChild(
      [&] {
        SystemPlatformOptions options;
        std::unique_ptr<Platform> p = NewSystemPlatform(options);
        std::unique_ptr<PendingReplacement> pending;
        return p->PrepareReplacement(src, table, ".ravelink-backup", &pending) ==
                   ReplaceStatus::kFailed &&
               p->TakeFailureCause() == "cannot write " + table + ": Permission denied";
      },
      kAsNobody);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::chmod(tables.path.c_str(), 0755);
  EXPECT_EQ(ReadFileBytes(table), "old table");
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});
}

// A copy of the table itself, for a change made without ever writing the
// table: read from the file the path resolves to (through a link), put in
// place of that file, the old one kept as the backup.
TEST_F(FileSafetyTest, AReplacementMayStartFromTheFileItReplaces) {
  TableDir tables(dir_);
  const std::string real = tables.File("real.dbf"), link = dir_.File("link.dbf");
  WriteFileBytes(real, "the table");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  std::unique_ptr<PendingReplacement> pending;
  ASSERT_EQ(platform_->PrepareReplacement(link, link, ".ravelink-backup", &pending),
            ReplaceStatus::kReplaced);
  EXPECT_EQ(ReadFileBytes(pending->path()), "the table");
  WriteFileBytes(pending->path(), "the table, changed");
  EXPECT_EQ(ReadFileBytes(real), "the table");
  ASSERT_TRUE(pending->Commit());
  EXPECT_EQ(ReadFileBytes(real), "the table, changed");
  EXPECT_EQ(ReadFileBytes(real + ".ravelink-backup"), "the table");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A file that must be a regular one is opened without waiting, whatever is
// at its path; anything else is refused, naming what it is.
TEST_F(FileSafetyTest, OnlyARegularFileOpensAsOne) {
  const std::string regular = dir_.File("t.cpg"), fifo = dir_.File("fifo.cpg"),
                    directory = dir_.File("dir.cpg"), device = dir_.File("zero.cpg");
  WriteFileBytes(regular, "936");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  std::unique_ptr<File> file = platform_->OpenFile(regular, OpenMode::kReadRegular);
  ASSERT_TRUE(file);
  char buf[8];
  size_t got = 0;
  EXPECT_TRUE(file->Read(buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "936");
  const struct {
    std::string path;
    const char* kind;
  } odd[] = {{fifo, "a FIFO"}, {directory, "a directory"}, {device, "a character device"}};
  for (const auto& o : odd) {
    EXPECT_FALSE(platform_->OpenFile(o.path, OpenMode::kReadRegular)) << o.path;
    EXPECT_EQ(platform_->TakeFailureCause(), o.path + " is " + o.kind + ", not a regular file");
  }
}

TEST_F(FileSafetyTest, ATableIsLockedWhereverItsPathLeads) {
  TableDir tables(dir_);
  const std::string real = tables.File("t.dbf"), link = dir_.File("link.dbf");
  WriteFileBytes(real, "table");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  std::unique_ptr<Platform> other = PlatformOn(dir_.File("other-work"));
  std::unique_ptr<WorkDirLock> first, second;
  ASSERT_EQ(platform_->LockTable(real, 0, &first), LockStatus::kLocked);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(other->LockTable(link, 100, &second), LockStatus::kBusy);
  EXPECT_NE(other->TakeFailureCause().find("in use by another call"), std::string::npos);
  first.reset();
  EXPECT_EQ(ListDir(tables.path), std::vector<std::string>{"t.dbf"});
  EXPECT_EQ(other->LockTable(link, 0, &second), LockStatus::kLocked);
  EXPECT_NE(second, nullptr);
}

TEST_F(FileSafetyTest, SameFileComparesIdentityThroughLinks) {
  const std::string a = dir_.File("a.dbf");
  WriteFileBytes(a, "x");
  // Has the same content as a.dbf but is a separate file, so a comparison by content would wrongly
  // call them the same.
  WriteFileBytes(dir_.File("b.dbf"), "x");
  ASSERT_EQ(::symlink(a.c_str(), dir_.File("sym.dbf").c_str()), 0);
  ASSERT_EQ(::link(a.c_str(), dir_.File("hard.dbf").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.File("gone.dbf").c_str(), dir_.File("dangling.dbf").c_str()), 0);
  // Has to exist, or the paths that go through sub/.. could not be resolved by the system.
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0700), 0);
  EXPECT_TRUE(platform_->SameFile(a, dir_.File("sym.dbf")));
  EXPECT_TRUE(platform_->SameFile(a, dir_.File("hard.dbf")));
  EXPECT_TRUE(platform_->SameFile(a, dir_.File("sub/../a.dbf")));
  EXPECT_FALSE(platform_->SameFile(a, dir_.File("b.dbf")));
  // Where nothing is yet, the resolved places are compared.
  EXPECT_TRUE(platform_->SameFile(dir_.File("gone.dbf"), dir_.File("dangling.dbf")));
  EXPECT_TRUE(platform_->SameFile(dir_.File("sub/../gone.dbf"), dir_.File("gone.dbf")));
  EXPECT_FALSE(platform_->SameFile(dir_.File("gone.dbf"), dir_.File("gone2.dbf")));
}

TEST_F(FileSafetyTest, TheCauseOfAFailureIsKeptForASecondLine) {
  const std::string missing = dir_.File("no-such-dir/kdata.dat");
  EXPECT_FALSE(platform_->OpenFile(missing, OpenMode::kCreate));
  EXPECT_EQ(platform_->TakeFailureCause(),
            "cannot create " + missing + ": No such file or directory");
  // Taking the cause also clears it, so an old cause cannot be attached to a later message.
  EXPECT_EQ(platform_->TakeFailureCause(), "");

  // A full disk: the write's own cause.
  {
    // On Linux this device can be opened, but each write to it fails as on a full disk. Write must
    // report that itself, not leave it to the close.
    std::unique_ptr<File> full = platform_->OpenFile("/dev/full", OpenMode::kReadWrite);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->Write("x", 1));
    EXPECT_EQ(platform_->TakeFailureCause(), "cannot write /dev/full: No space left on device");
  }

  std::unique_ptr<Platform> cli = PlatformOn(work_, /*show_causes=*/true);
  ::setenv("LANG", "C.UTF-8", 1);
  // Leaves a cause behind on this platform. The first message below prints it as a second line and
  // uses it up.
  EXPECT_FALSE(cli->OpenFile(missing, OpenMode::kCreate));
  ::testing::internal::CaptureStderr();
  cli->ShowMessage(kMsgNoRecords, MessageKind::kWarning);
  cli->ShowMessage(kMsgUseUsb, MessageKind::kWarning);  // no cause left: one line
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Ravelink: 数据库中没有记录！\nRavelink: cannot create " + missing +
                ": No such file or directory\nRavelink: 请使用USB传数据!\n");
}

TEST_F(FileSafetyTest, ControlBytesOfTableDataAreEscapedOnTheTerminal) {
  ::setenv("LANG", "C.UTF-8", 1);
  ::testing::internal::CaptureStderr();
  // ESC, BEL and DEL could drive the terminal and come out as \x1B, \x07 and \x7F. Carriage return
  // and line feed pass through, and the text's own final line feed plus the one added to each
  // message give the two at the end.
  platform_->ShowMessage(std::string("value '\x1b[2J\x07\x7f' in\r\nCONS_NO\n"), MessageKind::kWarning);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Ravelink: value '\\x1B[2J\\x07\\x7F' in\r\nCONS_NO\n\n");
}

}  // namespace
}  // namespace ravelink
