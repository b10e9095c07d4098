// The POSIX platform: files, copies that never leave a half file, the work
// directory standing for drive C:, library loading and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "messages/messages.h"
#include "platform/region.h"
#include "platform/system_platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::PathExists;
using testing_support::ScopedEnv;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() {
    SystemPlatformOptions options;
    options.work_dir = dir_.File("state/ravelink");
    options.unattended = Answer::kRetry;
    platform_ = NewSystemPlatform(options);
  }
  TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(PosixPlatformTest, CreateWriteReadLength) {
  std::string path = dir_.File("a.dat");
  {
    auto f = platform_->OpenFile(path, OpenMode::kCreate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("hello world", 11));
    uint64_t len = 0;
    ASSERT_TRUE(f->Length(&len));
    EXPECT_EQ(len, 11u);
    ASSERT_TRUE(f->Seek(6));
    char buf[16] = {};
    size_t got = 0;
    ASSERT_TRUE(f->Read(buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "world");
    EXPECT_TRUE(f->Sync());
    EXPECT_TRUE(f->Close());
    EXPECT_TRUE(f->Close());
  }
  // kCreate truncates an existing file.
  auto f = platform_->OpenFile(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  f.reset();
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_FALSE(platform_->OpenFile(dir_.File("missing"), OpenMode::kRead));
  EXPECT_FALSE(platform_->OpenFile(dir_.File("missing"), OpenMode::kReadWrite));
}

TEST_F(PosixPlatformTest, CopyAndReplaceKeepTheTargetWholeOnFailure) {
  std::string src = dir_.File("src.dbf"), dst = dir_.File("dst.dbf");
  WriteFileBytes(src, std::string(100000, 'x'));
  WriteFileBytes(dst, "old");
  ASSERT_TRUE(platform_->CopyFile(src, dst));
  EXPECT_EQ(ReadFileBytes(dst), std::string(100000, 'x'));
  WriteFileBytes(src, "new");
  ASSERT_TRUE(platform_->ReplaceFile(src, dst));
  EXPECT_EQ(ReadFileBytes(dst), "new");
  // A missing source changes nothing and leaves no temporary file.
  EXPECT_FALSE(platform_->ReplaceFile(dir_.File("nope"), dst));
  EXPECT_FALSE(platform_->CopyFile(dir_.File("nope"), dst));
  EXPECT_EQ(ReadFileBytes(dst), "new");
  EXPECT_FALSE(PathExists(dst + ".ravelink-tmp"));
  // A target directory that cannot be written: the old file stays.
  std::string ro = dir_.File("ro");
  ASSERT_EQ(::mkdir(ro.c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform_->ReplaceFile(src, ro + "/t.dbf"));
  }
}

TEST_F(PosixPlatformTest, DeleteAndExists) {
  std::string p = dir_.File("x");
  WriteFileBytes(p, "1");
  EXPECT_TRUE(platform_->FileExists(p));
  EXPECT_TRUE(platform_->DeleteFile(p));
  EXPECT_FALSE(platform_->FileExists(p));
  EXPECT_FALSE(platform_->DeleteFile(p));
}

TEST_F(PosixPlatformTest, WorkFilesLieInTheWorkDirectoryWhateverTheDriveLetterCase) {
  std::string lower = platform_->WorkFilePath("c:\\kdata.dat");
  std::string upper = platform_->WorkFilePath("C:\\kdata.dat");
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(lower, dir_.File("state/ravelink/kdata.dat"));
  EXPECT_EQ(platform_->WorkFilePath("C:\\DataBase.dbf"), dir_.File("state/ravelink/DataBase.dbf"));
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("state/ravelink").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PosixPlatformTest, RegionsAreZeroedAndReleasedWhole) {
  Region r;
  ASSERT_TRUE(r.Allocate(platform_.get(), 619 * 3));
  ASSERT_NE(r.data(), nullptr);
  for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r.data()[i], 0);
  Region empty;
  EXPECT_TRUE(empty.Allocate(platform_.get(), 0));
  EXPECT_EQ(empty.data(), nullptr);
  Region moved = std::move(r);
  EXPECT_EQ(r.data(), nullptr);
  EXPECT_EQ(moved.size(), 619u * 3);
}

TEST_F(PosixPlatformTest, LoadsALibraryAndFindsItsOperations) {
  auto libc = platform_->LoadLibrary("libc.so.6");
  ASSERT_TRUE(libc);
  EXPECT_NE(libc->Find("strlen"), nullptr);
  EXPECT_EQ(libc->Find("NoSuchOperation"), nullptr);
  EXPECT_FALSE(platform_->LoadLibrary("NoSuchLibrary.dll"));
}

TEST_F(PosixPlatformTest, UnattendedMessagesGoToStandardErrorInTheTerminalsCharset) {
  struct Case {
    const char* lang;
    std::string expected;
  };
  const Case cases[] = {
      {"C.UTF-8", "Ravelink: 数据库中没有记录！\nRavelink: 请使用USB传数据!\n"},
      {nullptr, "Ravelink: 数据库中没有记录！\nRavelink: 请使用USB传数据!\n"},
      {"zh_CN.GBK", std::string("Ravelink: ") + kMsgNoRecords + "\nRavelink: " + kMsgUseUsb + "\n"},
  };
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
  for (const Case& c : cases) {
    ScopedEnv lang("LANG", c.lang);
    ::testing::internal::CaptureStderr();
    Answer ok = platform_->ShowMessage(kMsgNoRecords, MessageKind::kWarning);
    Answer q = platform_->ShowMessage(kMsgUseUsb, MessageKind::kAbortRetryIgnore);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, Answer::kOk);
    EXPECT_EQ(q, Answer::kRetry);
    EXPECT_EQ(err, c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

}  // namespace
}  // namespace ravelink
