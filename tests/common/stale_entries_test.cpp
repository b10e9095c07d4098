// Tests of the sweep of leftover temporaries that the platform's work-directory
// lock and the device library's copies share.
#include "common/stale_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ravelink {
namespace {

using testing_support::ListDir;
using testing_support::PathExists;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The names in `dir`, sorted, hidden ones included.
class StaleEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TempDir dir_;
  int fd_ = -1;
};

TEST_F(StaleEntriesTest, RemovesEveryNameWithThePrefixAndNothingElse) {
  for (const char* name : {".h7720-1-2-3.tmp", ".h7720-", "kdata.dat", "x.h7720-", ".h772"})
    WriteFileBytes(dir_.File(name), "left");
  RemoveEntries(fd_, ".h7720-", 0);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{".h772", "kdata.dat", "x.h7720-"}));
}

TEST_F(StaleEntriesTest, AGivenLengthKeepsLongerAndShorterNames) {
  // A replacement's temporaries are the prefix and six letters.
  for (const char* name :
       {".a.dbf.ravelink-Ab3dE9", ".a.dbf.ravelink-Ab3dE", ".a.dbf.ravelink-Ab3dE9x"})
    WriteFileBytes(dir_.File(name), "left");
  const std::string prefix = ".a.dbf.ravelink-";
  RemoveEntries(fd_, prefix, prefix.size() + 6);
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{".a.dbf.ravelink-Ab3dE", ".a.dbf.ravelink-Ab3dE9x"}));
}

TEST_F(StaleEntriesTest, WhatCannotBeRemovedStaysAndTheRestGoes) {
  ASSERT_EQ(::mkdir(dir_.File(".h7720-dir").c_str(), 0700), 0);  // unlinkat without AT_REMOVEDIR
  WriteFileBytes(dir_.File(".h7720-file"), "left");
  RemoveEntries(fd_, ".h7720-", 0);
  EXPECT_TRUE(PathExists(dir_.File(".h7720-dir")));
  EXPECT_FALSE(PathExists(dir_.File(".h7720-file")));
  ::rmdir(dir_.File(".h7720-dir").c_str());
}

TEST_F(StaleEntriesTest, TheDescriptorStaysUsable) {
  WriteFileBytes(dir_.File(".h7720-a"), "left");
  RemoveEntries(fd_, ".h7720-", 0);
  WriteFileBytes(dir_.File(".h7720-b"), "left");
  RemoveEntries(fd_, ".h7720-", 0);
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  struct stat st;
  EXPECT_EQ(::fstat(fd_, &st), 0);
}

}  // namespace
}  // namespace ravelink
